#pragma once

#include <cstddef>
#include <cstdint>

#include "VemoResult.h"
#include "VemoRuntime.h"

namespace nerin {

// What a video init message tells the client besides the codec header.
struct NerinVideoStreamInfo {
    int32_t width = 0;  // encoded picture, both eyes
    int32_t height = 0;
    int32_t viewport[4] = {0, 0, 0, 0};  // x, y, width, height of the picture in use
    bool nonLinearScaling = false;
    int32_t bitDepth = 8;
};

// Frame types a video callback receives: which eye the buffer carries.
enum NerinVideoFrameType : uint32_t {
    NERIN_VIDEO_FRAME_LEFT = 0,
    NERIN_VIDEO_FRAME_RIGHT = 1,
    NERIN_VIDEO_FRAME_BOTH = 2,
};

// Receives the video pipeline's output on its send thread: every codec
// header ahead of the frames that use it, then the frames in order.
class NerinVideoCallback {
public:
    // codec: 1 avc, 2 hevc, 3 av1. pOutputProperties (may be null) carries
    // "NerinExtraDataID", the identifier the frames of this header carry.
    virtual VEMO_RESULT OnVideoExtraData(int32_t codec, const uint8_t* pHeader, size_t headerSize,
                                         vemo::VemoPropertyStorage* pOutputProperties,
                                         const NerinVideoStreamInfo& info) = 0;
    // frameType is a NerinVideoFrameType; the buffer carries the frame's tags.
    virtual VEMO_RESULT OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) = 0;
    // A null cursor hides it.
    virtual VEMO_RESULT OnCursor(vemo::VemoSurface* pCursor) = 0;
    virtual VEMO_RESULT OnFrameRateChanged(float frameRate) = 0;

protected:
    ~NerinVideoCallback() = default;
};

}  // namespace nerin

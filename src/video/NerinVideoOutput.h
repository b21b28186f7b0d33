#pragma once

#include <cstdint>

#include "NerinDevice.h"
#include "NerinTrackedDevice.h"
#include "NerinVideoCallback.h"
#include "VideoCodecSource.h"

namespace nerin {

// The hand-over of a composed frame: its surface (borrowed for the call) and
// the pose the host rendered it with.
struct NerinFrame {
    vemo::VemoSurface* pSurface = nullptr;
    NerinPoseQuery poseQuery;
    double timeOffset = 0.0;  // seconds from the pose's time to the frame's display
};

// The encoded video output of the streaming server.
class NerinVideoOutput : public NerinDevice {
public:
    VEMO_DECLARE_IID(0x050b14bc, 0x5cbf, 0x43a0, 0x97, 0x49, 0xfc, 0xa4, 0x91, 0xf1, 0xa5, 0x4b)

    // Checks both pointers (7 for either null) and writes nothing: the list
    // is read through GetCodecAt.
    virtual VEMO_RESULT GetSupportedCodecs(int32_t* peCodecs, uint32_t* pSizeInEnums) = 0;
    // A key frame as soon as the last one is old enough.
    virtual VEMO_RESULT RequestKeyFrame() = 0;
    virtual VEMO_RESULT AddCallback(NerinVideoCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveCallback(NerinVideoCallback* pCallback) = 0;
    virtual VEMO_RESULT SetDefaultComputeType(uint32_t computeType) = 0;
    virtual VEMO_RESULT SetComputeType(uint32_t computeType) = 0;
    virtual VEMO_RESULT Start() = 0;
    // Frame road of the host's present thread, in this order per frame:
    // SkipFrame (or the compositor's Compose), SubmitInput, WaitForNextFrame,
    // SubmitToEncoder.
    virtual VEMO_RESULT SkipFrame(const NerinFrame* pFrame) = 0;
    virtual VEMO_RESULT SubmitInput() = 0;
    virtual VEMO_RESULT SubmitToEncoder() = 0;
    virtual VEMO_RESULT WaitForNextFrame() = 0;
    // phase: ticks since the last paced frame, modulo the period.
    virtual VEMO_RESULT GetFrameTiming(int64_t* pPhase, int64_t* pFrameIndex) = 0;
    virtual VEMO_RESULT SubmitCursor(vemo::VemoSurface* pCursor) = 0;
    // 4 for a null record, 5 past the end of the list.
    virtual VEMO_RESULT GetCodecAt(uint32_t index, tarn::VideoCodecRecord* pCodec) = 0;
    virtual VEMO_RESULT ReleaseResources() = 0;

protected:
    ~NerinVideoOutput() = default;
};

}  // namespace nerin

#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

// One entry of the video pipeline's supported codecs.
struct VideoCodecRecord {
    uint64_t size = sizeof(VideoCodecRecord);  // 16, set by the caller
    int32_t codec = 0;                          // video codec number: 1 avc, 2 hevc, 3 av1
    int32_t reserved = 0;
};
static_assert(sizeof(VideoCodecRecord) == 16);

// What the server's codec list needs of the video pipeline.
class VideoCodecSource : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xca51f311, 0x5452, 0x46dc, 0x84, 0xb4, 0x22, 0x5d, 0x32, 0x57, 0x8b, 0x64)

    // 4 for a null record; 0 with the codec number filled for indices 0 to
    // n-1; nonzero (5) past the end.
    virtual VEMO_RESULT GetSupportedCodecs(VideoCodecRecord* pRecord, uint32_t index) = 0;
};

// The server's video codec-priority setting: -1 leaves a codec out, smaller
// values sort first.
class VideoCodecPriority {
public:
    virtual int32_t GetPriority(const VideoCodecRecord& record) = 0;

protected:
    ~VideoCodecPriority() = default;
};

}  // namespace tarn

#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

// One entry of the audio output's supported codecs.
struct AudioCodecRecord {
    uint64_t size = sizeof(AudioCodecRecord);  // 24, set by the caller
    int32_t codec = 0;                          // wire audio codec number: 1 aac, 2 opus
    int32_t sampleRate = 0;                     // Hz
    uint8_t reserved[8] = {};
};
static_assert(sizeof(AudioCodecRecord) == 24);

// What the server's codec list needs of the audio output.
class AudioCodecSource : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xd34225d5, 0x53b5, 0x4cbb, 0x93, 0x94, 0xf0, 0x4e, 0x61, 0x07, 0x91, 0xa2)

    // 4 for a null record; 0 with the record filled for indices 0 and 1;
    // nonzero (5) afterwards.
    virtual VEMO_RESULT GetSupportedCodec(AudioCodecRecord* pRecord, uint32_t index) = 0;
};

// The server's audio codec-priority setting: -1 leaves a codec out, smaller
// values sort first.
class AudioCodecPriority {
public:
    virtual int32_t GetPriority(const AudioCodecRecord& record) = 0;

protected:
    ~AudioCodecPriority() = default;
};

}  // namespace tarn

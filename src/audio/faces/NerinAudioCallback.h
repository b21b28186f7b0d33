#pragma once

#include <cstdint>

#include "VemoResult.h"
#include "VemoRuntime.h"

namespace nerin {

// Where encoded (or, for the microphone, decoded) audio goes: the codec
// header once per initialization, then every buffer. The lists that hold a
// callback hold no reference to it; it is removed before it goes.
class NerinAudioCallback {
public:
    virtual VEMO_RESULT OnAudioExtraData(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                                         int32_t channelLayout, vemo::VemoBuffer* pExtraData) = 0;
    virtual VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) = 0;

protected:
    ~NerinAudioCallback() = default;
};

}  // namespace nerin

#pragma once

#include <cstdint>

#include "NerinAudioCallback.h"
#include "VemoPropertyStorageInterface.h"
#include "VemoRuntime.h"

namespace tarn {
class CodecConfig;
}

namespace nerin {

// A client's microphone input: takes the client's audio init and packets
// through its audio callback face, decodes and converts them to the format
// its properties ask for, and hands the results to the consumer.
class NerinAudioInput : public vemo::VemoPropertyStorageEx, public NerinAudioCallback {
public:
    VEMO_DECLARE_IID(0x7a52c0e4, 0x3b19, 0x4d8e, 0x9f, 0x26, 0xc4, 0x11, 0x5d, 0xa8, 0x60, 0x3b)

    // The oldest converted buffer, acquired; 24 when none is ready.
    virtual VEMO_RESULT QueryOutput(vemo::VemoAudioBuffer** ppBuffer) = 0;
    virtual VEMO_RESULT Flush() = 0;
    // The supported codec configuration at that index.
    virtual VEMO_RESULT GetCodecConfig(tarn::CodecConfig** ppConfig, uint32_t index) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
    // The user's side: the context to decode with, and the end of the input.
    virtual VEMO_RESULT SetContext(vemo::VemoContext* pContext) = 0;
    virtual VEMO_RESULT Terminate() = 0;

protected:
    ~NerinAudioInput() = default;
};

}  // namespace nerin

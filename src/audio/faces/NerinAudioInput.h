#pragma once

#include <cstdint>

#include "CodecList.h"
#include "NerinAudioCallback.h"
#include "NerinAudioCodecConfig.h"
#include "VemoPropertyStorageInterface.h"
#include "VemoRuntime.h"

namespace nerin {

// A client's microphone input: takes the client's audio init and packets
// through its audio callback face, decodes and converts them to the format
// its properties ask for, and hands the results to the consumer.
class NerinAudioInput : public vemo::VemoPropertyStorageEx, public NerinAudioCallback {
public:
    VEMO_DECLARE_IID(0x7a52c0e4, 0x3b19, 0x4d8e, 0x9f, 0x26, 0xc4, 0x11, 0x5d, 0xa8, 0x60, 0x3b)

    // The oldest converted buffer, acquired; 24 at once when none is ready.
    virtual VEMO_RESULT QueryOutput(vemo::VemoAudioBuffer** ppBuffer) = 0;
    // Drops what is queued and what the decoder and converter hold.
    virtual VEMO_RESULT Flush() = 0;
    // The codec holder's entry at that index (the decoder's codecs are filled
    // in on the first call); nonzero past the end.
    virtual VEMO_RESULT GetCodecConfig(NerinAudioCodecEntry* pEntry, uint32_t index) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
    virtual uint32_t QueryRefCount() = 0;
    // The user's side: the context to decode with, and the end of the input.
    virtual VEMO_RESULT SetContext(vemo::VemoContext* pContext) = 0;
    virtual VEMO_RESULT Terminate() = 0;
    // The server's microphone codecs after a negotiation.
    virtual VEMO_RESULT SetCodecs(const tarn::CodecsDescription* pCodecs) = 0;

protected:
    ~NerinAudioInput() = default;
};

// A new microphone input with the FFmpeg decoder and converter of the
// component library; the caller owns the one reference.
VEMO_RESULT CreateNerinAudioInput(NerinAudioInput** ppInput);

}  // namespace nerin

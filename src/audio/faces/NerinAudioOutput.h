#pragma once

#include <cstdint>

#include "AudioCodecSource.h"
#include "NerinAudioCallback.h"
#include "VemoPropertyStorageInterface.h"
#include "VemoRuntime.h"

namespace nerin {

// The desktop-audio output as the streaming server holds it: its properties
// (the "Audio" settings section), its callbacks and its supported codecs.
class NerinAudioOutput : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0xc9af162d, 0xfd77, 0x4a0d, 0x93, 0x07, 0xf3, 0xed, 0x8a, 0x11, 0x56, 0x94)

    // Null 4; already present 12.
    virtual VEMO_RESULT AddCallback(NerinAudioCallback* pCallback) = 0;
    // Null 4; absent 11.
    virtual VEMO_RESULT RemoveCallback(NerinAudioCallback* pCallback) = 0;
    // 0 none, 1 the audio capture component, 2 audio given to SubmitInput.
    virtual VEMO_RESULT SetCaptureMode(int32_t mode) = 0;
    virtual VEMO_RESULT SubmitInput(vemo::VemoData* pData) = 0;
    virtual VEMO_RESULT Flush() = 0;
    virtual VEMO_RESULT ReInit() = 0;
    // Index 0 AAC at 44100 Hz, 1 Opus at 48000 Hz, any other 5; null 4.
    virtual VEMO_RESULT GetSupportedCodec(tarn::AudioCodecRecord* pRecord, uint32_t index) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;

protected:
    ~NerinAudioOutput() = default;
};

}  // namespace nerin

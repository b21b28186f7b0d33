/*
 * Reads the audio format of an input and hands its ready buffers to the virtual microphone.
 * ReadFormat builds the format from three integer properties, using BytesPerSample for the sample
 * width, while Drain moves the data itself. Nothing is kept between calls.
 */
#include "MicrophoneFeed.h"

#include "TraceAdapter.h"
#include "VemoInterface.h"
#include "VemoVariant.h"

namespace MicrophoneFeed {

namespace {

// 0 when the property cannot be read as an integer.
int64_t ReadInt64(nerin::NerinAudioInput* pInput, const wchar_t* name) {
    vemo::VemoScopedVariant value;
    if (pInput->GetProperty(name, &value) != VEMO_OK || value.type != vemo::VEMO_VARIANT_INT64) {
        return 0;
    }
    return value.int64Value;
}

}  // namespace

int32_t BytesPerSample(int64_t sampleFormat) {
    // Codes five apart share a width: 1 and 6 both give 2 bytes, 4 and 9 both give 8.
    switch (sampleFormat) {
    case 0:
    case 5:
        return 1;
    case 1:
    case 6:
        return 2;
    case 2:
    case 7:
    case 3:
    case 8:
        return 4;
    case 4:
    case 9:
        return 8;
    default:
        return 2;
    }
}

vemo::VemoVirtualAudioFormat ReadFormat(nerin::NerinAudioInput* pInput) {
    if (pInput == nullptr) {
        return kFallbackFormat;
    }
    const int64_t rate = ReadInt64(pInput, L"In_SampleRate");
    const int64_t format = ReadInt64(pInput, L"In_SampleFormat");
    const int64_t channels = ReadInt64(pInput, L"In_Channels");
    VEMO_TRACE_I(L"IServerTrackedDeviceProviderImpl",
                 L"SetVirtualMicrophoneProperities sampleRate(%ld), channelCount(%ld), streamFormat(%ld)",
                 static_cast<long>(rate), static_cast<long>(channels), static_cast<long>(format));
    // A rate or channel count that ReadInt64 could not read arrives here as 0 and is rejected. The
    // upper bounds keep the casts to int32_t below from changing the value. Rate 48000, 2 channels
    // and format code 1 give {48000, 2, 2}.
    if (rate <= 0 || rate > INT32_MAX || channels <= 0 || channels > INT32_MAX) {
        return kFallbackFormat;
    }
    return {static_cast<int32_t>(rate), static_cast<int32_t>(channels), BytesPerSample(format)};
}

size_t Drain(nerin::NerinAudioInput* pInput, nerin::VirtualMicrophoneAudioInput* pMicrophone) {
    if (pInput == nullptr) {
        return 0;
    }
    size_t moved = 0;
    for (;;) {
        vemo::VemoAudioBuffer* pRaw = nullptr;
        if (pInput->QueryOutput(&pRaw) != VEMO_OK || pRaw == nullptr) {
            return moved;
        }
        vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer> pBuffer;
        // The smart pointer takes over the queried buffer, so each pass releases its own, with or
        // without a microphone.
        pBuffer.Attach(pRaw);
        if (pMicrophone != nullptr) {
            pMicrophone->SubmitSamples(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
        }
        ++moved;
    }
}

}  // namespace MicrophoneFeed

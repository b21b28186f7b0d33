#pragma once

#include <cstddef>
#include <cstdint>

#include "NerinAudioInput.h"
#include "VemoRuntime.h"
#include "VirtualMicrophoneAudioInput.h"

// Moving a user's decoded microphone audio into the virtual microphone.
namespace MicrophoneFeed {

// When the input's format cannot be read the microphone still plays
// something sensible: CD rate, stereo, 16-bit.
inline constexpr vemo::VemoVirtualAudioFormat kFallbackFormat{44100, 2, 2};

// Bytes of one sample of one channel for the input's "In_SampleFormat";
// an unknown code counts as 16-bit.
int32_t BytesPerSample(int64_t sampleFormat);

// The virtual microphone's format from the input's "In_SampleRate",
// "In_SampleFormat" and "In_Channels"; the fallback when the rate or the
// channel count cannot be read or is not positive.
vemo::VemoVirtualAudioFormat ReadFormat(nerin::NerinAudioInput* pInput);

// Passes every buffer the input has ready to the microphone (released
// unplayed when there is none); returns how many moved. Never waits.
size_t Drain(nerin::NerinAudioInput* pInput, nerin::VirtualMicrophoneAudioInput* pMicrophone);

}  // namespace MicrophoneFeed

#include "VemoAudioBufferImpl.h"

#include <cstring>
#include <new>

#include "RuntimeLimits.h"

namespace vemo::runtime {

VemoAudioBufferImpl::VemoAudioBufferImpl(std::unique_ptr<uint8_t[]> pMemory, VEMO_AUDIO_FORMAT format,
                                         int32_t samples, int32_t sampleRate, int32_t channels)
    : m_pMemory(std::move(pMemory)),
      m_Format(format),
      m_Capacity(samples),
      m_SampleRate(sampleRate),
      m_Channels(channels),
      m_SampleCount(samples) {}

VEMO_RESULT VemoAudioBufferImpl::Create(VEMO_MEMORY_TYPE type, VEMO_AUDIO_FORMAT format, int32_t samples,
                                        int32_t sampleRate, int32_t channels, VemoAudioBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppBuffer = nullptr;
    if (type != VEMO_MEMORY_HOST) {
        return VEMO_NOT_SUPPORTED;
    }
    const int32_t sampleSize = VemoAudioSampleSize(format);
    if (sampleSize == 0 || samples < 1 || sampleRate < 1 || channels < 1) {
        return VEMO_INVALID_ARG;
    }
    if (samples > kMaxAudioSamples || sampleRate > kMaxAudioSampleRate || channels > kMaxAudioChannels) {
        return VEMO_OUT_OF_RANGE;
    }
    const uint64_t size = uint64_t(samples) * uint64_t(channels) * uint64_t(sampleSize);
    if (size > kMaxBufferSize) {
        return VEMO_OUT_OF_RANGE;
    }
    std::unique_ptr<uint8_t[]> pMemory(new (std::nothrow) uint8_t[size]);
    if (!pMemory) {
        return VEMO_OUT_OF_MEMORY;
    }
    auto* pBuffer = new (std::nothrow) VemoAudioBufferImpl(std::move(pMemory), format, samples, sampleRate, channels);
    if (pBuffer == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return VemoCreateAcquired(pBuffer, ppBuffer);
}

size_t VemoAudioBufferImpl::GetSize() {
    return size_t(GetSampleCount()) * size_t(m_Channels) * size_t(GetSampleSize());
}

VEMO_RESULT VemoAudioBufferImpl::SetSampleCount(int32_t samples) {
    if (samples < 0 || samples > m_Capacity) {
        return VEMO_OUT_OF_RANGE;
    }
    const int32_t current = GetSampleCount();
    if (VemoAudioFormatIsPlanar(m_Format) && samples != current) {
        // Planes stay back to back: plane c starts at c x count x sample size.
        const size_t sampleSize = size_t(GetSampleSize());
        const size_t keep = size_t(samples < current ? samples : current) * sampleSize;
        const size_t from = size_t(current) * sampleSize;
        const size_t to = size_t(samples) * sampleSize;
        uint8_t* pMemory = m_pMemory.get();
        if (to < from) {
            for (int32_t channel = 1; channel < m_Channels; ++channel) {
                std::memmove(pMemory + size_t(channel) * to, pMemory + size_t(channel) * from, keep);
            }
        } else {
            for (int32_t channel = m_Channels - 1; channel >= 1; --channel) {
                std::memmove(pMemory + size_t(channel) * to, pMemory + size_t(channel) * from, keep);
            }
        }
    }
    m_SampleCount = samples;
    return VEMO_OK;
}

VEMO_RESULT VemoAudioBufferImpl::Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) {
    if (ppData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppData = nullptr;
    const int32_t samples = GetSampleCount();
    VemoAudioBuffer* pCopy = nullptr;
    const VEMO_RESULT result = Create(type, m_Format, samples > 0 ? samples : 1, m_SampleRate, m_Channels, &pCopy);
    if (result != VEMO_OK) {
        return result;
    }
    pCopy->SetSampleCount(samples);
    std::memcpy(pCopy->GetNative(), m_pMemory.get(), pCopy->GetSize());
    pCopy->SetChannelLayout(GetChannelLayout());
    CopyDataTo(pCopy);
    *ppData = pCopy;
    return VEMO_OK;
}

VEMO_RESULT VemoAudioBufferImpl::Convert(VEMO_MEMORY_TYPE type) {
    return type == VEMO_MEMORY_HOST ? VEMO_OK : VEMO_NOT_SUPPORTED;
}

}  // namespace vemo::runtime

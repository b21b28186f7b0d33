#include "FakeMediaRuntime.h"

namespace fakes {

namespace {
std::atomic<int64_t> g_LiveData{0};
}

int64_t LiveDataCount() {
    return g_LiveData.load();
}

void CountLiveData(int64_t change) { g_LiveData += change; }

vemo::VemoAudioBuffer* FakeAudioBuffer::Make(vemo::VEMO_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate,
                                             int32_t channels) {
    auto* pBuffer = new vemo::VemoInterfaceMultiImpl<FakeAudioBuffer, vemo::VemoAudioBuffer, vemo::VEMO_AUDIO_FORMAT,
                                                     int32_t, int32_t, int32_t>(format, samples, sampleRate, channels);
    pBuffer->Acquire();
    return pBuffer;
}

FakeAudioBuffer::FakeAudioBuffer(vemo::VEMO_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate, int32_t channels)
    : m_Format(format),
      m_Samples(samples),
      m_Allocated(samples),
      m_SampleRate(sampleRate),
      m_Channels(channels),
      m_Data(static_cast<size_t>(samples) * channels * vemo::VemoAudioSampleSize(format), 0xCD) {}

VEMO_RESULT FakeAudioBuffer::SetSampleCount(int32_t samples) {
    if (samples < 0 || samples > m_Allocated) {
        return VEMO_OUT_OF_RANGE;
    }
    m_Samples = samples;
    return VEMO_OK;
}

vemo::VemoBuffer* FakeBuffer::Make(size_t size) {
    auto* pBuffer = new vemo::VemoInterfaceMultiImpl<FakeBuffer, vemo::VemoBuffer, size_t>(size);
    pBuffer->Acquire();
    return pBuffer;
}

FakeBuffer::FakeBuffer(size_t size) : m_Size(size), m_Data(size, 0) {}

VEMO_RESULT FakeBuffer::SetSize(size_t size) {
    if (size > m_Data.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    m_Size = size;
    return VEMO_OK;
}

VEMO_RESULT FakeContext::AllocBuffer(vemo::VEMO_MEMORY_TYPE type, size_t size, vemo::VemoBuffer** ppBuffer) {
    if (type != vemo::VEMO_MEMORY_HOST || ppBuffer == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppBuffer = FakeBuffer::Make(size);
    return VEMO_OK;
}

VEMO_RESULT FakeContext::AllocAudioBuffer(vemo::VEMO_MEMORY_TYPE type, vemo::VEMO_AUDIO_FORMAT format,
                                          int32_t samples, int32_t sampleRate, int32_t channels,
                                          vemo::VemoAudioBuffer** ppBuffer) {
    lastFormat = format;
    lastSamples = samples;
    ++audioAllocations;
    if (type != vemo::VEMO_MEMORY_HOST || ppBuffer == nullptr || samples < 0 || channels < 1 ||
        vemo::VemoAudioSampleSize(format) == 0) {
        return VEMO_INVALID_ARG;
    }
    *ppBuffer = FakeAudioBuffer::Make(format, samples, sampleRate, channels);
    return VEMO_OK;
}

}  // namespace fakes

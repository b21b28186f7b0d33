#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "VemoDataImpl.h"
#include "VemoInterface.h"

namespace vemo::runtime {

// Audio samples in host memory: interleaved, or one plane per channel back
// to back for the planar formats (each plane holds the allocated count).
class VemoAudioBufferImpl final : public VemoInterfaceImpl<VemoDataImpl<VemoAudioBuffer>> {
public:
    // 4 for an unknown format or a count, rate or channel number below 1;
    // 5 beyond the runtime's bounds.
    static VEMO_RESULT Create(VEMO_MEMORY_TYPE type, VEMO_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate,
                              int32_t channels, VemoAudioBuffer** ppBuffer);

    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_AUDIO_BUFFER; }
    VEMO_RESULT Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) override;
    VEMO_RESULT Convert(VEMO_MEMORY_TYPE type) override;

    size_t GetSize() override;
    void* GetNative() override { return m_pMemory.get(); }
    int32_t GetSampleCount() override { return m_SampleCount.load(); }
    VEMO_RESULT SetSampleCount(int32_t samples) override;
    int32_t GetSampleRate() override { return m_SampleRate; }
    int32_t GetChannelCount() override { return m_Channels; }
    VEMO_AUDIO_FORMAT GetSampleFormat() override { return m_Format; }
    int32_t GetSampleSize() override { return VemoAudioSampleSize(m_Format); }
    int64_t GetChannelLayout() override { return m_ChannelLayout.load(); }
    void SetChannelLayout(int64_t layout) override { m_ChannelLayout = layout; }

private:
    VemoAudioBufferImpl(std::unique_ptr<uint8_t[]> pMemory, VEMO_AUDIO_FORMAT format, int32_t samples,
                        int32_t sampleRate, int32_t channels);

    std::unique_ptr<uint8_t[]> m_pMemory;
    const VEMO_AUDIO_FORMAT m_Format;
    const int32_t m_Capacity;
    const int32_t m_SampleRate;
    const int32_t m_Channels;
    std::atomic<int32_t> m_SampleCount;
    std::atomic<int64_t> m_ChannelLayout{0};
};

}  // namespace vemo::runtime

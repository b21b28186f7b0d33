#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "AudioSampleRing.h"
#include "VemoInterface.h"
#include "VemoRuntime.h"
#include "VirtualAudioSink.h"

namespace vemo::runtime {

// The virtual microphone's input: records its status, format and the newest
// samples in a bounded ring that the tap reads, and plays them into its sink
// when it has one.
class VirtualAudioInputImpl final : public VirtualAudioInput, public VirtualAudioInputTap {
public:
    static constexpr size_t kMinRingBytes = 4096;
    static constexpr size_t kMaxRingBytes = size_t{8} << 20;
    static constexpr int32_t kRingSeconds = 2;

    // Made with one reference and listed among the process's inputs.
    static VirtualAudioInputImpl* Create(std::unique_ptr<VirtualAudioSink> pSink);
    static size_t GetInputCount();
    static VEMO_RESULT GetInputAt(size_t index, VirtualAudioInput** ppInput);

    uint32_t Acquire() override;
    // The last reference goes under the list's lock, so a lookup never
    // hands out an input that is being destroyed.
    uint32_t Release() override;
    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override;

    VEMO_RESULT SetFormat(const VemoVirtualAudioFormat* pFormat) override;
    VEMO_RESULT GetFormat(VemoVirtualAudioFormat* pFormat) override;
    VEMO_RESULT SetStatus(VEMO_VIRTUAL_AUDIO_STATUS status) override;
    VEMO_VIRTUAL_AUDIO_STATUS GetStatus() override;
    VEMO_RESULT SubmitSamples(const uint8_t* pData, size_t size) override;

    size_t GetCapacity() override;
    size_t GetAvailableBytes() override;
    uint64_t GetSubmittedBytes() override;
    uint64_t GetDroppedBytes() override;
    VEMO_RESULT ReadSamples(uint8_t* pData, size_t size, size_t* pRead) override;

private:
    explicit VirtualAudioInputImpl(std::unique_ptr<VirtualAudioSink> pSink);
    ~VirtualAudioInputImpl() = default;

    void ResetRingLocked();

    std::atomic<uint32_t> m_RefCount{1};
    VirtualAudioInputImpl* m_pPrevious = nullptr;  // in the process's list of inputs
    VirtualAudioInputImpl* m_pNext = nullptr;
    std::mutex m_Lock;
    VemoVirtualAudioFormat m_Format{48000, 2, 2};
    VEMO_VIRTUAL_AUDIO_STATUS m_Status = VEMO_VAS_DISCONNECTED;
    AudioSampleRing m_Ring;
    uint64_t m_Submitted = 0;
    uint64_t m_Dropped = 0;
    const std::unique_ptr<VirtualAudioSink> m_pSink;
};

class VirtualAudioManagerImpl final : public VemoInterfaceImpl<VirtualAudioManager> {
public:
    VEMO_RESULT CreateInput(VirtualAudioInput** ppInput) override;
    size_t GetInputCount() override { return VirtualAudioInputImpl::GetInputCount(); }
    VEMO_RESULT GetInputAt(size_t index, VirtualAudioInput** ppInput) override {
        return VirtualAudioInputImpl::GetInputAt(index, ppInput);
    }
};

}  // namespace vemo::runtime

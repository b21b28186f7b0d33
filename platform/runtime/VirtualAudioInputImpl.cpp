/*
 * Keeps the process's virtual microphone inputs in one linked list and buffers what each is given
 * in its own bounded ring. Samples enter through SubmitSamples, go into the ring and then to the
 * sink if there is one, and leave through ReadSamples. The list's lock covers the links and the
 * count, while each input's m_Lock covers its format, status, ring and byte totals; no method
 * holds both. The last Release unlinks an input before deleting it.
 */
#include "VirtualAudioInputImpl.h"

#include <algorithm>
#include <new>

#include "RuntimeLimits.h"

namespace vemo::runtime {

namespace {

// Trivially destroyed, so it outlives every input however late one goes.
struct InputList {
    std::mutex lock;
    VirtualAudioInputImpl* pFirst = nullptr;
    VirtualAudioInputImpl* pLast = nullptr;
    size_t count = 0;
};
constinit InputList s_Inputs;

}  // namespace

VirtualAudioInputImpl::VirtualAudioInputImpl(std::unique_ptr<VirtualAudioSink> pSink) : m_pSink(std::move(pSink)) {
    // Needs no lock here: no other thread can reach the object until Create links it.
    ResetRingLocked();
}

VirtualAudioInputImpl* VirtualAudioInputImpl::Create(std::unique_ptr<VirtualAudioSink> pSink) {
    auto* pInput = new (std::nothrow) VirtualAudioInputImpl(std::move(pSink));
    if (pInput != nullptr) {
        std::lock_guard<std::mutex> lock(s_Inputs.lock);
        // Appending at the tail keeps the list in creation order, which is the order GetInputAt
        // counts in.
        pInput->m_pPrevious = s_Inputs.pLast;
        (s_Inputs.pLast != nullptr ? s_Inputs.pLast->m_pNext : s_Inputs.pFirst) = pInput;
        s_Inputs.pLast = pInput;
        ++s_Inputs.count;
    }
    return pInput;
}

size_t VirtualAudioInputImpl::GetInputCount() {
    std::lock_guard<std::mutex> lock(s_Inputs.lock);
    return s_Inputs.count;
}

VEMO_RESULT VirtualAudioInputImpl::GetInputAt(size_t index, VirtualAudioInput** ppInput) {
    if (ppInput == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppInput = nullptr;
    std::lock_guard<std::mutex> lock(s_Inputs.lock);
    // Checked under the same lock as the walk, since an input may have gone after the caller read
    // the count. With two inputs, index 2 fails and leaves the out pointer null.
    if (index >= s_Inputs.count) {
        return VEMO_OUT_OF_RANGE;
    }
    VirtualAudioInputImpl* pInput = s_Inputs.pFirst;
    for (size_t i = 0; i < index; ++i) {
        pInput = pInput->m_pNext;
    }
    pInput->m_RefCount.fetch_add(1, std::memory_order_relaxed);  // listed, so not yet at zero
    *ppInput = pInput;
    return VEMO_OK;
}

uint32_t VirtualAudioInputImpl::Acquire() { return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t VirtualAudioInputImpl::Release() {
    uint32_t count = m_RefCount.load(std::memory_order_relaxed);
    // While other references remain, the count drops without the list's lock; a failed exchange
    // reloads count and the test runs again. From 2 it goes to 1 and returns. At 1 it falls
    // through to the locked path, where a lookup may just have raised it to 2, so the result is
    // checked again before unlinking.
    while (count > 1) {
        if (m_RefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
            return count - 1;
        }
    }
    // Possibly the last one: only a lookup under the lock can add to it now.
    {
        std::lock_guard<std::mutex> lock(s_Inputs.lock);
        const uint32_t left = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left != 0) {
            return left;
        }
        (m_pPrevious != nullptr ? m_pPrevious->m_pNext : s_Inputs.pFirst) = m_pNext;
        (m_pNext != nullptr ? m_pNext->m_pPrevious : s_Inputs.pLast) = m_pPrevious;
        --s_Inputs.count;
    }
    // Runs after the lock is released, so destroying the sink does not hold up the list. The input
    // is already unlinked, so no lookup can find it.
    delete this;
    return 0;
}

VEMO_RESULT VirtualAudioInputImpl::QueryInterface(const VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // Both bases carry their own VemoInterface, so the root identity is always answered with the
    // VirtualAudioInput face. The cast matters because the pointer leaves as void* and must
    // already point at the right face.
    if (iid == VemoInterface::IID() || iid == VirtualAudioInput::IID()) {
        *ppInterface = static_cast<VirtualAudioInput*>(this);
    } else if (iid == VirtualAudioInputTap::IID()) {
        *ppInterface = static_cast<VirtualAudioInputTap*>(this);
    } else {
        return VEMO_NO_INTERFACE;
    }
    Acquire();
    return VEMO_OK;
}

void VirtualAudioInputImpl::ResetRingLocked() {
    const size_t frameBytes = size_t(m_Format.channelCount) * size_t(m_Format.bytesPerSample);
    // Two seconds of audio, kept within the bounds: 48000 Hz with 2 channels of 2 bytes gives
    // 384000 bytes, while 1000 Hz mono with 1 byte gives 2000 and is raised to 4096.
    const size_t wanted = size_t(m_Format.sampleRate) * frameBytes * kRingSeconds;
    m_Ring.Reset(std::clamp(wanted, kMinRingBytes, kMaxRingBytes), frameBytes);
}

VEMO_RESULT VirtualAudioInputImpl::SetFormat(const VemoVirtualAudioFormat* pFormat) {
    if (pFormat == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    const int32_t bytes = pFormat->bytesPerSample;
    if (pFormat->sampleRate < 1 || pFormat->sampleRate > kMaxAudioSampleRate || pFormat->channelCount < 1 ||
        pFormat->channelCount > kMaxAudioChannels || (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
        return VEMO_INVALID_ARG;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Format = *pFormat;
        // Both byte totals run on across a format change, and bytes discarded here are not counted
        // as dropped.
        ResetRingLocked();  // what is waiting was of the old format
    }
    // Called outside m_Lock, so a reader of the tap does not wait for the sink.
    if (m_pSink) {
        m_pSink->OnFormat(*pFormat);
    }
    return VEMO_OK;
}

VEMO_RESULT VirtualAudioInputImpl::GetFormat(VemoVirtualAudioFormat* pFormat) {
    if (pFormat == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    *pFormat = m_Format;
    return VEMO_OK;
}

VEMO_RESULT VirtualAudioInputImpl::SetStatus(VEMO_VIRTUAL_AUDIO_STATUS status) {
    if (status != VEMO_VAS_DISCONNECTED && status != VEMO_VAS_CONNECTED) {
        return VEMO_INVALID_ARG;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Status = status;
    }
    if (m_pSink) {
        m_pSink->OnStatus(status);
    }
    return VEMO_OK;
}

VEMO_VIRTUAL_AUDIO_STATUS VirtualAudioInputImpl::GetStatus() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Status;
}

VEMO_RESULT VirtualAudioInputImpl::SubmitSamples(const uint8_t* pData, size_t size) {
    if (size == 0) {
        return VEMO_OK;
    }
    if (pData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // With 2 channels of 2 bytes a frame is 4 bytes, so 8 bytes pass and 6 are refused before
        // anything is stored or counted.
        if (size % m_Ring.GetFrameBytes() != 0) {
            return VEMO_INVALID_ARG;  // not whole samples of every channel
        }
        // Write's result is added to the dropped total, while m_Submitted takes the full size
        // whether or not bytes were lost.
        m_Dropped += m_Ring.Write(pData, size);
        m_Submitted += size;
    }
    if (m_pSink) {
        m_pSink->OnSamples(pData, size);
    }
    return VEMO_OK;
}

size_t VirtualAudioInputImpl::GetCapacity() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Ring.GetCapacity();
}

size_t VirtualAudioInputImpl::GetAvailableBytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Ring.GetAvailable();
}

uint64_t VirtualAudioInputImpl::GetSubmittedBytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Submitted;
}

uint64_t VirtualAudioInputImpl::GetDroppedBytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Dropped;
}

VEMO_RESULT VirtualAudioInputImpl::ReadSamples(uint8_t* pData, size_t size, size_t* pRead) {
    // A null buffer is accepted when size is 0, and the read count is then 0.
    if (pRead == nullptr || (pData == nullptr && size != 0)) {
        return VEMO_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    *pRead = size != 0 ? m_Ring.Read(pData, size) : 0;
    return VEMO_OK;
}

VEMO_RESULT VirtualAudioManagerImpl::CreateInput(VirtualAudioInput** ppInput) {
    if (ppInput == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppInput = nullptr;
    VirtualAudioInputImpl* pInput = VirtualAudioInputImpl::Create(CreateVirtualAudioSink());
    if (pInput == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    *ppInput = pInput;
    return VEMO_OK;
}

}  // namespace vemo::runtime

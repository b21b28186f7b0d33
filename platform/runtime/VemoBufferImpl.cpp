#include "VemoBufferImpl.h"

#include <cstring>
#include <new>

#include "RuntimeLimits.h"

namespace vemo::runtime {

VemoBufferImpl::VemoBufferImpl(std::unique_ptr<uint8_t[]> pMemory, size_t size)
    : m_pMemory(std::move(pMemory)), m_Capacity(size), m_Size(size) {}

VEMO_RESULT VemoBufferImpl::Create(VEMO_MEMORY_TYPE type, size_t size, VemoBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppBuffer = nullptr;
    if (type != VEMO_MEMORY_HOST) {
        return VEMO_NOT_SUPPORTED;
    }
    if (size == 0) {
        return VEMO_INVALID_ARG;
    }
    if (size > kMaxBufferSize) {
        return VEMO_OUT_OF_RANGE;
    }
    std::unique_ptr<uint8_t[]> pMemory(new (std::nothrow) uint8_t[size]);
    if (!pMemory) {
        return VEMO_OUT_OF_MEMORY;
    }
    auto* pBuffer = new (std::nothrow) VemoBufferImpl(std::move(pMemory), size);
    if (pBuffer == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return VemoCreateAcquired(pBuffer, ppBuffer);
}

VEMO_RESULT VemoBufferImpl::Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) {
    if (ppData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppData = nullptr;
    VemoBuffer* pCopy = nullptr;
    const VEMO_RESULT result = Create(type, GetSize(), &pCopy);
    if (result != VEMO_OK) {
        return result;
    }
    std::memcpy(pCopy->GetNative(), m_pMemory.get(), pCopy->GetSize());
    CopyDataTo(pCopy);
    *ppData = pCopy;
    return VEMO_OK;
}

VEMO_RESULT VemoBufferImpl::Convert(VEMO_MEMORY_TYPE type) {
    return type == VEMO_MEMORY_HOST ? VEMO_OK : VEMO_NOT_SUPPORTED;
}

VEMO_RESULT VemoBufferImpl::SetSize(size_t size) {
    if (size > m_Capacity) {
        return VEMO_OUT_OF_RANGE;
    }
    m_Size = size;
    return VEMO_OK;
}

}  // namespace vemo::runtime

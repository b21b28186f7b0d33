#include "VemoByteArray.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

VemoByteArray::~VemoByteArray() { std::free(m_pData); }

VemoByteArray::VemoByteArray(VemoByteArray&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)),
      m_Size(std::exchange(other.m_Size, 0)),
      m_Capacity(std::exchange(other.m_Capacity, 0)) {}

VemoByteArray& VemoByteArray::operator=(VemoByteArray&& other) noexcept {
    if (this != &other) {
        std::free(m_pData);
        m_pData = std::exchange(other.m_pData, nullptr);
        m_Size = std::exchange(other.m_Size, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
    }
    return *this;
}

bool VemoByteArray::SetSize(uint64_t size) {
    if (size == m_Size) {
        return true;
    }
    if (size < m_Size) {
        std::memset(m_pData + size, 0, m_Capacity - size);
        m_Size = size;
        return true;
    }
    if (size <= m_Capacity) {
        m_Size = size;
        return true;
    }
    // Checked before rounding: rounding a huge size up would wrap past zero.
    if (size >= kMaxCapacity) {
        return false;
    }
    const uint64_t capacity = (size & ~(kGrowthStep - 1)) + kGrowthStep;
    if (capacity > SIZE_MAX) {
        return false;
    }
    auto* pData = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(capacity)));
    if (pData == nullptr) {
        return false;
    }
    if (m_Size > 0) {
        std::memcpy(pData, m_pData, m_Size);
    }
    std::free(m_pData);
    m_pData = pData;
    m_Size = size;
    m_Capacity = capacity;
    return true;
}

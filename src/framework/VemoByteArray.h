#pragma once

#include <cstdint>

// A growable byte buffer. Every byte from the size up to the capacity is
// zero, so growing within the capacity shows zeros.
class VemoByteArray {
public:
    // Larger requests leave the array unchanged.
    static constexpr uint64_t kMaxCapacity = 0x1000000000000000ULL;
    static constexpr uint64_t kGrowthStep = 1024;

    VemoByteArray() = default;
    virtual ~VemoByteArray();
    VemoByteArray(const VemoByteArray&) = delete;
    VemoByteArray& operator=(const VemoByteArray&) = delete;
    VemoByteArray(VemoByteArray&& other) noexcept;
    VemoByteArray& operator=(VemoByteArray&& other) noexcept;

    // Growth past the capacity allocates the next multiple of 1024 strictly
    // above the size. Returns false when the size could not be set (too
    // large, or no memory); the array is unchanged then.
    bool SetSize(uint64_t size);

    uint8_t* GetData() { return m_pData; }
    const uint8_t* GetData() const { return m_pData; }
    uint64_t GetSize() const { return m_Size; }
    uint64_t GetCapacity() const { return m_Capacity; }

private:
    uint8_t* m_pData = nullptr;
    uint64_t m_Size = 0;
    uint64_t m_Capacity = 0;
};

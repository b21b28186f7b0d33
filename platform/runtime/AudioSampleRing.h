#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemo::runtime {

// Bytes of whole frames in a fixed ring. Writing never waits: when there is
// no room the oldest frames are dropped. Not locked; the owner locks.
class AudioSampleRing {
public:
    // Both in bytes; the capacity is cut to whole frames (at least one).
    void Reset(size_t capacity, size_t frameBytes);

    // Returns how many bytes of the oldest frames were dropped to make room.
    size_t Write(const uint8_t* pData, size_t size);
    // Whole frames only; returns the bytes copied.
    size_t Read(uint8_t* pData, size_t size);

    size_t GetCapacity() const { return m_Buffer.size(); }
    size_t GetAvailable() const { return m_Count; }
    size_t GetFrameBytes() const { return m_FrameBytes; }

private:
    void CopyIn(const uint8_t* pData, size_t size);

    std::vector<uint8_t> m_Buffer;
    size_t m_FrameBytes = 1;
    size_t m_Start = 0;  // oldest byte
    size_t m_Count = 0;
};

}  // namespace vemo::runtime

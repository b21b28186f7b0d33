/*
 * Keeps the newest audio bytes in a circular buffer described by the oldest byte's position and a
 * byte count. Reset must come first, since Write stores nothing while the buffer is empty. Write
 * makes room by moving the start forward, then CopyIn appends; Read takes from the start.
 */
#include "AudioSampleRing.h"

#include <algorithm>
#include <cstring>

namespace vemo::runtime {

void AudioSampleRing::Reset(size_t capacity, size_t frameBytes) {
    m_FrameBytes = frameBytes > 0 ? frameBytes : 1;
    // With 4-byte frames a capacity of 10 gives 2 frames, or 8 bytes.
    const size_t frames = std::max<size_t>(capacity / m_FrameBytes, 1);
    m_Buffer.assign(frames * m_FrameBytes, 0);
    m_Start = 0;
    m_Count = 0;
}

// The caller must have made room already. In an 8-byte ring with the end at 6, 4 bytes go in as 2
// at the back and 2 at the front.
void AudioSampleRing::CopyIn(const uint8_t* pData, size_t size) {
    const size_t capacity = m_Buffer.size();
    size_t end = (m_Start + m_Count) % capacity;
    const size_t first = std::min(size, capacity - end);
    std::memcpy(m_Buffer.data() + end, pData, first);
    std::memcpy(m_Buffer.data(), pData + first, size - first);
    m_Count += size;
}

size_t AudioSampleRing::Write(const uint8_t* pData, size_t size) {
    const size_t capacity = m_Buffer.size();
    if (capacity == 0 || size == 0) {
        return 0;
    }
    size_t dropped = 0;
    if (size >= capacity) {
        // Only the newest capacity bytes can stay.
        dropped = m_Count + (size - capacity);
        pData += size - capacity;
        size = capacity;
        m_Start = 0;
        m_Count = 0;
    } else if (m_Count + size > capacity) {
        // With capacity 8, 6 bytes held and 4 arriving, the oldest 2 are given up.
        const size_t excess = m_Count + size - capacity;
        m_Start = (m_Start + excess) % capacity;
        m_Count -= excess;
        dropped = excess;
    }
    CopyIn(pData, size);
    return dropped;
}

size_t AudioSampleRing::Read(uint8_t* pData, size_t size) {
    const size_t capacity = m_Buffer.size();
    // Rounded down to whole frames: a request for 7 bytes with 4-byte frames takes 4.
    const size_t take = std::min(size, m_Count) / m_FrameBytes * m_FrameBytes;
    if (take == 0) {
        return 0;
    }
    const size_t first = std::min(take, capacity - m_Start);
    std::memcpy(pData, m_Buffer.data() + m_Start, first);
    std::memcpy(pData + first, m_Buffer.data(), take - first);
    m_Start = (m_Start + take) % capacity;
    m_Count -= take;
    return take;
}

}  // namespace vemo::runtime

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

// The byte ranges of one message that have arrived, kept merged: a fragment
// that arrives twice or overlaps another is counted once, so a message is
// complete only when every byte of it arrived.
class ReceivedRanges {
public:
    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };

    // Adds [offset, offset + length); returns how many of its bytes were new.
    // A range that touches none held is refused (0) when maxRanges are held.
    // The caller keeps offset + length within the message.
    uint64_t Add(uint64_t offset, uint64_t length, size_t maxRanges = SIZE_MAX);
    void Clear();

    uint64_t Covered() const { return m_Covered; }
    const std::vector<Range>& Ranges() const { return m_Ranges; }

    // The gaps of [0, size) not covered: before each range and after the last.
    std::vector<Range> Holes(uint64_t size) const;

private:
    std::vector<Range> m_Ranges;  // in offset order, disjoint and not touching
    uint64_t m_Covered = 0;
};

}  // namespace tarn

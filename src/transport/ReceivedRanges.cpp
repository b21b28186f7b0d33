#include "ReceivedRanges.h"

#include <algorithm>

namespace tarn {

uint64_t ReceivedRanges::Add(uint64_t offset, uint64_t length, size_t maxRanges) {
    if (length == 0) {
        return 0;
    }
    uint64_t begin = offset;
    uint64_t end = offset + length;
    // First range that ends at or after the new one begins: it and the ones
    // after it that start before the new end are merged into it.
    auto first = std::lower_bound(m_Ranges.begin(), m_Ranges.end(), begin,
                                  [](const Range& r, uint64_t at) { return r.offset + r.length < at; });
    auto last = first;
    while (last != m_Ranges.end() && last->offset <= end) {
        begin = std::min(begin, last->offset);
        end = std::max(end, last->offset + last->length);
        ++last;
    }
    uint64_t mergedCovered = 0;
    for (auto it = first; it != last; ++it) {
        mergedCovered += it->length;
    }
    const uint64_t added = (end - begin) - mergedCovered;
    if (first == last) {
        if (m_Ranges.size() >= maxRanges) {
            return 0;
        }
        m_Ranges.insert(first, Range{begin, end - begin});
    } else {
        *first = Range{begin, end - begin};
        m_Ranges.erase(first + 1, last);
    }
    m_Covered += added;
    return added;
}

void ReceivedRanges::Clear() {
    m_Ranges.clear();
    m_Covered = 0;
}

std::vector<ReceivedRanges::Range> ReceivedRanges::Holes(uint64_t size) const {
    std::vector<Range> holes;
    uint64_t previousEnd = 0;
    for (const Range& r : m_Ranges) {
        if (r.offset >= size) {
            break;
        }
        if (r.offset > previousEnd) {
            holes.push_back(Range{previousEnd, r.offset - previousEnd});
        }
        previousEnd = r.offset + r.length;
    }
    if (previousEnd < size) {
        holes.push_back(Range{previousEnd, size - previousEnd});
    }
    return holes;
}

}  // namespace tarn

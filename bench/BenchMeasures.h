#pragma once

// Clock, rates and percentiles shared by the benchmark programs, and the copy
// rate that bounds any path.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MegabytesPerSecond(uint64_t bytes, Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0.0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

struct Percentiles {
    double p50Us = 0.0;
    double p99Us = 0.0;
};

inline Percentiles ToPercentiles(std::vector<double> samplesUs) {
    Percentiles result;
    if (samplesUs.empty()) {
        return result;
    }
    std::sort(samplesUs.begin(), samplesUs.end());
    result.p50Us = samplesUs[samplesUs.size() / 2];
    result.p99Us = samplesUs[std::min(samplesUs.size() - 1, samplesUs.size() * 99 / 100)];
    return result;
}

// Copy rate of `count` copies of `size` bytes, as the ceiling of any path.
inline double MemcpyRate(size_t size, int count) {
    std::vector<uint8_t> source(size, 0x5a);
    std::vector<uint8_t> target(size);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        source[static_cast<size_t>(i) % size] = static_cast<uint8_t>(i);
        std::memcpy(target.data(), source.data(), size);
        asm volatile("" : : "r"(target.data()) : "memory");  // keep the copy
    }
    return MegabytesPerSecond(static_cast<uint64_t>(size) * static_cast<uint64_t>(count), Clock::now() - start);
}

}  // namespace bench

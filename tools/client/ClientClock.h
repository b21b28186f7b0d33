#pragma once

#include <chrono>
#include <cstdint>

namespace tarn::client {

// The headset's clock: the steady clock in 100 ns ticks, as its poses carry.
inline int64_t SteadyTicks(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count() * 10;
}

inline int64_t SteadyTicks() { return SteadyTicks(std::chrono::steady_clock::now()); }

}  // namespace tarn::client

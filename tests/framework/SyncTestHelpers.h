#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "WaitUntil.h"

// Milliseconds that a call took.
template <class F>
double ElapsedMs(F&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

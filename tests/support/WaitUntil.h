#pragma once

#include <chrono>
#include <functional>

// Polls a condition until it holds or the bound passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10));

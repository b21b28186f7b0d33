#pragma once

#include <cstdint>
#include <vector>

// A tone's frequency from its upward zero crossings; 0 with fewer than two.
double ToneFrequency(const std::vector<double>& samples, int32_t rate);

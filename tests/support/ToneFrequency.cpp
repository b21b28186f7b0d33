/*
 * Measures a tone by counting whole periods between its first and last upward zero crossings.
 */
#include "ToneFrequency.h"

#include <cstddef>

double ToneFrequency(const std::vector<double>& samples, int32_t rate) {
    int crossings = 0;
    size_t first = 0;
    size_t last = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) {
        return 0;
    }
    // n crossings enclose n - 1 periods: crossings at 100, 200 and 300 at rate 48000 give 2 *
    // 48000 / 200 = 480.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

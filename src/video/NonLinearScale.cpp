/*
 * Evaluates the cubic scale in centred coordinates from -1 to 1 one way and solves it in closed
 * form the other, clamping input outside the range to its ends.
 */
#include "NonLinearScale.h"

#include <algorithm>
#include <cmath>

NonLinearScale::NonLinearScale(int64_t encodedPixels, int64_t renderPixels) {
    if (encodedPixels > 0 && renderPixels > 0 && encodedPixels < renderPixels) {
        m_Slope = static_cast<double>(encodedPixels) / static_cast<double>(renderPixels);
    }
}

double NonLinearScale::ToRender(double encoded) const {
    const double t = 2.0 * std::clamp(encoded, 0.0, 1.0) - 1.0;
    if (IsIdentity()) {
        return (t + 1.0) / 2.0;
    }
    // With 1000 encoded for 2000 render pixels the slope is 0.5: encoded 0.75 gives t = 0.5,
    // mapped 0.3125, render 0.65625.
    const double mapped = m_Slope * t + (1.0 - m_Slope) * t * t * t;
    return (mapped + 1.0) / 2.0;
}

double NonLinearScale::ToEncoded(double render) const {
    const double x = 2.0 * std::clamp(render, 0.0, 1.0) - 1.0;
    if (IsIdentity()) {
        return (x + 1.0) / 2.0;
    }
    // The one real root of t^3 + p t + q = 0 (p > 0), by Cardano.
    const double p = m_Slope / (1.0 - m_Slope);
    const double q = -x / (1.0 - m_Slope);
    const double root = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
    const double t = std::cbrt(-q / 2.0 + root) + std::cbrt(-q / 2.0 - root);
    return (std::clamp(t, -1.0, 1.0) + 1.0) / 2.0;
}

#pragma once

#include <cstdint>

// The non-linear scale of one picture axis: the encoded picture keeps the
// render picture's pixel density at its centre and packs the periphery
// tighter. ToRender maps an encoded coordinate to the render coordinate it
// samples; ToEncoded is its inverse, what the client undoes. Both work on
// coordinates normalised to [0, 1]. The map is monotonic, fixes 0, 1/2 and 1,
// and has the slope encoded / render at the centre (in centred coordinates
// t = 2x - 1 it is s t + (1 - s) t^3, s that slope).
class NonLinearScale {
public:
    // A scale that is not a reduction (encoded >= render) is the identity.
    NonLinearScale(int64_t encodedPixels, int64_t renderPixels);

    double ToRender(double encoded) const;
    double ToEncoded(double render) const;
    double CentreSlope() const { return m_Slope; }
    bool IsIdentity() const { return m_Slope >= 1.0; }

private:
    double m_Slope = 1.0;
};

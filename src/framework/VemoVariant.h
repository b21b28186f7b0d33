#pragma once

#include <cstdint>
#include <type_traits>

#include "VemoInterface.h"
#include "VemoResult.h"
#include "VemoVariantTypes.h"

namespace vemo {

void VariantInit(VemoVariant* pVariant);
void VariantClear(VemoVariant* pVariant);
// The destination is overwritten, not freed: clear it first.
VEMO_RESULT VariantCopy(VemoVariant* pDest, const VemoVariant* pSrc);
VEMO_RESULT VariantAssignString(VemoVariant* pVariant, const char* text);
VEMO_RESULT VariantAssignWString(VemoVariant* pVariant, const wchar_t* text);
VEMO_RESULT VariantCompare(const VemoVariant* pFirst, const VemoVariant* pSecond, bool* pEqual);
// A null source converts the destination in place.
VEMO_RESULT VariantChangeType(VemoVariant* pDest, const VemoVariant* pSrc, VEMO_VARIANT_TYPE newType);

// Text forms as new holders owned by the caller (CoTaskMemFree); null on failure.
void VariantToString(const VemoVariant* pVariant, char** ppText);
char* VariantToNarrowString(const VemoVariant* pVariant);

// Typed reads: empty gives zero, other types are converted, failures give zero.
bool VariantToBool(const VemoVariant* pVariant);
int64_t VariantToInt64(const VemoVariant* pVariant);
double VariantToDouble(const VemoVariant* pVariant);
float VariantToFloat(const VemoVariant* pVariant);
VemoRect VariantToRect(const VemoVariant* pVariant);
VemoSize VariantToSize(const VemoVariant* pVariant);
VemoPoint VariantToPoint(const VemoVariant* pVariant);
VemoFloatSize VariantToFloatSize(const VemoVariant* pVariant);
VemoFloatPoint2D VariantToFloatPoint2D(const VemoVariant* pVariant);
VemoFloatPoint3D VariantToFloatPoint3D(const VemoVariant* pVariant);
VemoFloatVector4D VariantToFloatVector4D(const VemoVariant* pVariant);
VemoRate VariantToRate(const VemoVariant* pVariant);
VemoRatio VariantToRatio(const VemoVariant* pVariant);

// Text readers; pResult (may be null) receives 0 or 4.
bool ParseBool(const char* text, VEMO_RESULT* pResult);
VemoPoint ParseSizeOrPoint(const char* text, VEMO_RESULT* pResult);
VemoColor ParseColor(const char* text, VEMO_RESULT* pResult);

bool FloatVector4Equal(const VemoFloatVector4D& first, const VemoFloatVector4D& second);

// Owns one variant for a scope; the bits-only copy of the base is what the
// framework calls take by value.
class VemoScopedVariant : public VemoVariant {
public:
    VemoScopedVariant() = default;
    explicit VemoScopedVariant(bool value) { Set(VEMO_VARIANT_BOOL).boolValue = value; }
    template <class Integer>
        requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
    explicit VemoScopedVariant(Integer value) {
        Set(VEMO_VARIANT_INT64).int64Value = static_cast<int64_t>(value);
    }
    explicit VemoScopedVariant(double value) { Set(VEMO_VARIANT_DOUBLE).doubleValue = value; }
    explicit VemoScopedVariant(float value) { Set(VEMO_VARIANT_FLOAT).floatValue = value; }
    explicit VemoScopedVariant(const VemoRect& value) { Set(VEMO_VARIANT_RECT).rectValue = value; }
    explicit VemoScopedVariant(const VemoSize& value) { Set(VEMO_VARIANT_SIZE).sizeValue = value; }
    explicit VemoScopedVariant(const VemoPoint& value) { Set(VEMO_VARIANT_POINT).pointValue = value; }
    explicit VemoScopedVariant(const VemoRate& value) { Set(VEMO_VARIANT_RATE).rateValue = value; }
    explicit VemoScopedVariant(const VemoRatio& value) { Set(VEMO_VARIANT_RATIO).ratioValue = value; }
    explicit VemoScopedVariant(const VemoColor& value) { Set(VEMO_VARIANT_COLOR).colorValue = value; }
    explicit VemoScopedVariant(const VemoFloatSize& value) { Set(VEMO_VARIANT_FLOAT_SIZE).floatSizeValue = value; }
    explicit VemoScopedVariant(const VemoFloatPoint2D& value) {
        Set(VEMO_VARIANT_FLOAT_POINT2D).floatPoint2DValue = value;
    }
    explicit VemoScopedVariant(const VemoFloatPoint3D& value) {
        Set(VEMO_VARIANT_FLOAT_POINT3D).floatPoint3DValue = value;
    }
    explicit VemoScopedVariant(const VemoFloatVector4D& value) {
        Set(VEMO_VARIANT_FLOAT_VECTOR4D).floatVector4DValue = value;
    }
    explicit VemoScopedVariant(const char* text) { VariantAssignString(this, text); }
    explicit VemoScopedVariant(const wchar_t* text) { VariantAssignWString(this, text); }
    explicit VemoScopedVariant(VemoInterface* pInterface) {
        Set(VEMO_VARIANT_INTERFACE).pInterface = pInterface;
        if (pInterface != nullptr) {
            pInterface->Acquire();
        }
    }
    // A copy of a variant owned elsewhere.
    explicit VemoScopedVariant(const VemoVariant& other) : VemoVariant() { VariantCopy(this, &other); }
    VemoScopedVariant(const VemoScopedVariant& other) : VemoVariant() { VariantCopy(this, &other); }
    VemoScopedVariant& operator=(const VemoScopedVariant& other) {
        if (this != &other) {
            VariantClear(this);
            VariantCopy(this, &other);
        }
        return *this;
    }
    ~VemoScopedVariant() { VariantClear(this); }

private:
    VemoVariant& Set(VEMO_VARIANT_TYPE newType) {
        type = newType;
        return *this;
    }
};

}  // namespace vemo

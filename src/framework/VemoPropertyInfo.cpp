/*
 * Turns a property declaration into a typed default, minimum, maximum and current value, and
 * converts variants to a property's type. Both declaring constructors run Init, which asks
 * FallbacksFor for the type's substitutes and passes the declared values through ConvertOrFallBack
 * to CastVariantToVemoProperty. A declaration reports no failure: a value that does not convert is
 * silently replaced. The content type is accepted as a parameter throughout but has no effect.
 */
#include "VemoPropertyInfo.h"

#include <cfloat>
#include <cstdint>
#include <cwchar>
#include <limits>

#include "VemoPropertyStorageHelpers.h"

namespace vemo {

namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr uint32_t kRateMax = 2147483647u;

// What a declaration that does not convert is given instead. Types without
// bounds leave minimum and maximum empty.
struct Fallbacks {
    VemoScopedVariant defaultValue;
    bool hasBounds = false;
    VemoScopedVariant minValue;
    VemoScopedVariant maxValue;
};

// Returns false for a type it does not list, which makes Init leave default, bounds and current
// value empty. The enum table matters for int64 only.
bool FallbacksFor(VEMO_VARIANT_TYPE type, const VemoEnumDescriptionEntry* pEnumDescription, Fallbacks& out) {
    // Generic parameters keep the type of each argument, so the way a call spells its values
    // selects the VemoScopedVariant constructor. That is why the int64 case writes int64_t{0} and
    // the float case 0.0f.
    const auto bounded = [&out](auto defaultValue, auto minValue, auto maxValue) {
        out.defaultValue = VemoScopedVariant(defaultValue);
        out.hasBounds = true;
        out.minValue = VemoScopedVariant(minValue);
        out.maxValue = VemoScopedVariant(maxValue);
    };
    switch (type) {
        case VEMO_VARIANT_BOOL:
            out.defaultValue = VemoScopedVariant(false);
            return true;
        case VEMO_VARIANT_INT64:
            // A null name ends the table. The first entry is the substitute default, so a table
            // with the values 3 and 7 gives 3, and a table without entries gives 0. No bounds are
            // set here, because the table itself limits the values.
            if (pEnumDescription != nullptr) {
                out.defaultValue =
                    VemoScopedVariant(pEnumDescription[0].name != nullptr ? pEnumDescription[0].value : 0);
            } else {
                // Although the value has 64 bits, the substitute bounds are those of int32: a
                // minimum that does not convert becomes -2147483648.
                bounded(int64_t{0}, int64_t{kInt32Min}, int64_t{kInt32Max});
            }
            return true;
        case VEMO_VARIANT_DOUBLE:
            bounded(0.0, DBL_MIN, DBL_MAX);
            return true;
        case VEMO_VARIANT_RECT:
            out.defaultValue = VemoScopedVariant(VemoRect{0, 0, 0, 0});
            return true;
        case VEMO_VARIANT_SIZE:
            bounded(VemoSize{0, 0}, VemoSize{kInt32Min, kInt32Min}, VemoSize{kInt32Max, kInt32Max});
            return true;
        case VEMO_VARIANT_POINT:
            bounded(VemoPoint{0, 0}, VemoPoint{kInt32Min, kInt32Min}, VemoPoint{kInt32Max, kInt32Max});
            return true;
        case VEMO_VARIANT_RATE:
            bounded(VemoRate{0, 0}, VemoRate{0, 1}, VemoRate{kRateMax, kRateMax});
            return true;
        case VEMO_VARIANT_RATIO:
            out.defaultValue = VemoScopedVariant(VemoRatio{0, 0});
            return true;
        case VEMO_VARIANT_COLOR:
            out.defaultValue = VemoScopedVariant(VemoColor{0, 0, 0, 255});
            return true;
        case VEMO_VARIANT_STRING:
            out.defaultValue = VemoScopedVariant("");
            return true;
        case VEMO_VARIANT_WSTRING:
            out.defaultValue = VemoScopedVariant(L"");
            return true;
        case VEMO_VARIANT_INTERFACE:
            // The cast picks the interface constructor; a bare nullptr would fit the text pointers
            // as well.
            out.defaultValue = VemoScopedVariant(static_cast<VemoInterface*>(nullptr));
            return true;
        case VEMO_VARIANT_FLOAT:
            bounded(0.0f, FLT_MIN, FLT_MAX);
            return true;
        case VEMO_VARIANT_FLOAT_SIZE:
            bounded(VemoFloatSize{0, 0}, VemoFloatSize{FLT_MIN, FLT_MIN}, VemoFloatSize{FLT_MAX, FLT_MAX});
            return true;
        case VEMO_VARIANT_FLOAT_POINT2D:
            bounded(VemoFloatPoint2D{0, 0}, VemoFloatPoint2D{FLT_MIN, FLT_MIN}, VemoFloatPoint2D{FLT_MAX, FLT_MAX});
            return true;
        case VEMO_VARIANT_FLOAT_POINT3D:
            bounded(VemoFloatPoint3D{0, 0, 0}, VemoFloatPoint3D{FLT_MIN, FLT_MIN, FLT_MIN},
                    VemoFloatPoint3D{FLT_MAX, FLT_MAX, FLT_MAX});
            return true;
        case VEMO_VARIANT_FLOAT_VECTOR4D:
            bounded(VemoFloatVector4D{0, 0, 0, 0}, VemoFloatVector4D{FLT_MIN, FLT_MIN, FLT_MIN, FLT_MIN},
                    VemoFloatVector4D{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX});
            return true;
        default:
            return false;
    }
}

// Converts a declared value, or takes the fall-back when it does not convert.
void ConvertOrFallBack(VemoVariant* pField, const VemoVariant& given, const VemoVariant& fallback,
                       VEMO_VARIANT_TYPE type, const VemoEnumDescriptionEntry* pEnumDescription) {
    // A failed cast leaves pField as it was, so the field is cleared before the substitute goes
    // in. It needs a copy of its own, because the substitutes are released when Init returns.
    if (CastVariantToVemoProperty(pField, &given, type, 0, pEnumDescription) != VEMO_OK) {
        VariantClear(pField);
        VariantCopy(pField, &fallback);
    }
}

}  // namespace

// The name and description pointers refer to this object's own strings, so they are empty texts
// rather than null even before Init has run.
VemoPropertyInfoImpl::VemoPropertyInfoImpl() {
    name = m_Name.c_str();
    description = m_Description.c_str();
}

VemoPropertyInfoImpl::VemoPropertyInfoImpl(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                                           uint32_t contentType, VemoVariant defaultValue, VemoVariant minValue,
                                           VemoVariant maxValue, bool allowChangeAtRuntime,
                                           const VemoEnumDescriptionEntry* pEnumDescription) {
    (void)contentType;  // recorded as 0 whatever is declared
    Init(name, description, type, 0, defaultValue, minValue, maxValue,
         allowChangeAtRuntime ? VEMO_PROPERTY_ACCESS_FULL : VEMO_PROPERTY_ACCESS_READ_WRITE, pEnumDescription);
}

VemoPropertyInfoImpl::VemoPropertyInfoImpl(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                                           uint32_t contentType, VemoVariant defaultValue, VemoVariant minValue,
                                           VemoVariant maxValue, uint32_t accessType) {
    (void)contentType;
    // Without an enum table, an int64 declared this way gets the plain conversion and the int32
    // range as substitute bounds.
    Init(name, description, type, 0, defaultValue, minValue, maxValue, accessType, nullptr);
}

// The four variants own their contents separately, the current value being a copy of the default,
// so each one is cleared.
VemoPropertyInfoImpl::~VemoPropertyInfoImpl() {
    VariantClear(&defaultValue);
    VariantClear(&minValue);
    VariantClear(&maxValue);
    VariantClear(&m_CurrentValue);
}

void VemoPropertyInfoImpl::Init(const wchar_t* pName, const wchar_t* pDescription, VEMO_VARIANT_TYPE newType,
                                uint32_t newContentType, VemoVariant newDefault, VemoVariant newMin,
                                VemoVariant newMax, uint32_t newAccessType,
                                const VemoEnumDescriptionEntry* pNewEnumDescription) {
    (void)newContentType;
    m_Name = pName != nullptr ? pName : L"";
    m_Description = pDescription != nullptr ? pDescription : L"";
    // Assigning to the strings can move their buffers, so the pointers have to be taken again
    // afterwards or they could refer to freed memory.
    name = m_Name.c_str();
    description = m_Description.c_str();
    type = newType;
    contentType = 0;
    accessType = newAccessType;
    pEnumDescription = pNewEnumDescription;

    // The given variants are converted before the fields are touched, so a
    // declaration may pass this info's own values.
    VemoVariant converted[3];
    Fallbacks fallbacks;
    // For a type without bounds, such as bool or a text, a declared minimum or maximum is dropped
    // without a conversion, and both fields end up empty.
    if (FallbacksFor(type, pEnumDescription, fallbacks)) {
        ConvertOrFallBack(&converted[0], newDefault, fallbacks.defaultValue, type, pEnumDescription);
        if (fallbacks.hasBounds) {
            ConvertOrFallBack(&converted[1], newMin, fallbacks.minValue, type, pEnumDescription);
            ConvertOrFallBack(&converted[2], newMax, fallbacks.maxValue, type, pEnumDescription);
        }
    }
    VariantClear(&defaultValue);
    VariantClear(&minValue);
    VariantClear(&maxValue);
    VariantClear(&m_CurrentValue);
    // The fields take over the texts and references held by the converted values. The local array
    // must not be cleared after this, as that would release what the fields now hold.
    defaultValue = converted[0];
    minValue = converted[1];
    maxValue = converted[2];
    // The current value starts as a separate copy, so changing or clearing it later leaves the
    // default intact.
    VariantCopy(&m_CurrentValue, &defaultValue);
}

VEMO_RESULT CastVariantToVemoProperty(VemoVariant* pDest, const VemoVariant* pSrc, VEMO_VARIANT_TYPE type,
                                      uint32_t contentType, const VemoEnumDescriptionEntry* pEnumDescription) {
    (void)contentType;
    if (pDest == nullptr) {
        return detail::TraceInvalidPointer(detail::kPropertyStorageExSite, __LINE__, L"pDest");
    }
    if (pSrc == nullptr) {
        return detail::TraceInvalidPointer(detail::kPropertyStorageExSite, __LINE__, L"pSrc");
    }
    // Built beside the destination, which may be the source itself.
    VemoVariant converted;
    VEMO_RESULT result = VEMO_OK;
    // Any source that is not an interface succeeds with a null interface instead of failing, so a
    // caller cannot tell the two cases apart by the result.
    if (type == VEMO_VARIANT_INTERFACE) {
        if (pSrc->type == VEMO_VARIANT_INTERFACE) {
            result = VariantCopy(&converted, pSrc);
        } else {
            converted.type = VEMO_VARIANT_INTERFACE;
            converted.pInterface = nullptr;
        }
    } else if (type == VEMO_VARIANT_INT64 && pEnumDescription != nullptr) {
        // Starts as a failure that only a matching entry lifts. With the entries Low = 0 and High
        // = 2, the number 2 matches in the first loop and the text "High" in the second. The
        // number 5 matches no value and its text matches no name, so the result is
        // VEMO_INVALID_ARG.
        result = VEMO_INVALID_ARG;
        VemoScopedVariant number;
        if (VariantChangeType(&number, pSrc, VEMO_VARIANT_INT64) == VEMO_OK) {
            for (const VemoEnumDescriptionEntry* pEntry = pEnumDescription; pEntry->name != nullptr; ++pEntry) {
                if (pEntry->value == number.int64Value) {
                    result = VEMO_OK;
                    converted.int64Value = pEntry->value;
                    break;
                }
            }
        }
        // Names are tried only after the number found no entry, so a match by value wins. The
        // comparison is exact, including case: "high" does not find High. A source with no text
        // form returns the error of that conversion instead of VEMO_INVALID_ARG.
        if (result != VEMO_OK) {
            VemoScopedVariant text;
            const VEMO_RESULT textResult = VariantChangeType(&text, pSrc, VEMO_VARIANT_WSTRING);
            if (textResult != VEMO_OK) {
                return textResult;
            }
            const wchar_t* pText = text.wstringValue != nullptr ? text.wstringValue : L"";
            for (const VemoEnumDescriptionEntry* pEntry = pEnumDescription; pEntry->name != nullptr; ++pEntry) {
                if (std::wcscmp(pEntry->name, pText) == 0) {
                    result = VEMO_OK;
                    converted.int64Value = pEntry->value;
                    break;
                }
            }
        }
        if (result == VEMO_OK) {
            converted.type = VEMO_VARIANT_INT64;
        }
    } else {
        result = VariantChangeType(&converted, pSrc, type);
    }
    if (result != VEMO_OK) {
        VariantClear(&converted);
        return result;
    }
    // The destination is touched only once the conversion has succeeded, so a failure keeps its
    // old value. Clearing it earlier would destroy the input when pDest and pSrc are the same
    // variant. The assignment then hands over ownership, so converted is not cleared on this path.
    VariantClear(pDest);
    *pDest = converted;
    return VEMO_OK;
}

}  // namespace vemo

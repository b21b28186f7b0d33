#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "StringUtils.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageInterface.h"
#include "VemoResult.h"
#include "VemoVariant.h"

namespace vemo {

// Property names sort by their code units as unsigned numbers, a prefix first
// ("Bitrate" before "bitrate", "Frame" before "FrameRate").
struct VemoPropertyNameLess {
    using is_transparent = void;
    bool operator()(std::wstring_view first, std::wstring_view second) const {
        return WideLessByUtf16Units(first, second);
    }
};

// Typed accessors. They go through the storage's own GetProperty and
// SetProperty, so access rights and validation apply. A failed read leaves
// the output untouched; a value of another type is converted, and one that
// cannot be converted (or an empty one) reads as zero.
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int32_t* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, bool* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, float* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoSize* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoPoint* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoRate* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoFloatSize* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoFloatVector4D* pValue);
// The caller's variant is cleared, then receives a copy.
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoVariant* pValue);
// One reference for the caller, or null when the value is no interface.
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoInterface** ppValue);
// Text forms of the value (empty when it has none).
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, std::string* pValue);
VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, std::wstring* pValue);
std::string GetPropertyString(VemoPropertyStorage* pStorage, const wchar_t* name);
std::wstring GetPropertyWString(VemoPropertyStorage* pStorage, const wchar_t* name);

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t value);
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, bool value);
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const char* value);
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const wchar_t* value);
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const VemoVariant& value);
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoInterface* pValue);
// Any other integer is stored as an int64.
template <class Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool> && !std::is_same_v<Integer, int64_t>)
VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, Integer value) {
    return SetProperty(pStorage, name, static_cast<int64_t>(value));
}

}  // namespace vemo

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "StringUtils.h"
#include "VemoInterface.h"
#include "VemoResult.h"
#include "VemoVariant.h"

namespace vemo {

class VemoPropertyInfo;

class VemoPropertyStorageObserver {
public:
    virtual void OnPropertyChanged(const wchar_t* name) = 0;

protected:
    ~VemoPropertyStorageObserver() = default;
};

// Named values. Out values are overwritten, not freed: pass empty variants.
class VemoPropertyStorage : public VemoInterface {
public:
    VEMO_DECLARE_IID(0xc7cec05b, 0xcfb9, 0x48af, 0xac, 0xe3, 0xf6, 0x8d, 0xf8, 0x39, 0x5f, 0xe3)

    // The value is borrowed; the storage keeps its own copy.
    virtual VEMO_RESULT SetProperty(const wchar_t* name, VemoVariant value) = 0;
    virtual VEMO_RESULT GetProperty(const wchar_t* name, VemoVariant* pValue) = 0;
    virtual bool HasProperty(const wchar_t* name) = 0;
    virtual size_t GetPropertyCount() = 0;
    // nameSize counts wide characters, the terminator included.
    virtual VEMO_RESULT GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, VemoVariant* pValue) = 0;
    virtual VEMO_RESULT Clear() = 0;
    virtual VEMO_RESULT AddTo(VemoPropertyStorage* pDest, bool overwrite, bool deep) = 0;
    virtual VEMO_RESULT CopyTo(VemoPropertyStorage* pDest, bool deep) = 0;
    virtual void AddObserver(VemoPropertyStorageObserver* pObserver) = 0;
    virtual void RemoveObserver(VemoPropertyStorageObserver* pObserver) = 0;

protected:
    ~VemoPropertyStorage() = default;
};

// Named values with descriptions (types, bounds, access rights).
class VemoPropertyStorageEx : public VemoPropertyStorage {
public:
    VEMO_DECLARE_IID(0x16b8958d, 0xe943, 0x4a33, 0xa3, 0x5a, 0x88, 0x5a, 0xd8, 0x28, 0xf2, 0x67)

    virtual size_t GetPropertiesInfoCount() = 0;
    // The info lives as long as the storage; no reference is handed out.
    virtual VEMO_RESULT GetPropertyInfo(const wchar_t* name, const VemoPropertyInfo** ppParamInfo) = 0;
    virtual VEMO_RESULT GetPropertyInfo(size_t index, const VemoPropertyInfo** ppParamInfo) = 0;
    virtual VEMO_RESULT ValidateProperty(const wchar_t* name, const VemoVariant& value,
                                         VemoVariant* pOutValidated) = 0;

protected:
    ~VemoPropertyStorageEx() = default;
};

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

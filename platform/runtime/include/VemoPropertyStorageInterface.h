#pragma once

#include <cstddef>
#include <cstdint>

#include "VemoInterface.h"
#include "VemoResult.h"
#include "VemoVariantTypes.h"

// The named-value interfaces that components, data objects and the driver's
// own storages share across the runtime library's boundary.

namespace vemo {

// Access bits of a property.
enum : uint32_t {
    VEMO_PROPERTY_ACCESS_READ = 1,
    VEMO_PROPERTY_ACCESS_WRITE = 2,
    VEMO_PROPERTY_ACCESS_READ_WRITE = 3,
    VEMO_PROPERTY_ACCESS_FULL = 255,
};

// One named value of an int64 property; a table ends with a null name.
struct VemoEnumDescriptionEntry {
    int32_t value;
    const wchar_t* name;
};

// The public description of one property.
class VemoPropertyInfo {
public:
    virtual ~VemoPropertyInfo() = default;

    const wchar_t* name = nullptr;
    const wchar_t* description = nullptr;
    VEMO_VARIANT_TYPE type = VEMO_VARIANT_EMPTY;
    uint32_t contentType = 0;
    VemoVariant defaultValue;
    VemoVariant minValue;
    VemoVariant maxValue;
    uint32_t accessType = 0;
    // Not copied: declarations use static tables.
    const VemoEnumDescriptionEntry* pEnumDescription = nullptr;
};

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

}  // namespace vemo

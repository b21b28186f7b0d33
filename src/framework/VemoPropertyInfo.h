#pragma once

#include <cstdint>
#include <string>

#include "VemoResult.h"
#include "VemoVariant.h"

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

// A declared property with its current value. Default, bounds and value own
// their texts and interface references.
class VemoPropertyInfoImpl : public VemoPropertyInfo {
public:
    VemoPropertyInfoImpl();
    // Access 255 when the value may change at run time, else 3.
    VemoPropertyInfoImpl(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                         uint32_t contentType, VemoVariant defaultValue, VemoVariant minValue, VemoVariant maxValue,
                         bool allowChangeAtRuntime, const VemoEnumDescriptionEntry* pEnumDescription = nullptr);
    VemoPropertyInfoImpl(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type,
                         uint32_t contentType, VemoVariant defaultValue, VemoVariant minValue, VemoVariant maxValue,
                         uint32_t accessType);
    ~VemoPropertyInfoImpl() override;
    VemoPropertyInfoImpl(const VemoPropertyInfoImpl&) = delete;
    VemoPropertyInfoImpl& operator=(const VemoPropertyInfoImpl&) = delete;

    // Turns the declared default and bounds into values of the type; a value
    // that does not convert takes the type's fall-back. The given variants are
    // borrowed.
    void Init(const wchar_t* name, const wchar_t* description, VEMO_VARIANT_TYPE type, uint32_t contentType,
              VemoVariant defaultValue, VemoVariant minValue, VemoVariant maxValue, uint32_t accessType,
              const VemoEnumDescriptionEntry* pEnumDescription);

    // Called by the storage after every stored change.
    virtual void OnValueChanged() {}

    VemoVariant m_CurrentValue;

private:
    std::wstring m_Name;
    std::wstring m_Description;
};

// Converts a value into the given property type; for an int64 with an enum
// table the value must name an entry, by number or by name.
VEMO_RESULT CastVariantToVemoProperty(VemoVariant* pDest, const VemoVariant* pSrc, VEMO_VARIANT_TYPE type,
                                      uint32_t contentType, const VemoEnumDescriptionEntry* pEnumDescription);

}  // namespace vemo

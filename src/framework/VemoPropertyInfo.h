#pragma once

#include <cstdint>
#include <string>

#include "VemoPropertyStorageInterface.h"
#include "VemoResult.h"
#include "VemoVariant.h"

namespace vemo {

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

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VemoPropertyInfo.h"

// What the driver's settings objects share: the user's local application
// data folder, taken once when the object is made, and how they declare
// their properties.
class SettingsBase {
public:
    const std::wstring& GetLocalAppDataFolder() const { return m_LocalAppData; }

protected:
    explicit SettingsBase(std::wstring localAppData) : m_LocalAppData(std::move(localAppData)) {}
    ~SettingsBase() = default;

    template <class InfoMap>
    static void Declare(InfoMap& infos, const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                        const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                        const vemo::VemoVariant& maxValue, uint32_t access,
                        const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        pInfo->Init(name, description, type, 0, defaultValue, minValue, maxValue, access, pEnum);
        infos[name] = pInfo;
    }

    std::wstring m_LocalAppData;
};

#include "AppSettings.h"

#include "HeadsetProfiles.h"
#include "LocalAppData.h"

namespace {

constexpr uint32_t kAccessFull = vemo::VEMO_PROPERTY_ACCESS_FULL;
constexpr uint32_t kAccessReadWrite = vemo::VEMO_PROPERTY_ACCESS_READ_WRITE;
constexpr int64_t kMaxManagementServerPort = 32767;
constexpr int64_t kDefaultHeadsetProfile = 1;

}  // namespace

AppSettings::AppSettings() : AppSettings(vemo::GetLocalAppDataFolder()) {}

AppSettings::AppSettings(std::wstring localAppData) : SettingsBase(std::move(localAppData)) {
    const vemo::VemoVariant none{};
    const auto declare = [this](auto&&... arguments) { Declare(m_PropertiesInfo, arguments...); };
    declare(L"AdjustChaperone", L"Adjust Chaperone", vemo::VEMO_VARIANT_BOOL, vemo::VemoScopedVariant(true), none,
            none, kAccessFull);
    declare(L"UseControllers", L"Controller enabled", vemo::VEMO_VARIANT_BOOL, vemo::VemoScopedVariant(true), none,
            none, kAccessFull);
    declare(L"EnableManagementServer", L"Management Server enabled", vemo::VEMO_VARIANT_BOOL,
            vemo::VemoScopedVariant(false), none, none, kAccessFull);
    declare(L"ManagementServerPort", L"Management Server Port", vemo::VEMO_VARIANT_INT64,
            vemo::VemoScopedVariant(kDefaultManagementServerPort), vemo::VemoScopedVariant(int64_t{0}),
            vemo::VemoScopedVariant(kMaxManagementServerPort), kAccessReadWrite);
    declare(L"PairedHeadsetsOnly", L"Accept paired devices only", vemo::VEMO_VARIANT_BOOL,
            vemo::VemoScopedVariant(false), none, none, kAccessFull);
    declare(L"PairingModeEnabled", L"Enable headsetpairing mode", vemo::VEMO_VARIANT_BOOL,
            vemo::VemoScopedVariant(false), none, none, kAccessFull);
    declare(L"HeadsetProfile", L"Headset Profile Name", vemo::VEMO_VARIANT_INT64,
            vemo::VemoScopedVariant(kDefaultHeadsetProfile), none, none, kAccessFull, HeadsetProfiles::kTable);
}

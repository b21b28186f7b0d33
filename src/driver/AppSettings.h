#pragma once

#include <string>

#include "SettingsBase.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"

// The application-level switches. The streaming server saves them as the
// "Application" section of its settings file; the driver settings forward
// four of theirs here.
class AppSettings : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<vemo::VemoPropertyStorageEx>>,
                    public SettingsBase {
public:
    static constexpr int64_t kDefaultManagementServerPort = 8080;

    AppSettings();
    // Tests name the folder instead of the environment.
    explicit AppSettings(std::wstring localAppData);

private:
    ~AppSettings() override = default;
};

// The built driver library as the host loads it: from its folder, with only
// the factory and registration entry points visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace {

using Factory = void* (*)(const char*, int*);

// Stays loaded, as the host keeps a driver: the providers it handed out
// live as long as the library does.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& path) : m_pHandle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    void* Handle() const { return m_pHandle; }
    void* Symbol(const char* name) const { return m_pHandle ? dlsym(m_pHandle, name) : nullptr; }

private:
    void* m_pHandle;
};

const std::string kLibrary = std::string(DRIVER_FOLDER) + "/bin/linux64/driver_tarnvr.so";

TEST(DriverLibraryTest, TheFolderHoldsWhatTheHostAndTheDriverLookFor) {
    for (const char* file : {"driver.vrdrivermanifest", "bin/linux64/driver_tarnvr.so", "bin/linux64/libvemort64.so",
                             "bin/linux64/libvemo-component-ffmpeg64.so", "bin/linux64/libvemod3d11.so",
                             "resources/www/index.html", "resources/icons/headset_status_ready.png",
                             "resources/settings/default.vrsettings"}) {
        EXPECT_TRUE(std::filesystem::exists(std::string(DRIVER_FOLDER) + "/" + file)) << file;
    }
}

TEST(DriverLibraryTest, LoadedFromItsFolderItHandsOutTheProvidersAndHidesEverythingElse) {
    LoadedLibrary library(kLibrary);
    ASSERT_NE(library.Handle(), nullptr) << dlerror();
    for (const char* name : {"HmdDriverFactory", "RegisterDriver", "UnregisterDriver", "GetProperties"}) {
        EXPECT_NE(library.Symbol(name), nullptr) << name;
    }
    EXPECT_EQ(library.Symbol("_ZN17DriverEntryPoints6AttachER17VemoFactoryHelperPKv"), nullptr);
    EXPECT_EQ(library.Symbol("g_VemoFactoryHelper"), nullptr);
    const auto factory = reinterpret_cast<Factory>(library.Symbol("HmdDriverFactory"));
    ASSERT_NE(factory, nullptr);
    int code = -1;
    void* pProvider = factory("IServerTrackedDeviceProvider_004", &code);
    EXPECT_NE(pProvider, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(factory("IServerTrackedDeviceProvider_004", nullptr), pProvider);
    EXPECT_EQ(factory("IVRDisplayComponent_002", &code), nullptr);
    EXPECT_EQ(code, 105);
    EXPECT_EQ(factory(nullptr, &code), nullptr);
    EXPECT_EQ(code, 106);
}

// What the factory of a driver folder without the runtime answers, as an
// exit code: 0 when both providers are refused with 200.
int FactoryWithoutRuntime(const std::string& root) {
    const std::string bin = root + "/driver_tarnvr/bin/linux64";
    std::filesystem::create_directories(bin);
    const std::string source = std::string(DRIVER_FOLDER) + "/bin/linux64/";
    for (const char* file : {"driver_tarnvr.so", "libvemod3d11.so"}) {
        std::filesystem::copy_file(source + file, bin + "/" + file);
    }
    LoadedLibrary library(bin + "/driver_tarnvr.so");
    const auto factory = reinterpret_cast<Factory>(library.Symbol("HmdDriverFactory"));
    if (factory == nullptr) {
        return 2;
    }
    int provider = -1;
    int watchdog = -1;
    const bool none = factory("IServerTrackedDeviceProvider_004", &provider) == nullptr &&
                      factory("IVRWatchdogProvider_001", &watchdog) == nullptr;
    return none && provider == 200 && watchdog == 200 ? 0 : 1;
}

TEST(DriverLibraryTest, WithoutTheRuntimeBesideItTheFactoryAnswers200) {
    // A process of its own: a runtime another test loaded would be found by name.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    EXPECT_EXIT(std::_Exit(FactoryWithoutRuntime(folder.Path())), testing::ExitedWithCode(0), "");
}

}  // namespace

#include "SettingsFileMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SettingsSandbox.h"
#include "StringUtils.h"
#include "TempFolder.h"
#include "VemoCriticalSection.h"

namespace {

constexpr int64_t kBaseSeconds = 1700000000;

// Counts what the monitor asks for.
class CountingTarget : public SettingsFileMonitor::Target {
public:
    explicit CountingTarget(const TempFolder& folder)
        : settingsPath(folder.File("settings.json")), pairedPath(folder.File("paired_devices.json")) {}

    std::wstring GetSettingsFilePath() override { return vemo::ConvertUtf8ToUtf16(settingsPath); }
    std::wstring GetPairedDevicesFilePath() override { return vemo::ConvertUtf8ToUtf16(pairedPath); }
    vemo::VemoSyncBase& GetMonitorLock() override { return lock; }
    void ReloadSettingsFile() override { ++settingsReloads; }
    void ReloadPairedDevices() override { ++pairedReloads; }
    void ClearPairedDevices() override { ++pairedClears; }

    const std::string settingsPath;
    const std::string pairedPath;
    vemo::VemoCriticalSection lock;
    int settingsReloads = 0;
    int pairedReloads = 0;
    int pairedClears = 0;
};

void WriteAt(const std::string& path, int64_t seconds, int64_t nanoseconds) {
    WriteFile(path, "{}");
    ASSERT_TRUE(SetModificationTime(path, seconds, nanoseconds));
}

class SettingsFileMonitorTest : public ::testing::Test {
protected:
    TempFolder folder;
    CountingTarget target{folder};
    SettingsFileMonitor monitor{target};
};

TEST_F(SettingsFileMonitorTest, OneEditGivesExactlyOneReload) {
    WriteAt(target.settingsPath, kBaseSeconds, 0);
    WriteAt(target.pairedPath, kBaseSeconds, 0);
    monitor.Begin();
    monitor.Check();
    EXPECT_EQ(target.settingsReloads, 0);
    EXPECT_EQ(target.pairedReloads, 0);

    // Within the same second: only the nanoseconds tell the edit apart.
    WriteAt(target.settingsPath, kBaseSeconds, 500);
    WriteAt(target.pairedPath, kBaseSeconds, 700);
    monitor.Check();
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(target.settingsReloads, 1);
    EXPECT_EQ(target.pairedReloads, 1);

    // A file put back with an older time is a change too.
    WriteAt(target.settingsPath, kBaseSeconds - 60, 0);
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(target.settingsReloads, 2);
    EXPECT_EQ(target.pairedClears, 0);
}

TEST_F(SettingsFileMonitorTest, DeletingThePairedFileClearsOnceAndRecreatingItReloads) {
    WriteAt(target.pairedPath, kBaseSeconds, 0);
    monitor.Begin();
    std::filesystem::remove(target.pairedPath);
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(target.pairedClears, 1);
    EXPECT_EQ(target.pairedReloads, 0);

    WriteAt(target.pairedPath, kBaseSeconds, 0);  // the old file back, same time
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(target.pairedReloads, 1);
    EXPECT_EQ(target.pairedClears, 1);
}

TEST_F(SettingsFileMonitorTest, APairedFileAbsentFromTheStartNeverClears) {
    monitor.Begin();
    monitor.Check();
    monitor.Check();
    EXPECT_EQ(target.pairedClears, 0);
    EXPECT_EQ(target.pairedReloads, 0);
    EXPECT_EQ(target.settingsReloads, 0);
    WriteAt(target.pairedPath, kBaseSeconds, 0);
    monitor.Check();
    EXPECT_EQ(target.pairedReloads, 1);
}

TEST_F(SettingsFileMonitorTest, StopsAtOnceThoughItWaitsAnHourBetweenPasses) {
    SettingsFileMonitor slow(target, 3600u * 1000u);
    ASSERT_TRUE(slow.Start());
    ASSERT_TRUE(slow.RequestStop());
    EXPECT_TRUE(slow.WaitForStop());  // bounded by the test's time-out, not the hour
    EXPECT_FALSE(slow.IsRunning());
    EXPECT_EQ(target.settingsReloads, 0);
}

// The monitor of real settings: the paired file deleted while it runs.
TEST(SettingsMonitorOfSettings, ADeletedPairedFileEmptiesTheListOnceAndARecreatedOneLoads) {
    SettingsSandbox sandbox;
    WriteFile(sandbox.PairedFile(), R"({"Headsets": [{"ID": "id-a", "Type": "Quest"}]})");
    SettingsRig rig(sandbox, true, true, 5);
    ASSERT_TRUE(rig.settings->IsHeadsetPaired("id-a"));
    const auto waitFor = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    };
    std::filesystem::remove(sandbox.PairedFile());
    EXPECT_TRUE(waitFor([&] { return !rig.settings->IsHeadsetPaired("id-a"); }));

    WriteFile(sandbox.PairedFile(), R"({"Headsets": [{"ID": "id-b", "Type": "Focus"}]})");
    EXPECT_TRUE(waitFor([&] { return rig.settings->IsHeadsetPaired("id-b"); }));
}

}  // namespace

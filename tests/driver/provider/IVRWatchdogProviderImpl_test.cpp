#include "IVRWatchdogProviderImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FakeVRHost.h"
#include "HostContext.h"
#include "WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class WatchdogTest : public ::testing::Test {
protected:
    ~WatchdogTest() override {
        watchdog.Cleanup();
        HostContext::Clear();
    }

    FakeVRHost host;
    IVRWatchdogProviderImpl watchdog;
};

TEST_F(WatchdogTest, EachMissingHostInterfaceGives105AndNoMonitor) {
    for (const char* version : {vr::IVRWatchdogHost_Version, vr::IVRSettings_Version, vr::IVRDriverLog_Version}) {
        SCOPED_TRACE(version);
        FakeVRHost withholding;
        withholding.Withhold(version);
        EXPECT_EQ(watchdog.Init(withholding.Context()), vr::VRInitError_Init_InterfaceNotFound);
        EXPECT_FALSE(watchdog.IsMonitorRunning());
        EXPECT_EQ(withholding.WatchdogWakeUps(), 0);
        HostContext::Clear();
    }
}

TEST_F(WatchdogTest, WakesTheHostAtOnceThenEveryFiveSecondsAndStopsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(watchdog.Init(host.Context()), vr::VRInitError_None);
    ASSERT_TRUE(WaitUntil([&] { return host.WatchdogWakeUps() >= 1; }));
    // Nothing more until the period has passed.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(host.WatchdogWakeUps(), 1);
    ASSERT_TRUE(WaitUntil([&] { return host.WatchdogWakeUps() >= 2; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);

    // Cleanup ends the monitor's wait instead of sleeping out the period.
    const auto stop = std::chrono::steady_clock::now();
    watchdog.Cleanup();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
    EXPECT_FALSE(watchdog.IsMonitorRunning());
    const int wakeUps = host.WatchdogWakeUps();
    watchdog.Cleanup();  // a second Cleanup from the host changes nothing
    EXPECT_EQ(host.WatchdogWakeUps(), wakeUps);
}

TEST_F(WatchdogTest, ACleanedUpWatchdogRunsAgainOnTheNextInit) {
    ASSERT_EQ(watchdog.Init(host.Context()), vr::VRInitError_None);
    ASSERT_TRUE(WaitUntil([&] { return host.WatchdogWakeUps() >= 1; }));
    watchdog.Cleanup();
    ASSERT_EQ(watchdog.Init(host.Context()), vr::VRInitError_None);
    EXPECT_TRUE(WaitUntil([&] { return host.WatchdogWakeUps() >= 2; }, 2s));
    EXPECT_TRUE(watchdog.IsMonitorRunning());
}

}  // namespace

/*
 * Checks that the global host context fetches each interface lazily, keeps what it got, and
 * forgets it when the context is replaced or cleared. A fake host implements all the interfaces
 * and logs each version string it is asked for, so counting log entries tells a kept pointer from
 * a new request. The context is shared by the whole process, so each test ends with Clear before
 * its host is destroyed.
 */
#include "HostContext.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "FakeVRHost.h"

namespace {

size_t Fetches(FakeVRHost& host, const char* version) {
    const auto fetched = host.FetchedVersions();
    return static_cast<size_t>(std::count(fetched.begin(), fetched.end(), version));
}

TEST(HostContext, EachInterfaceIsFetchedOnceByItsVersion) {
    FakeVRHost host;
    HostContext::SetContext(host.Context());
    EXPECT_EQ(HostContext::GetContext(), host.Context());
    // Three rounds against an expected count of one fetch per version show that rounds two and
    // three used the kept pointers.
    for (int i = 0; i < 3; ++i) {
        // The fake derives from several interfaces, so the cast picks the matching base part
        // before addresses are compared.
        EXPECT_EQ(HostContext::ServerDriverHost(), static_cast<vr::IVRServerDriverHost*>(&host));
        EXPECT_EQ(HostContext::Settings(), static_cast<vr::IVRSettings*>(&host));
        EXPECT_EQ(HostContext::Properties(), static_cast<vr::IVRProperties*>(&host));
        EXPECT_EQ(HostContext::DriverLog(), static_cast<vr::IVRDriverLog*>(&host));
        EXPECT_EQ(HostContext::DriverManager(), static_cast<vr::IVRDriverManager*>(&host));
        EXPECT_EQ(HostContext::Resources(), static_cast<vr::IVRResources*>(&host));
        EXPECT_EQ(HostContext::DriverInput(), static_cast<vr::IVRDriverInput*>(&host));
        EXPECT_EQ(HostContext::WatchdogHost(), static_cast<vr::IVRWatchdogHost*>(&host));
    }
    for (const char* version : {"IVRServerDriverHost_005", "IVRSettings_002", "IVRProperties_001", "IVRDriverLog_001",
                                "IVRDriverManager_001", "IVRResources_001", "IVRDriverInput_002",
                                "IVRWatchdogHost_001"}) {
        EXPECT_EQ(Fetches(host, version), 1u) << version;
    }
    HostContext::Clear();
    EXPECT_EQ(HostContext::GetContext(), nullptr);
    EXPECT_EQ(HostContext::ServerDriverHost(), nullptr);
}

TEST(HostContext, AnInterfaceTheHostDidNotGiveIsAskedForAgain) {
    FakeVRHost host;
    host.Withhold(vr::IVRDriverInput_Version);
    HostContext::SetContext(host.Context());
    EXPECT_EQ(HostContext::DriverInput(), nullptr);
    EXPECT_EQ(HostContext::DriverInput(), nullptr);
    // Two refused calls left two log entries, so a null answer was not kept.
    EXPECT_EQ(Fetches(host, vr::IVRDriverInput_Version), 2u);
    host.Offer(vr::IVRDriverInput_Version);
    EXPECT_EQ(HostContext::DriverInput(), static_cast<vr::IVRDriverInput*>(&host));

    // A new context forgets what the old one gave.
    FakeVRHost other;
    // No Clear comes first here, because SetContext itself has to drop the old pointers.
    HostContext::SetContext(other.Context());
    EXPECT_EQ(HostContext::DriverInput(), static_cast<vr::IVRDriverInput*>(&other));
    HostContext::Clear();
}

}  // namespace

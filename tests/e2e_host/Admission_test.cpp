// Discovery, hello and admission under each pairing setting of the driver,
// the pairing flow (a headset waiting while the user turns pairing mode on
// over HTTP), and where the active headset shows: the status block and the
// management server's status route.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "HostSession.h"
#include "WaitUntil.h"

namespace {

constexpr const char* kStream = "--script connect,start,stream:1,stop";

struct AdmissionCase {
    const char* name;
    const char* application;  // the driver's pairing settings
    const char* discovery;
    const char* hello;
};

TEST(Admission, DiscoveryAndHelloFollowThePairingSettings) {
    const AdmissionCase cases[] = {
        {"open", "", "accepted", "accepted"},
        // A headset the driver does not authorize never learns of the server.
        {"paired only, not paired", R"("PairedHeadsetsOnly": true)", "silence", "refused"},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        HostSession host(HostOptions::With("", c.application, 6));
        ASSERT_TRUE(host.Start()) << host.Output();
        const nlohmann::json report =
            HostSession::Report(host.Client(std::string("--device-id headset-a --script discover,connect,start,stream:0.5,stop")));
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["discovery"], c.discovery);
        ASSERT_EQ(report["connections"].size(), 1u);
        EXPECT_EQ(report.value("/connections/0/hello"_json_pointer, ""), c.hello) << report.dump();
        EXPECT_EQ(report["ok"], std::string(c.hello) == "accepted") << report.dump();
        EXPECT_EQ(host.Wait(), 0) << host.Output();
        EXPECT_EQ(host.PairedDevices().find("headset-a"), std::string::npos);
    }
}

TEST(Admission, PairingModePairsTheWaitingHeadsetOnceAndTheStatusShowsIt) {
    HostSession host(HostOptions::With("", R"("PairedHeadsetsOnly": true)", 14));
    ASSERT_TRUE(host.Start()) << host.Output();
    // The headset keeps asking while the user turns pairing mode on.
    auto waiting = std::async(std::launch::async, [&] {
        return host.Client("--device-id headset-a --script connect:8,start,stream:3,stop");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const HostSession::HttpAnswer answer = host.Http(
        "POST", "setprops", R"({"Properties":[{"PairingModeEnabled":{"Type":"bool","Val":true}}]})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    // While it streams: the active headset in the status block and the route.
    std::string status;
    EXPECT_TRUE(WaitUntil([&] {
        status = host.Http("GET", "status").body;
        return status.find("headset-a") != std::string::npos;
    })) << status;
    const nlohmann::json document = nlohmann::json::parse(status, nullptr, false);
    ASSERT_TRUE(document.is_object()) << status;
    EXPECT_EQ(document.value("/Headset/ID"_json_pointer, ""), "headset-a") << status;
    EXPECT_EQ(document.value("/Headset/Model"_json_pointer, ""), "TarnTestHeadset") << status;
    EXPECT_EQ(document.value("/Server/InUse"_json_pointer, false), true) << status;
    EXPECT_EQ(document.value("/Server/Port"_json_pointer, 0), host.Port()) << status;
    const std::string block = host.ReadStatusBlock();
    EXPECT_EQ(block.rfind("0 ", 0), 0u) << block;
    EXPECT_NE(block.find("headset-a"), std::string::npos) << block;

    const CommandRun first = waiting.get();
    const nlohmann::json report = HostSession::Report(first);
    ASSERT_TRUE(report.is_object()) << first.output;
    EXPECT_EQ(report["ok"], true) << first.output;
    EXPECT_GT(report.value("/connections/0/attempts"_json_pointer, 0), 1) << "admitted only once pairing was on";
    EXPECT_NE(host.PairedDevices().find("headset-a"), std::string::npos) << host.PairedDevices();

    // Pairing mode pairs one headset: another one is refused, the paired one comes back.
    const nlohmann::json other = HostSession::Report(host.Client("--device-id headset-b --script connect"));
    ASSERT_TRUE(other.is_object());
    EXPECT_EQ(other.value("/connections/0/hello"_json_pointer, ""), "refused") << other.dump();
    EXPECT_EQ(HostSession::Report(host.Client(std::string("--device-id headset-a ") + kStream))["ok"], true);
    EXPECT_EQ(host.PairedDevices().find("headset-b"), std::string::npos) << host.PairedDevices();
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace

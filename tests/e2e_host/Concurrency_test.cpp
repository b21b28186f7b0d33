// The whole system under concurrent load: a headset streaming with poses at
// 90 Hz and its microphone, the user changing settings over HTTP meanwhile,
// and the headset dropping off without a STOP. The host must shut down
// cleanly; in the ThreadSanitizer tree its programs are instrumented, so a
// race or a lock-order inversion ends it with a report and a failed status.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "HostSession.h"

namespace {

TEST(Concurrency, PosesHttpSetsAndADisconnectLeaveNoRaceAndNoHang) {
    HostSession host(HostOptions::With(R"("Microphone": true)", "", 9));
    ASSERT_TRUE(host.Start()) << host.Output();
    std::atomic<bool> streaming{true};
    auto headset = std::async(std::launch::async, [&] {
        const CommandRun run = host.Client("--microphone --script connect,start,stream:3.5,close");
        streaming = false;
        return run;
    });
    int answered = 0;
    for (int i = 0; streaming && i < 200; ++i) {
        const char* value = i % 2 == 0 ? "true" : "false";
        answered += host.Http("POST", "setprops",
                              std::string(R"({"Properties":[{"AdjustChaperone":{"Type":"bool","Val":)") + value +
                                  "}}]})")
                            .status == 200;
        answered += host.Http("GET", "status").status == 200;
    }
    const CommandRun run = headset.get();
    const nlohmann::json report = HostSession::Report(run);
    ASSERT_TRUE(report.is_object()) << run.output;
    EXPECT_EQ(report["ok"], true) << run.output;
    EXPECT_GT(report.value("/connections/0/framesDecoded"_json_pointer, 0), AtRate(20)) << run.output;
    EXPECT_GT(answered, 4) << "the management server answered while the headset streamed";

    const int status = host.Wait();
    const std::string output = host.Output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
    EXPECT_NE(output.find("host: clean shutdown"), std::string::npos) << output;
    EXPECT_NE(host.Log().find("terminated, reason: Disconnected"), std::string::npos);
}

}  // namespace

// The driver's web page in a real browser: headless Chromium loads it from
// the running management server, shows the status, and its pairing-mode
// toggle changes the property. Skipped, with the reason, where no browser
// can start.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "ManagementRig.h"
#include "ManagementServer.h"
#include "VemoPropertyStorage.h"
#include "WebTestSupport.h"

namespace {

using nlohmann::json;

TEST(ManagementPage, TheBuildPlacesThePageWhereTheDriverLooksForIt) {
    const std::string root = tarn::ManagementServer::WebRootOf(DRIVER_LIBRARY_FOLDER);
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "index.html")) << root;
}

TEST(ManagementPage, ShowsTheStatusAndTogglesPairingMode) {
    if (!HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ManagementRig rig(DRIVER_LIBRARY_FOLDER);
    ASSERT_TRUE(rig.StartEnabled());
    ASSERT_TRUE(rig.settings->PairHeadset("HS-1", "Quest"));
    rig.settings->SetActiveHeadset("HS-1", "Quest");

    const HttpAnswer page = Send(Client::kPython, rig.Port(), "GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html");

    std::string output;
    const int status = RunProgram({"python3", ProgramFolder() + "/browser_client.py", "toggle",
                                   "http://127.0.0.1:" + std::to_string(rig.Port()) + "/"},
                                  &output, std::chrono::seconds(60));
    ASSERT_EQ(status, 0) << output;
    const json shown = json::parse(output, nullptr, false);
    ASSERT_FALSE(shown.is_discarded()) << output;
    if (shown.contains("skip")) {
        GTEST_SKIP() << shown["skip"].get<std::string>();
    }
    ASSERT_TRUE(shown.contains("before")) << output;
    EXPECT_EQ(shown["before"]["in-use"], "yes");
    EXPECT_EQ(shown["before"]["network"], "UDP");
    EXPECT_EQ(shown["before"]["port"], "1235");
    EXPECT_EQ(shown["before"]["active"], "HS-1 / Quest");
    EXPECT_EQ(shown["before"]["pairing-state"], "off");
    EXPECT_EQ(shown["before"]["message"], "");
    EXPECT_EQ(shown["after"]["pairing-state"], "on") << output;
    EXPECT_EQ(shown["after"]["message"], "");

    // A following getprops shows what the toggle set.
    const HttpAnswer answer = Send(Client::kPython, rig.Port(), "GET", "/getprops?val=PairingModeEnabled");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(json::parse(answer.body)["Properties"]["PairingModeEnabled"]["Val"], true);
}

}  // namespace

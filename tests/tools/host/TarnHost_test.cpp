// The stand-in host program with the built driver folder: alone for a few
// seconds, then with the headset test client streaming (the main job's own
// script, shortened). In the sanitizer trees the programs are instrumented
// too, so a leak or an error fails their exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommandRun.h"
#include "TempFolder.h"

namespace {

TEST(TarnHostTest, RunsTheDriverAloneAndShutsDownCleanly) {
    TempFolder folder;
    const std::string settings = folder.File("appdata/Quorva/OpenVR/settings");
    std::filesystem::create_directories(settings);
    std::ofstream(settings + "/settings.json")
        << R"({"Headset": {"BindInterface": "127.0.0.1", "Port": )" << FreeUdpPort() << "}}";
    const CommandRun run = RunCommand("LOCALAPPDATA=" + folder.File("appdata") + " " + TARN_HOST + " --driver " +
                               DRIVER_FOLDER + " --seconds 2");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"host: device added '/redirect' class 5", "host: device added '/hmd' class 1",
                             "host: swap texture sets of 256x256 created", "frames presented (",
                             "host: clean shutdown"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
}

TEST(TarnHostTest, TheMainJobStreamsToTheClientOnLoopback) {
    const CommandRun run = RunCommand(std::string("bash ") + RUN_SCRIPT + " --no-build --seconds 3 --tree " + TREE);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"host: device added '/hmd'", "client: done:", "host: clean shutdown",
                             "Received video (elementary stream): "}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("hello: refused"), std::string::npos) << run.output;
}

}  // namespace

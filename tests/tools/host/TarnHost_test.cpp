// The stand-in host program with the built driver folder: alone for a few
// seconds, then with the headset test client streaming (the main job's own
// script, shortened). In the sanitizer trees the programs are instrumented
// too, so a leak or an error fails their exit code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"

namespace {

struct CommandRun {
    int status = -1;
    std::string output;
};

// Runs a command line made of the test's own paths; stdout and stderr together.
CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    std::FILE* pPipe = popen((command + " 2>&1").c_str(), "r");
    if (pPipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pPipe)) > 0) {
        run.output.append(buffer.data(), read);
    }
    const int status = pclose(pPipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

int FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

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

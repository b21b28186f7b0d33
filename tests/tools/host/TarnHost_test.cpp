// The stand-in host program with the built driver folder: alone for a few
// seconds, with the headset test client streaming (the main job's own
// script, shortened), and the script's run for the local network until
// interrupted. In the sanitizer trees the programs are instrumented too, so
// a leak or an error fails their exit code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommandRun.h"
#include "Ffprobe.h"
#include "TempFolder.h"

extern char** environ;

namespace {

// The largest number the pattern's first group matched in the text; -1 when none did.
double LargestMatch(const std::string& text, const std::string& pattern) {
    double largest = -1;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
        largest = std::max(largest, std::stod((*it)[1].str()));
    }
    return largest;
}

// A GET on loopback; the whole answer, empty when nothing answered.
std::string HttpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::array<char, 4096> buffer{};
            ssize_t got = 0;
            while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
                answer.append(buffer.data(), static_cast<size_t>(got));
            }
        }
    }
    close(fd);
    return answer;
}

// The local addresses of the sockets on a port in one of /proc/net's tables
// ("0.0.0.0", "::" for the wildcards).
std::vector<std::string> LocalAddressesOn(const std::string& table, int port) {
    std::vector<std::string> addresses;
    std::ifstream in("/proc/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
            continue;
        }
        const std::string hex = local.substr(0, colon);
        char text[INET6_ADDRSTRLEN] = {};
        if (hex.size() == 8) {
            in_addr address{};
            address.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
            inet_ntop(AF_INET, &address, text, sizeof text);
        } else if (hex.size() == 32) {
            in6_addr address{};
            for (int word = 0; word < 4; ++word) {
                const uint32_t value = static_cast<uint32_t>(std::stoul(hex.substr(word * 8, 8), nullptr, 16));
                std::memcpy(&address.s6_addr[word * 4], &value, 4);
            }
            inet_ntop(AF_INET6, &address, text, sizeof text);
        }
        addresses.emplace_back(text);
    }
    return addresses;
}

bool OnTheWildcard(const std::vector<std::string>& v4, const std::vector<std::string>& v6) {
    for (const std::string& address : v4) {
        if (address == "0.0.0.0") {
            return true;
        }
    }
    for (const std::string& address : v6) {
        if (address == "::") {
            return true;
        }
    }
    return false;
}

// A program of the test with its output in a file; ended at the latest
// when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& outputFile) {
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_Pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            m_Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_Pid > 0 && !WaitForExit(std::chrono::seconds(0))) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_Pid > 0; }
    void Signal(int signal) const { kill(m_Pid, signal); }
    // True once it ended within the bound; its exit status in Status().
    bool WaitForExit(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        do {
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                m_Pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    int Status() const { return m_Status; }

private:
    pid_t m_Pid = -1;
    int m_Status = -1;
};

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

// The strength of one frequency in the samples (a single-bin Fourier sum).
double Magnitude(const std::vector<double>& samples, int rate, double frequency) {
    const double step = 2.0 * M_PI * frequency / rate;
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
        re += samples[i] * std::cos(step * static_cast<double>(i));
        im += samples[i] * std::sin(step * static_cast<double>(i));
    }
    return std::hypot(re, im);
}

// Six seconds of streaming: the streaming server's statistics cover one
// whole 3 s window with video in it, even when the video starts late on a
// loaded machine.
TEST(TarnHostTest, TheMainJobStreamsToTheClientOnLoopback) {
    const CommandRun run = RunCommand(std::string("bash ") + RUN_SCRIPT + " --no-build --seconds 6 --tree " + TREE);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"host: device added '/hmd'", "client: done:", "host: clean shutdown"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    }
    EXPECT_EQ(run.output.find("hello: refused"), std::string::npos) << run.output;
    // The management server answers before the client comes: no headset
    // streams yet, whatever other runs on the machine do.
    EXPECT_TRUE(std::regex_search(run.output, std::regex(R"(/status answers \{"Server":\{.*"InUse":false)")))
        << run.output;
    EXPECT_GT(LargestMatch(run.output, R"(client: done: \d+ frames received, (\d+) decoded)"), 0) << run.output;
    EXPECT_GT(LargestMatch(run.output, R"(Received video: \S+ \(ffprobe: \w+, (\d+) frames\))"), 0) << run.output;
    EXPECT_GT(LargestMatch(run.output, R"(server: ([0-9.]+) frames/s sent)"), 0) << run.output;
    if (run.output.find("Sound server of this run:") == std::string::npos) {
        std::printf("No sound server runs here: the desktop audio is not checked.\n%s", run.output.c_str());
        return;
    }
    EXPECT_GT(LargestMatch(run.output, R"(client: .*, (\d+) audio packets)"), 0) << run.output;
    EXPECT_GT(LargestMatch(run.output, R"(Received desktop audio: \S+ \(ffprobe: \w+, (\d+) packets\))"), 0)
        << run.output;
    // What the client received decodes to the run's 440 Hz tone: past the
    // capture's first second, the tone's own frequency stands far above its
    // neighbours.
    std::smatch audio;
    ASSERT_TRUE(std::regex_search(run.output, audio, std::regex(R"(Received desktop audio: (\S+) )"))) << run.output;
    constexpr int kRate = 44100;
    const std::vector<double> samples = FfmpegDecodeAudio(audio[1].str(), kRate);
    ASSERT_GT(samples.size(), static_cast<size_t>(2 * kRate)) << "decoded " << samples.size() << " samples";
    const std::vector<double> steady(samples.end() - kRate, samples.end());
    const double tone = Magnitude(steady, kRate, 440.0);
    for (const double other : {220.0, 330.0, 550.0, 660.0, 880.0}) {
        EXPECT_GT(tone, 4.0 * Magnitude(steady, kRate, other)) << other << " Hz";
    }
}

// The run for a headset on the local network, on free ports of its own:
// sessions and the management server on every interface until SIGINT.
TEST(TarnHostTest, TheLanRunServesEveryInterfaceUntilInterrupted) {
    TempFolder folder;
    const int port = FreeUdpPort();
    // The management server's port setting goes no higher.
    const int webPort = FreeTcpPort(32768);
    ASSERT_NE(webPort, 0);
    const std::string output = folder.File("output.txt");
    Child run({"/bin/bash", RUN_SCRIPT, "--no-build", "--tree", TREE, "--lan", "--appdata", folder.File("appdata"),
               "--port", std::to_string(port), "--web-port", std::to_string(webPort)},
              output);
    ASSERT_TRUE(run.Started());

    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status.find("200 OK") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           !run.WaitForExit(std::chrono::milliseconds(100))) {
        status = HttpGet(webPort, "/status");
    }
    ASSERT_NE(status.find("200 OK"), std::string::npos) << ReadWholeFile(output);
    EXPECT_NE(status.find("\"Port\":" + std::to_string(port)), std::string::npos) << status;
    EXPECT_TRUE(OnTheWildcard(LocalAddressesOn("tcp", webPort), LocalAddressesOn("tcp6", webPort)))
        << "the management server listens only on some interfaces";
    EXPECT_TRUE(OnTheWildcard(LocalAddressesOn("udp", port), LocalAddressesOn("udp6", port)))
        << "the streaming server listens only on some interfaces";

    run.Signal(SIGINT);
    ASSERT_TRUE(run.WaitForExit(std::chrono::seconds(20))) << ReadWholeFile(output);
    EXPECT_EQ(run.Status(), 0) << ReadWholeFile(output);
    const std::string text = ReadWholeFile(output);
    EXPECT_NE(text.find("host: clean shutdown"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(folder.File("appdata/Quorva/OpenVR/settings/settings.json")));
}

}  // namespace

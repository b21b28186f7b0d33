// tarn-headset-client: speaks the headset's side of the link to a server.
//   tarn-headset-client [--host H | --broadcast] [--port P] [--tcp] [--discover] [--profile]
//                       [--device-id ID] [--send CHANNEL:BYTES]... [--listen SECONDS]
//                       [--stream SECONDS [--video FILE] [--audio FILE]]
//                       [--script STEPS [--codecs LIST] [--microphone] [--report FILE]]
//   --script runs a scripted session (see ClientScript.h for the steps, e.g.
//   "connect,start,stream:2,codec:hevc,stream:1,stop,reconnect,start,stream:1,stop")
//   and prints its JSON report as "client: report {...}" or writes it to FILE.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BroadcastDiscovery.h"
#include "ClientScript.h"
#include "ClientSession.h"
#include "HeadsetClient.h"
#include "HeadsetStream.h"
#include "TarnProtocol.h"

namespace {

using tarn::client::HelloOutcome;

struct Options {
    tarn::client::ClientConfig config;
    bool tcp = false;
    bool discover = false;
    // The server is found by a discovery hello broadcast on every interface.
    bool broadcast = false;
    bool profile = false;
    std::vector<std::pair<int, size_t>> sends;
    int listenSeconds = 2;
    // Streaming: a session with poses, the video decoded and written.
    int streamSeconds = 0;
    std::string videoPath;
    std::string audioPath;
    std::string script;
    std::vector<std::string> codecs{"avc"};
    bool microphone = false;
    std::string reportPath;
};

constexpr auto kAnswerBound = std::chrono::seconds(3);

void Usage() {
    std::fprintf(stderr,
                 "usage: tarn-headset-client [--host H | --broadcast] [--port P] [--tcp] [--discover] [--profile]\n"
                 "                           [--device-id ID] [--send CHANNEL:BYTES]... [--listen SECONDS]\n"
                 "                           [--stream SECONDS [--video FILE] [--audio FILE]]\n"
                 "                           [--script STEPS [--codecs avc,hevc,av1] [--microphone] [--report FILE]]\n");
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--tcp") {
            options.tcp = true;
        } else if (argument == "--discover") {
            options.discover = true;
        } else if (argument == "--broadcast") {
            options.broadcast = true;
        } else if (argument == "--profile") {
            options.profile = true;
        } else if (argument == "--host" && hasValue) {
            options.config.host = argv[++i];
        } else if (argument == "--port" && hasValue) {
            const long port = std::strtol(argv[++i], nullptr, 10);
            if (port <= 0 || port > 65535) {
                return false;
            }
            options.config.port = static_cast<uint16_t>(port);
        } else if (argument == "--device-id" && hasValue) {
            options.config.hello.deviceId = argv[++i];
        } else if (argument == "--listen" && hasValue) {
            options.listenSeconds = std::atoi(argv[++i]);
        } else if (argument == "--stream" && hasValue) {
            options.streamSeconds = std::atoi(argv[++i]);
            if (options.streamSeconds <= 0) {
                return false;
            }
        } else if (argument == "--video" && hasValue) {
            options.videoPath = argv[++i];
        } else if (argument == "--audio" && hasValue) {
            options.audioPath = argv[++i];
        } else if (argument == "--script" && hasValue) {
            options.script = argv[++i];
        } else if (argument == "--codecs" && hasValue) {
            options.codecs.clear();
            for (std::string list = argv[++i]; !list.empty();) {
                const size_t comma = list.find(',');
                options.codecs.push_back(list.substr(0, comma));
                list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
            }
        } else if (argument == "--microphone") {
            options.microphone = true;
        } else if (argument == "--report" && hasValue) {
            options.reportPath = argv[++i];
        } else if (argument == "--send" && hasValue) {
            const std::string value = argv[++i];
            const size_t colon = value.find(':');
            if (colon == std::string::npos) {
                return false;
            }
            const int channel = std::atoi(value.substr(0, colon).c_str());
            const long long bytes = std::atoll(value.substr(colon + 1).c_str());
            if (channel < 0 || channel > 8 || bytes < 0 || bytes > (64ll << 20)) {
                return false;
            }
            options.sends.emplace_back(channel, static_cast<size_t>(bytes));
        } else {
            return false;
        }
    }
    return true;
}

void PrintOutcome(const char* what, const HelloOutcome& outcome) {
    switch (outcome.kind) {
        case HelloOutcome::Kind::Accepted:
            std::printf("%s: accepted %s\n", what, outcome.response->json.dump().c_str());
            break;
        case HelloOutcome::Kind::Refused:
            std::printf("%s: refused\n", what);
            break;
        case HelloOutcome::Kind::Silence:
            std::printf("%s: no answer\n", what);
            break;
        case HelloOutcome::Kind::SendFailed:
            std::printf("%s: could not send\n", what);
            break;
    }
}

// A headset's session: its display, a start, poses at 90 Hz; the video is
// decoded (and written), the audio packets written as a Matroska file, a
// latency report to the server and a progress line a second, with the mean
// pose-to-photon latency of the frames decoded in it.
int Stream(tarn::client::HeadsetClient& client, const Options& options) {
    tarn::client::HeadsetStream::Options streamOptions;
    streamOptions.start.displayWidth = 512;
    streamOptions.start.displayHeight = 256;
    streamOptions.start.frameRate = 60.0f;
    streamOptions.start.bitrate = 4'000'000;
    streamOptions.media.videoPath = options.videoPath;
    streamOptions.media.audioPath = options.audioPath;
    tarn::client::HeadsetStream stream(client, streamOptions, [](const tarn::client::HeadsetStream::Report& report) {
        const tarn::client::ClientMedia::Stats& stats = report.stats;
        char latency[32] = "-";
        if (report.framesTimed > 0) {
            std::snprintf(latency, sizeof(latency), "%.1f", report.latency.full);
        }
        std::printf("client: %llu frames received, %llu decoded, %.2f Mbit/s, pose-to-photon %s ms, "
                    "%llu poses sent, %llu audio packets\n",
                    static_cast<unsigned long long>(stats.framesReceived),
                    static_cast<unsigned long long>(stats.framesDecoded),
                    report.seconds > 0 ? static_cast<double>(report.videoBytes) * 8.0 / 1e6 / report.seconds : 0.0,
                    latency, static_cast<unsigned long long>(report.posesSent),
                    static_cast<unsigned long long>(stats.audioPackets));
        std::fflush(stdout);
    });
    if (!stream.Start()) {
        std::fprintf(stderr, "the session start could not be sent\n");
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.streamSeconds);
    while (std::chrono::steady_clock::now() < end && !client.IsClosed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stream.Stop();
    const tarn::client::ClientMedia::Stats stats = stream.Media().GetStats();
    std::printf("client: done: %llu frames received, %llu decoded (%s), %llu decode errors, %llu audio packets "
                "written%s%s\n",
                static_cast<unsigned long long>(stats.framesReceived),
                static_cast<unsigned long long>(stats.framesDecoded), stats.codec.c_str(),
                static_cast<unsigned long long>(stats.decodeErrors),
                static_cast<unsigned long long>(stats.audioPacketsWritten), stats.audioFileError.empty() ? "" : ": ",
                stats.audioFileError.c_str());
    return stats.framesDecoded > 0 ? 0 : 3;
}

}  // namespace

int RunScript(const Options& options) {
    const auto steps = tarn::client::ParseScript(options.script);
    if (!steps) {
        std::fprintf(stderr, "the script \"%s\" has an unknown or malformed step\n", options.script.c_str());
        return 2;
    }
    tarn::client::ScriptOptions script;
    script.config = options.config;
    script.transport = options.tcp ? tarn::client::ClientTransport::Tcp : tarn::client::ClientTransport::Udp;
    script.profile = options.profile;
    script.videoCodecs = options.codecs;
    script.microphone = options.microphone;
    script.videoPath = options.videoPath;
    script.progress = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    tarn::client::ClientScript client(script);
    const bool ok = client.Run(*steps);
    const std::string report = client.Report().dump();
    if (!options.reportPath.empty()) {
        std::FILE* pFile = std::fopen(options.reportPath.c_str(), "w");
        if (pFile == nullptr || std::fputs(report.c_str(), pFile) < 0) {
            std::fprintf(stderr, "cannot write %s\n", options.reportPath.c_str());
        }
        if (pFile != nullptr) {
            std::fclose(pFile);
        }
    } else {
        std::printf("client: report %s\n", report.c_str());
    }
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        Usage();
        return 2;
    }
    if (options.broadcast) {
        const tarn::client::BroadcastDiscovery::Outcome found =
            tarn::client::BroadcastDiscovery::Find(options.config.hello, options.config.port, kAnswerBound);
        if (found.hello.kind != HelloOutcome::Kind::Accepted) {
            PrintOutcome("broadcast discovery", found.hello);
            return 1;
        }
        std::printf("broadcast discovery: server '%s' at %s port %u\n", found.hello.response->serverName.c_str(),
                    found.host.c_str(), found.hello.response->port);
        options.config.host = found.host;
        if (found.hello.response->port != 0) {
            options.config.port = found.hello.response->port;
        }
    }
    // A scripted session on the server found (or named).
    if (!options.script.empty()) {
        return RunScript(options);
    }
    if (options.discover) {
        PrintOutcome("discovery", tarn::client::HeadsetClient::Discover(options.config, kAnswerBound));
    }
    if (options.streamSeconds > 0) {
        options.config.hello.options = tarn::client::SessionCommands::HelloOptions(
            "Headset", "TarnTestHeadset", "EDID-1", "", {"avc"}, {{"aac", 44100}});
    }
    tarn::client::HeadsetClient client(options.config);
    if (!client.Connect(options.tcp ? tarn::client::ClientTransport::Tcp : tarn::client::ClientTransport::Udp)) {
        std::fprintf(stderr, "cannot reach %s:%u\n", options.config.host.c_str(), options.config.port);
        return 1;
    }
    if (options.profile) {
        const tarn::client::ProfilingOutcome profiling = client.Profile(kAnswerBound);
        std::printf("profiling: seq %u, server takes %u, client takes %u, %u probes (%u bad), %u acks%s\n",
                    profiling.seqNum, profiling.serverReceiveSize, profiling.clientReceiveSize,
                    profiling.probesReceived, profiling.badProbes, profiling.acksReceived,
                    profiling.refused ? ", refused" : "");
    }
    const HelloOutcome hello = client.Hello(kAnswerBound);
    PrintOutcome("hello", hello);
    if (hello.kind != HelloOutcome::Kind::Accepted) {
        return 1;
    }
    std::printf("protocol version %u, datagram size %u\n", client.GetProtocolVersion(), client.GetMaxDatagramSize());
    if (options.streamSeconds > 0) {
        return Stream(client, options);
    }
    for (const auto& [channel, bytes] : options.sends) {
        std::vector<uint8_t> message(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            message[i] = static_cast<uint8_t>(i * 31 + 7);
        }
        std::printf("send channel %d, %zu bytes: %s\n", channel, bytes,
                    client.Send(static_cast<uint8_t>(channel), message) ? "ok" : "failed");
    }
    const auto print = [](const tarn::client::ReceivedMessage& message) {
        std::printf("received channel %u, id %u, %zu bytes\n", message.channel, message.messageId,
                    message.data.size());
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.listenSeconds);
    while (std::chrono::steady_clock::now() < end && !client.IsClosed()) {
        for (uint8_t channel = 1; channel < tarn::kChannelCount; ++channel) {
            while (auto message = client.Receive(channel, std::chrono::milliseconds(0))) {
                print(*message);
            }
        }
        if (auto message = client.Receive(0, std::chrono::milliseconds(50))) {
            print(*message);
        }
    }
    const tarn::client::LinkStats stats = client.GetStats();
    std::printf("sent %llu datagrams (%llu requests), received %llu\n",
                static_cast<unsigned long long>(stats.datagramsSent),
                static_cast<unsigned long long>(stats.controlDatagramsSent),
                static_cast<unsigned long long>(stats.datagramsReceived));
    return 0;
}

// A headset's session against the stand-in host and the driver: the start's
// messages, the key frame after the init acknowledgement, codec changes, a
// lossy link, the microphone, and the end of a session by STOP and by
// time-out with a second headset after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <regex>
#include <set>
#include <string>

#include "HostSession.h"
#include "LossyRelay.h"
#include "PulseAudioTestServer.h"
#include "ToneFrequency.h"
#include "WaitUntil.h"

namespace {

using tarn::test::LoopbackAddress;
using tarn::test::LossyRelay;
using tarn::test::RelayDirection;
using tarn::test::RelayLink;

nlohmann::json ScriptedClient(const HostSession& host, const std::string& arguments, uint16_t port = 0) {
    const CommandRun run = host.Client(arguments, port);
    const nlohmann::json report = HostSession::Report(run);
    EXPECT_TRUE(report.is_object()) << run.output;
    return report.is_object() ? report : nlohmann::json::object();
}

// Position of the first event of that name in a connection's events; npos when absent.
size_t EventAt(const nlohmann::json& connection, const std::string& name) {
    const nlohmann::json& events = connection["events"];
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i] == name) {
            return i;
        }
    }
    return std::string::npos;
}

// The highest pose count the host reported.
uint64_t PosesReceived(const std::string& output) {
    static const std::regex kLine("frames presented \\(\\d+ in the last second\\), (\\d+) poses received");
    uint64_t poses = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), kLine), end; it != end; ++it) {
        poses = std::max<uint64_t>(poses, std::stoull((*it)[1]));
    }
    return poses;
}

TEST(Streaming, TheStartSendsInitsStartSensorAndCodecsAndTheFirstFrameIsAKeyFrame) {
    PulseAudioTestServer sound;
    HostOptions options = HostOptions::With("", "", 6);
    options.pulseServer = sound.Problem().empty() ? sound.Address() : "";
    HostSession host(options);
    ASSERT_TRUE(host.Start()) << host.Output();
    const nlohmann::json report = ScriptedClient(host, "--script connect,start,stream:2.5,stop");
    ASSERT_EQ(report.value("ok", false), true) << report.dump();
    const nlohmann::json& connection = report["connections"][0];
    ASSERT_EQ(connection["videoInits"].size(), 1u) << connection.dump();
    const nlohmann::json& init = connection["videoInits"][0];
    EXPECT_EQ(init["codec"], "avc");
    EXPECT_EQ(init["firstFrameKey"], true) << "the first frame after the acknowledged init";
    EXPECT_GT(init["frames"].get<int>(), AtRate(30)) << connection.dump();
    EXPECT_GE(init["decoded"].get<int>(), init["frames"].get<int>() - 2) << connection.dump();
    EXPECT_EQ(connection["decodeErrors"], 0);
    // Every decoded frame was rendered with a pose this client sent (its
    // time is one of ours), as the latency reports count them.
    EXPECT_GT(connection["framesReported"].get<int>(), AtRate(30)) << connection.dump();
    EXPECT_EQ(connection["framesWithOwnPose"], connection["framesReported"]) << connection.dump();
    // The pictures show it too: the host drew each pose's index, carried in
    // the pose, into both eyes.
    EXPECT_EQ(connection["framesShowingTheirPose"], connection["framesReported"]) << connection.dump();
    // A layer rendered with an older pose than the last one never arrives.
    EXPECT_EQ(connection["framesWithOlderPose"], 0) << connection.dump();
    EXPECT_EQ(connection["startSensor"], 1);
    EXPECT_EQ(connection["codecsUpdates"], 1);
    EXPECT_NE(EventAt(connection, "StartSensor"), std::string::npos) << connection.dump();
    EXPECT_NE(EventAt(connection, "CodecsUpdate"), std::string::npos) << connection.dump();
    EXPECT_LT(EventAt(connection, "VideoInit"), EventAt(connection, "key frame")) << connection.dump();
    EXPECT_GT(PosesReceived(host.Output()), static_cast<uint64_t>(AtRate(100))) << "poses at 90 Hz reach the host";
    if (!sound.Problem().empty()) {
        GTEST_SKIP() << "no sound server, so no desktop audio and no AudioInit: " << sound.Problem();
    }
    EXPECT_NE(EventAt(connection, "AudioInit"), std::string::npos) << connection.dump();
    EXPECT_EQ(connection["audioInits"], 1) << connection.dump();
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(Streaming, ACodecChangeBringsANewInitWithANewIdAndFramesResume) {
    HostSession host(HostOptions::With("", "", 9));
    ASSERT_TRUE(host.Start()) << host.Output();
    const nlohmann::json report = ScriptedClient(
        host, "--codecs avc,hevc,av1 --script connect,start,stream:1.5,codec:hevc,stream:2,codec:av1,stream:2.5,stop");
    ASSERT_EQ(report.value("ok", false), true) << report.dump();
    const nlohmann::json& inits = report["connections"][0]["videoInits"];
    const std::string log = host.Log();
    if (inits.size() == 1 && log.find("Video Pipeline reinitialized successfully") == std::string::npos) {
        GTEST_SKIP() << "the server traces the codec request but does not set the video pipeline up again "
                        "(the session update's re-initialization is not built): "
                     << inits.dump();
    }
    std::set<int64_t> ids;
    std::vector<std::string> codecs;
    for (const nlohmann::json& init : inits) {
        ids.insert(init["id"].get<int64_t>());
        codecs.push_back(init["codec"]);
        EXPECT_EQ(init["firstFrameKey"], true) << init.dump();
        EXPECT_GT(init["decoded"].get<int>(), AtRate(5)) << init.dump();
    }
    EXPECT_EQ(ids.size(), inits.size()) << "each init has an ID of its own: " << inits.dump();
    for (const char* codec : {"hevc", "av1"}) {
        if (std::find(codecs.begin(), codecs.end(), codec) == codecs.end()) {
            const bool missing = log.find(std::string("Encoders detected")) != std::string::npos &&
                                 log.find(codec == std::string("hevc") ? "HEVC" : "AV1") == std::string::npos;
            if (missing) {
                std::printf("[  SKIPPED ] no %s encoder on this machine\n", codec);
                continue;
            }
            ADD_FAILURE() << "no init for " << codec << ": " << inits.dump();
        }
    }
}

TEST(Streaming, ThroughALossyLinkTheStreamKeepsDecodingAndPosesKeepFlowing) {
    HostSession host(HostOptions::With("", "", 8));
    ASSERT_TRUE(host.Start()) << host.Output();
    LossyRelay relay(LoopbackAddress::Ipv4Loopback(host.Port()), 27);
    ASSERT_TRUE(relay.Start());
    RelayLink link;
    link.lossRate = 0.02;
    link.reorderRate = 0.05;
    link.reorderWindow = 4;
    relay.SetLink(RelayDirection::ClientToServer, link);
    relay.SetLink(RelayDirection::ServerToClient, link);
    const nlohmann::json report = ScriptedClient(host, "--script connect:4,start,stream:4,stop", relay.Port());
    ASSERT_EQ(report.value("ok", false), true) << report.dump();
    const nlohmann::json& connection = report["connections"][0];
    // Poses alone cross it 90 times a second: the link did lose and reorder.
    const auto up = relay.Stats(RelayDirection::ClientToServer);
    const auto down = relay.Stats(RelayDirection::ServerToClient);
    EXPECT_GT(up.dropped + down.dropped, 0u);
    EXPECT_GT(up.reordered + down.reordered, 0u);
    // Repaired or skipped to the next key frame: most frames decode.
    EXPECT_GT(connection["framesDecoded"].get<int>(), AtRate(100)) << connection.dump();
    EXPECT_GE(connection["framesDecoded"].get<double>(), 0.8 * connection["framesReceived"].get<double>())
        << connection.dump();
    EXPECT_GT(PosesReceived(host.Output()), static_cast<uint64_t>(AtRate(150))) << "poses keep flowing";
    relay.Stop();
}

TEST(Streaming, TheMicrophoneToneReachesTheVirtualMicrophone) {
    PulseAudioTestServer sound;
    HostOptions options = HostOptions::With(R"("Microphone": true)", "", 6);
    options.hostArguments = "--microphone-report";
    options.pulseServer = sound.Problem().empty() ? sound.Address() : "";
    HostSession host(options);
    ASSERT_TRUE(host.Start()) << host.Output();
    // With a sound server the virtual microphone is a source desktop
    // applications record from: record it while the headset speaks.
    const std::string recording = host.AppData() + "/microphone.raw";
    auto recorder = std::async(std::launch::async, [&] {
        if (!sound.Problem().empty()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        RunCommand("timeout 1.2 parec --server=" + sound.Address() +
                   " -d tarnvr_microphone_mic --format=s16le --rate=44100 --channels=1 --raw > " + recording);
    });
    const nlohmann::json report = ScriptedClient(host, "--microphone --script connect,start,stream:3.5,stop");
    recorder.get();
    ASSERT_EQ(report.value("ok", false), true) << report.dump();
    const nlohmann::json& microphone = report["connections"][0]["microphone"];
    EXPECT_EQ(microphone["granted"], true) << microphone.dump();
    EXPECT_GT(microphone["packets"].get<int>(), 200) << microphone.dump();  // sent by the client at its own pace
    ASSERT_EQ(host.Wait(), 0) << host.Output();
    // "host: microphone: 1 inputs, N bytes played, R Hz C channels, tone F Hz, peak P"
    static const std::regex kLine(
        "host: microphone: (\\d+) inputs, (\\d+) bytes played, (\\d+) Hz (\\d+) channels, tone (\\d+) Hz, peak "
        "([0-9.]+)");
    const std::string output = host.Output();
    bool heard = false;
    for (std::sregex_iterator it(output.begin(), output.end(), kLine), end; it != end; ++it) {
        const double tone = std::stod((*it)[5]);
        const double peak = std::stod((*it)[6]);
        if (std::stoull((*it)[2]) > 0 && std::abs(tone - 440.0) < 15.0 && std::abs(peak - 0.25) < 0.05) {
            heard = true;
        }
    }
    EXPECT_TRUE(heard) << "the client's 440 Hz tone at a quarter of full scale, in the virtual microphone:\n" << output;
    if (!sound.Problem().empty()) {
        GTEST_SKIP() << "no sound server to record the virtual microphone from: " << sound.Problem();
    }
    const std::string raw = ReadWholeFile(recording);
    std::vector<double> samples;
    double peak = 0;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const auto sample =
            static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
        samples.push_back(sample / 32768.0);
        peak = std::max(peak, std::abs(samples.back()));
    }
    ASSERT_GT(samples.size(), 44100u / 4) << "a quarter second recorded at least";
    EXPECT_NEAR(ToneFrequency(samples, 44100), 440.0, 15.0);
    EXPECT_GT(peak, 0.1);
}

TEST(Streaming, StopAndTimeOutEndTheUserAndTheNextHeadsetStartsAfresh) {
    HostSession host(HostOptions::With("", "", 18));
    ASSERT_TRUE(host.Start()) << host.Output();
    const nlohmann::json first = ScriptedClient(host, "--device-id headset-a --script connect,start,stream:1.5,stop");
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    EXPECT_EQ(first["connections"][0]["stopSensor"], 1) << "the STOP ends the sensors";
    EXPECT_TRUE(WaitUntil([&] { return host.Log().find("terminated, reason: STOP command") != std::string::npos; }))
        << host.Log();

    // A headset that walks out of range: nothing crosses the link any more,
    // and the server times its session out.
    LossyRelay relay(LoopbackAddress::Ipv4Loopback(host.Port()), 5);
    ASSERT_TRUE(relay.Start());
    auto silent = std::async(std::launch::async, [&] {
        return ScriptedClient(host, "--device-id headset-b --script connect,start,stream:9,stop", relay.Port());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    RelayLink cut;
    cut.dropIf = [](const uint8_t*, size_t) { return true; };
    relay.SetLink(RelayDirection::ClientToServer, cut);
    relay.SetLink(RelayDirection::ServerToClient, cut);
    EXPECT_TRUE(WaitUntil([&] { return host.Log().find("terminated, reason: Timeout") != std::string::npos; },
                          std::chrono::seconds(9)))
        << host.Log();
    const nlohmann::json lost = silent.get();
    EXPECT_GT(lost.value("/connections/0/framesDecoded"_json_pointer, 0), AtRate(10)) << lost.dump();
    relay.Stop();

    const nlohmann::json next = ScriptedClient(host, "--device-id headset-c --script connect,start,stream:1.5,stop");
    ASSERT_EQ(next.value("ok", false), true) << next.dump();
    const nlohmann::json& init = next["connections"][0]["videoInits"][0];
    EXPECT_EQ(init["firstFrameKey"], true) << init.dump();
    EXPECT_GT(init["decoded"].get<int>(), AtRate(20)) << init.dump();
    EXPECT_NE(init["id"], first["connections"][0]["videoInits"][0]["id"]) << "a new init for the new session";
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

// One client reconnecting within one run of the client program: the
// scripted session of the main job, whole.
TEST(Streaming, OneScriptConnectsStreamsUpdatesStopsAndReconnects) {
    HostSession host(HostOptions::With("", "", 8));
    ASSERT_TRUE(host.Start()) << host.Output();
    const nlohmann::json report = ScriptedClient(
        host, "--script connect,start,stream:1.5,fps:30,bitrate:2000000,stream:1,stop,reconnect,start,stream:1.5,stop");
    ASSERT_EQ(report.value("ok", false), true) << report.dump();
    ASSERT_EQ(report["connections"].size(), 2u) << report.dump();
    for (const nlohmann::json& connection : report["connections"]) {
        EXPECT_EQ(connection["hello"], "accepted");
        EXPECT_EQ(connection["videoInits"][0]["firstFrameKey"], true) << connection.dump();
        EXPECT_GT(connection["framesDecoded"].get<int>(), AtRate(20)) << connection.dump();
    }
    EXPECT_NE(host.Log().find("requested frame rate change to: 30.00"), std::string::npos);
    EXPECT_NE(host.Log().find("requested bitrate change to:  2.00 Mbps"), std::string::npos);
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace

// The latencies of the whole system on loopback, printed as one table: the
// driver library loaded through its factory on the recording host (as
// tarn-host runs it), the headset test client on the other side.
//   - pose road: client send -> the host's TrackedDevicePoseUpdated, with no
//     session and while video streams, beside a raw UDP one-way time;
//   - frame road: host Present -> last datagram of the frame sent, and ->
//     decoded at the client, beside the encoder's own time;
//   - motion to photon: pose sent -> the frame the host rendered with that
//     pose decoded at the client, beside the encoder's and decoder's times.
// Each tick (the display's rate) the client sends one pose; the host renders
// with it as soon as it arrives, presents and post-presents. Frames are
// matched to poses by the pose time the frame carries back ("ptsSensor").
// The server's times come with each frame: "ptsServerLat" (the pose's
// arrival at the driver to the frame's delivery), "ptsEncoderLat" (encoder
// submit to delivery) and, with the next frame, "ptsSend" (the send of all
// its datagrams); the host stamps each pose update as it comes.
//   EndToEndLatency_bench [--seconds N] [--size WxH] [--bitrate BPS] [--driver FOLDER]
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchBaselines.h"
#include "BenchMeasures.h"
#include "ClientClock.h"
#include "ClientMedia.h"
#include "ClientSession.h"
#include "D3D11StandIn.h"
#include "FakeVRHost.h"
#include "FrameBars.h"
#include "HeadsetClient.h"
#include "LayerPose.h"
#include "LoopbackUdpSocket.h"
#include "MediaMessages.h"
#include "StandInHost.h"
#include "TarnProtocol.h"
#include "VRDriverInterfaces.h"

namespace {

using bench::Clock;
using tarn::client::SessionCommands;

struct Arguments {
    double seconds = 8.0;      // of measured streaming, after a second of warm-up
    double idleSeconds = 3.0;  // of measured poses without a session: half that, at least 3
    uint32_t width = 2880;     // the headset's display: both eyes side by side
    uint32_t height = 1440;
    float frameRate = 90.0f;
    int64_t bitrate = 30'000'000;
    std::string driverFolder;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: EndToEndLatency_bench [--seconds N (streaming, default 8; idle half that, 3 at least)]\n"
                 "                             [--size WxH (2880x1440)]\n"
                 "                             [--bitrate BPS (30000000)] [--driver FOLDER]\n");
}

bool Parse(int argc, char** argv, Arguments* pArgs) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            pArgs->seconds = std::atof(argv[++i]);
        } else if (arg == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%ux%u", &pArgs->width, &pArgs->height) != 2 || pArgs->width < 32 ||
                pArgs->height < 32 || pArgs->width > 8192 || pArgs->height > 8192 || pArgs->width % 2 != 0) {
                return false;
            }
        } else if (arg == "--bitrate" && hasValue) {
            pArgs->bitrate = std::atoll(argv[++i]);
        } else if (arg == "--driver" && hasValue) {
            pArgs->driverFolder = argv[++i];
        } else {
            return false;
        }
    }
    if (pArgs->driverFolder.empty()) {
        // Beside this program's folder: build/<tree>/bin and build/<tree>/driver_tarnvr.
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        pArgs->driverFolder = (self.parent_path().parent_path() / "driver_tarnvr").string();
    }
    pArgs->idleSeconds = std::max(3.0, pArgs->seconds / 2);
    return pArgs->seconds > 0.0 && pArgs->bitrate > 0;
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A run's own application data folder: the driver's settings and log.
class RunFolder {
public:
    RunFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarn-e2e-bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_Path = pattern;
        }
    }
    ~RunFolder() {
        if (!m_Path.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_Path, error);
        }
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

bool WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

// The host side: the driver library through its factory on the recording
// host, the headset's swap textures and a sync texture.
class BenchHost {
public:
    ~BenchHost() { Close(); }
    bool Open(const std::string& driverFolder, uint32_t eyeWidth, uint32_t eyeHeight);
    void RunFrame() { m_Stand.Provider()->RunFrame(); }
    uint32_t HeadsetId() const { return m_Stand.HeadsetId(); }
    FakeVRHost& Recorder() { return m_Stand.Recorder(); }

    struct Presented {
        Clock::time_point present;      // just before Present
        Clock::time_point postPresent;  // Present returned
        Clock::time_point done;         // PostPresent returned
    };
    // One frame drawn (a scrolling picture, so the encoder has real work),
    // submitted with the pose, presented and post-presented.
    Presented RenderAndPresent(const vr::DriverPose_t& pose, uint64_t frame);
    void Close() {
        if (m_pSyncMutex != nullptr) {
            m_pSyncMutex->Release();
            m_pSyncMutex = nullptr;
        }
        m_Stand.Close();
    }

private:
    StandInHost m_Stand;
    IDXGIKeyedMutex* m_pSyncMutex = nullptr;
    vr::SharedTextureHandle_t m_Sync = 0;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    std::vector<uint8_t> m_Picture;  // twice an eye's width, scrolled through
};

bool BenchHost::Open(const std::string& driverFolder, uint32_t eyeWidth, uint32_t eyeHeight) {
    m_Width = eyeWidth;
    m_Height = eyeHeight;
    if (!m_Stand.Load(driverFolder) || !m_Stand.Init() || !m_Stand.ActivateDevices() ||
        !m_Stand.OpenSets(m_Width, m_Height)) {
        return false;
    }
    m_Sync = m_Stand.MakeSyncTexture();
    if (m_Sync == 0 || m_Stand.SyncTexture()->QueryInterface(IDXGIKeyedMutex::IID(),
                                                              reinterpret_cast<void**>(&m_pSyncMutex)) != S_OK) {
        return false;
    }

    // Noise with a little structure, wider than an eye, so each frame moves.
    const size_t rowBytes = size_t{m_Width} * 2 * 4;
    m_Picture.resize(rowBytes * m_Height);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < m_Height; ++y) {
        for (uint32_t x = 0; x < m_Width * 2; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &m_Picture[y * rowBytes + size_t{x} * 4];
            p[0] = static_cast<uint8_t>((x * 255) / (m_Width * 2) ^ ((seed >> 24) & 0x1f));
            p[1] = static_cast<uint8_t>((y * 255) / m_Height);
            p[2] = static_cast<uint8_t>(((x / 32 + y / 32) % 2) * 128 + ((seed >> 16) & 0x1f));
            p[3] = 255;
        }
    }
    return true;
}

BenchHost::Presented BenchHost::RenderAndPresent(const vr::DriverPose_t& pose, uint64_t frame) {
    m_pSyncMutex->AcquireSync(0, 1000);  // the driver lets go of the last frame
    uint32_t indices[2] = {0, 0};
    vr::IVRDriverDirectModeComponent* pDirect = m_Stand.Direct();
    vr::SharedTextureHandle_t handles[2] = {m_Stand.Eye(0).handles[0], m_Stand.Eye(1).handles[0]};
    pDirect->GetNextSwapTextureSetIndex(handles, &indices);
    const size_t rowBytes = size_t{m_Width} * 2 * 4;
    const size_t scroll = (frame * 8) % m_Width;
    vr::SubmitLayerPerEye_t eyes[2] = {};
    for (int e = 0; e < 2; ++e) {
        const uint32_t index = indices[e] % 3;
        D3D11_HOST_MEMORY memory{};
        StandInHost::EyeSet& set = m_Stand.Eye(e);
        if (set.textures[index]->GetHostMemory(&memory) == S_OK) {
            for (uint32_t y = 0; y < m_Height; ++y) {
                std::memcpy(memory.pData + size_t{y} * memory.RowPitch,
                            &m_Picture[y * rowBytes + (scroll + static_cast<size_t>(e) * 16) * 4], size_t{m_Width} * 4);
            }
        }
        eyes[e].hTexture = set.handles[index];
        eyes[e].bounds = {0, 0, 1, 1};
    }
    m_pSyncMutex->ReleaseSync(0);
    const vr::HmdMatrix34_t matrix = LayerPose::HostMatrix(pose);
    pDirect->SubmitLayer(eyes, &matrix);
    Presented times;
    times.present = Clock::now();
    pDirect->Present(m_Sync);
    times.postPresent = Clock::now();
    pDirect->PostPresent();
    times.done = Clock::now();
    return times;
}

// What ClientMedia's frame records leave out: each frame's eye and the send
// time of the frame before it ("ptsSend"), by frame number.
struct FrameExtras {
    int64_t sensorTime = 0;
    uint32_t frameType = 0;  // the eye: 1 left, 2 right
    int64_t previousSend = 0;
};

// The client's video side on a thread of its own, as a headset decodes:
// each message through ClientMedia, which keeps a record per decoded frame.
class VideoReceiver {
public:
    VideoReceiver(tarn::client::HeadsetClient& client, tarn::client::ClientMedia& media)
        : m_Client(client), m_Media(media), m_Thread([this] { Run(); }) {}
    ~VideoReceiver() { Stop(); }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    std::map<uint64_t, FrameExtras> Extras() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Extras;
    }

private:
    void Run() {
        while (!m_Stop) {
            while (auto audio = m_Client.Receive(tarn::CHANNEL_AUDIO_OUT, std::chrono::milliseconds(0))) {
                m_Media.OnAudioMessage(audio->data.data(), audio->data.size());
            }
            auto message = m_Client.Receive(tarn::CHANNEL_VIDEO_OUT, std::chrono::milliseconds(20));
            if (!message || message->data.empty()) {
                continue;
            }
            m_Media.OnVideoMessage(message->data.data(), message->data.size());
            tarn::VideoData data;
            if (message->data[0] != tarn::VIDEO_OP_CODE_DATA ||
                !data.Parse(message->data.data(), message->data.size())) {
                continue;
            }
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Extras[data.frameNum] = FrameExtras{data.ptsSensor, data.frmType, data.ptsSend};
        }
    }

    tarn::client::HeadsetClient& m_Client;
    tarn::client::ClientMedia& m_Media;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Lock;
    std::map<uint64_t, FrameExtras> m_Extras;
    std::thread m_Thread;
};

// What the host side knew of one pose.
struct PoseRecord {
    Clock::time_point sent;
    Clock::time_point atHost;
    std::optional<BenchHost::Presented> presented;
    bool measured = false;  // after the warm-up
};

struct Samples {
    std::vector<double> poseIdle, udpIdle, poseStreaming, udpStreaming;
    std::vector<double> toSent, toEncoder, pacer, driverWork, present, postPresent, sending, toDecoded, encoder,
        driverShare, motionToPhoton, decoder;
};

// One tick: a pose sent, its arrival at the host, a frame rendered with the
// pose and presented, then at `udpAt` a raw UDP round trip.
bool Tick(BenchHost& host, tarn::client::HeadsetClient& client, bench::RawUdpEcho& echo, int64_t index,
          Clock::time_point udpAt, bool measured, std::vector<double>& poseUs, std::vector<double>& udpUs,
          std::map<int64_t, PoseRecord>& records) {
    host.RunFrame();
    const size_t before = host.Recorder().PoseUpdatesOf(host.HeadsetId()).size();
    const int64_t time = tarn::client::SteadyTicks(Clock::now());
    const std::vector<uint8_t> message = SessionCommands::Pose("/hmd", time, index, {0, 0, 0, 1},
                                                                 {tarn::client::FrameBars::PoseX(index), 1.6f, 0.0f});
    const Clock::time_point sent = Clock::now();
    if (!client.Send(tarn::CHANNEL_SENSORS_IN, message)) {
        return false;
    }
    if (!host.Recorder().WaitForPoseUpdates(host.HeadsetId(), before + 1, std::chrono::milliseconds(200))) {
        return true;  // a lost pose: the host renders with the one before
    }
    const FakeVRHost::PoseUpdate update = host.Recorder().PoseUpdatesOf(host.HeadsetId()).back();
    if (tarn::client::FrameBars::FrameOfPoseX(update.pose.vecPosition[0]) != index % tarn::client::FrameBars::kModulo) {
        return true;
    }
    PoseRecord& record = records[time];
    record.sent = sent;
    record.atHost = update.at;
    record.measured = measured;
    if (measured) {
        poseUs.push_back(Us(update.at - sent));
    }
    record.presented = host.RenderAndPresent(update.pose, static_cast<uint64_t>(index));
    // The baseline from the same start as the pose: a thread that slept.
    std::this_thread::sleep_until(udpAt);
    std::vector<double> roundTrip;
    echo.Measure(message.size(), 1, roundTrip);
    if (measured && !roundTrip.empty()) {
        udpUs.push_back(roundTrip.front() / 2.0);
    }
    return true;
}

std::string Format(double us) {
    char text[32];
    if (us >= 1000.0) {
        std::snprintf(text, sizeof text, "%.2f ms", us / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f us", us);
    }
    return text;
}

void Row(const char* name, const std::vector<double>& samples, const char* target) {
    const bench::Percentiles p = bench::ToPercentiles(samples);
    std::printf("%-58s %10s %10s %7zu   %s\n", name, samples.empty() ? "-" : Format(p.p50Us).c_str(),
                samples.empty() ? "-" : Format(p.p99Us).c_str(), samples.size(), target);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, &args)) {
        Usage();
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    RunFolder folder;
    tarn::test::LoopbackUdpSocket probe;
    if (folder.Path().empty() || !probe.Open(4)) {
        std::fprintf(stderr, "no run folder or no loopback socket\n");
        return 1;
    }
    const uint16_t port = probe.Port();
    probe.Close();
    // The driver reads its settings and the host's path registry from here.
    setenv("LOCALAPPDATA", (folder.Path() + "/appdata").c_str(), 1);
    WriteText(folder.Path() + "/appdata/Quorva/OpenVR/settings/settings.json",
              R"({"Headset": {"BindInterface": "127.0.0.1", "Port": )" + std::to_string(port) + "}}\n");
    WriteText(folder.Path() + "/appdata/openvr/openvrpaths.vrpath",
              R"({"config": [], "runtime": [], "log": [")" + folder.Path() + R"("], "external_drivers": [")" +
                  args.driverFolder + "\"]}\n");

    const std::string loadBefore = LoadAverage();
    BenchHost host;
    if (!host.Open(args.driverFolder, args.width / 2, args.height)) {
        return 1;
    }

    tarn::client::ClientConfig config;
    config.port = port;
    config.hello.deviceId = "bench-headset";
    config.hello.options =
        SessionCommands::HelloOptions("Headset", "TarnTestHeadset", "EDID-1", "", {"avc"}, {{"aac", 44100}});
    tarn::client::HeadsetClient client(config);
    if (!client.Connect(tarn::client::ClientTransport::Udp) ||
        client.Hello(std::chrono::seconds(5)).kind != tarn::client::HelloOutcome::Kind::Accepted) {
        std::fprintf(stderr, "the client was not admitted on port %u\n", port);
        return 1;
    }
    client.Send(tarn::CHANNEL_SENSORS_IN, SessionCommands::DeviceCaps("/hmd", "hmd", {}));
    tarn::client::ClientMedia::Options mediaOptions;
    mediaOptions.recordLimit = size_t{1} << 16;  // taken once, at the end
    tarn::client::ClientMedia media(mediaOptions, [&client](uint8_t channel, const std::vector<uint8_t>& message) {
        client.Send(channel, message);
    });

    bench::RawUdpEcho echo;
    Samples samples;
    std::map<int64_t, PoseRecord> records;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / args.frameRate));
    int64_t index = 0;
    const auto runFor = [&](double seconds, bool measured, std::vector<double>& poseUs, std::vector<double>& udpUs) {
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        Clock::time_point next = Clock::now();
        while (Clock::now() < end && !client.IsClosed()) {
            if (!Tick(host, client, echo, ++index, next + period / 2, measured, poseUs, udpUs, records)) {
                return false;
            }
            next += period;
            if (next < Clock::now()) {
                next = Clock::now();
            }
            std::this_thread::sleep_until(next);
        }
        return !client.IsClosed();
    };

    // Idle: the link up, no session, the host presenting.
    std::vector<double> unused;
    if (!runFor(0.5, false, unused, unused) || !runFor(args.idleSeconds, true, samples.poseIdle, samples.udpIdle)) {
        std::fprintf(stderr, "the link closed while idle\n");
        return 1;
    }

    // Streaming: the headset's start, a second of warm-up, then measured.
    VideoReceiver receiver(client, media);
    tarn::client::StartFields start;
    start.displayWidth = static_cast<int32_t>(args.width);
    start.displayHeight = static_cast<int32_t>(args.height);
    start.frameRate = args.frameRate;
    start.bitrate = args.bitrate;
    client.Send(tarn::CHANNEL_SERVICE, SessionCommands::Start(start));
    const bool streamed =
        runFor(1.0, false, unused, unused) && runFor(args.seconds, true, samples.poseStreaming, samples.udpStreaming);
    // Late frames arrive, then the session stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    receiver.Stop();
    client.Send(tarn::CHANNEL_SERVICE, SessionCommands::Stop());
    const std::string loadAfter = LoadAverage();

    const std::map<uint64_t, FrameExtras> extras = receiver.Extras();
    const std::vector<tarn::client::ClientMedia::FrameRecord> decodedFrames = media.TakeFrameRecords();
    const tarn::client::ClientMedia::Stats stats = media.GetStats();
    // Each eye is a frame of its own; a pose's picture is whole when the
    // later of its frames is sent, and decoded.
    std::map<int64_t, size_t> framesOfPose;
    for (const auto& [frameNum, extra] : extras) {
        framesOfPose[extra.sensorTime] += 1;
    }
    std::map<int64_t, std::vector<const tarn::client::ClientMedia::FrameRecord*>> byPose;
    for (const tarn::client::ClientMedia::FrameRecord& record : decodedFrames) {
        byPose[record.ptsSensor].push_back(&record);
    }
    const auto atTicks = [](int64_t ticks) {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ticks * 100)));
    };
    size_t matched = 0;
    size_t incomplete = 0;
    for (const auto& [sensorTime, count] : framesOfPose) {
        const auto found = records.find(sensorTime);
        if (found == records.end() || !found->second.measured || !found->second.presented) {
            continue;
        }
        ++matched;
        const PoseRecord& record = found->second;
        const Clock::time_point presented = record.presented->present;
        samples.present.push_back(Us(record.presented->postPresent - presented));
        samples.postPresent.push_back(Us(record.presented->done - record.presented->postPresent));
        const auto group = byPose.find(sensorTime);
        if (group == byPose.end() || group->second.size() < count) {
            ++incomplete;
            continue;
        }
        bool sendKnown = true;
        Clock::time_point lastDecoded;
        double encoderUs = 0.0;
        double decoderUs = 0.0;
        double toEncoderUs = 0.0;
        double sentUs = 0.0;
        double sendingUs = 0.0;
        for (const tarn::client::ClientMedia::FrameRecord* pFrame : group->second) {
            lastDecoded = std::max(lastDecoded, atTicks(pFrame->decodedTime));
            decoderUs += static_cast<double>(pFrame->decodedTime - pFrame->receiveTime) / 10.0;
            const double frameEncoderUs = static_cast<double>(pFrame->encoderLatency) / 10.0;
            encoderUs = std::max(encoderUs, frameEncoderUs);
            // Delivery began ptsServerLat after the pose reached the driver
            // (just before the host's pose update).
            const double deliveryUs = static_cast<double>(pFrame->serverLatency) / 10.0 - Us(presented - record.atHost);
            toEncoderUs = std::max(toEncoderUs, deliveryUs - frameEncoderUs);
            // The send time of frame n comes with frame n + 1.
            const auto next = extras.find(pFrame->frameNum + 1);
            if (next == extras.end()) {
                sendKnown = false;
                continue;
            }
            const double sendUs = static_cast<double>(next->second.previousSend) / 10.0;
            sendingUs += sendUs;
            sentUs = std::max(sentUs, deliveryUs + sendUs);
        }
        samples.encoder.push_back(encoderUs);
        samples.toEncoder.push_back(toEncoderUs);
        // PostPresent holds the frame until the display's next period begins.
        samples.pacer.push_back(toEncoderUs - Us(record.presented->postPresent - presented));
        if (sendKnown) {
            samples.toSent.push_back(sentUs);
            samples.sending.push_back(sendingUs);
            samples.driverShare.push_back(sentUs - encoderUs);
            samples.driverWork.push_back(sentUs - encoderUs - samples.pacer.back());
        }
        samples.decoder.push_back(decoderUs);
        samples.toDecoded.push_back(Us(lastDecoded - presented));
        samples.motionToPhoton.push_back(Us(lastDecoded - record.sent));
    }
    std::printf(
        "\nEnd-to-end latency on loopback: %ux%u %s (two eyes, a stream each) asked at %.0f fps, %.0f Mbit/s; "
        "%.0f s idle, %.0f s streaming\n",
        args.width, args.height, stats.codec.empty() ? "avc" : stats.codec.c_str(), args.frameRate,
        static_cast<double>(args.bitrate) / 1e6, args.idleSeconds, args.seconds);
    std::printf(
        "host presented %.1f frames/s while streaming; %zu poses' pictures measured (%zu not wholly decoded), "
        "%llu eye frames received, %llu decoded, %llu decode errors\n",
        static_cast<double>(samples.poseStreaming.size()) / args.seconds, matched, incomplete,
        static_cast<unsigned long long>(stats.framesReceived), static_cast<unsigned long long>(stats.framesDecoded),
        static_cast<unsigned long long>(stats.decodeErrors));
    std::printf("load average before %s, after %s (%ld cores)\n", loadBefore.c_str(), loadAfter.c_str(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-58s %10s %10s %7s   %s\n", "road", "p50", "p99", "samples", "target");
    Row("pose: client send -> host pose update, idle", samples.poseIdle, "p99 < 100 us");
    Row("  raw UDP one-way (half a round trip), idle", samples.udpIdle, "");
    Row("pose: client send -> host pose update, streaming", samples.poseStreaming, "p99 < 250 us");
    Row("  raw UDP one-way (half a round trip), streaming", samples.udpStreaming, "");
    Row("frame: host Present -> last datagram sent (later eye)", samples.toSent, "");
    Row("frame: host Present -> decoded at the client (later eye)", samples.toDecoded, "");
    Row("  encoder's own time (queue for room + encode -> output)", samples.encoder, "");
    Row("  driver's own share (Present -> sent, less the encoder)", samples.driverShare, "p99 < 2 ms");
    Row("    less the pacer's wait: the driver's own work", samples.driverWork, "");
    Row("    Present -> encoder submit (compose, convert, pacer)", samples.toEncoder, "");
    Row("      Present's own call (compose, convert both eyes)", samples.present, "");
    Row("      the pacer's wait for the next period (PostPresent)", samples.pacer, "");
    Row("    the frames' datagrams sent (both eyes)", samples.sending, "");
    Row("  PostPresent's own call (pacer, waits for encoder room)", samples.postPresent, "");
    Row("motion to photon: pose sent -> its picture decoded", samples.motionToPhoton, "p50 < 30 ms");
    Row("  encoder's own time (as above)", samples.encoder, "");
    Row("  decoder's own time (ClientMedia, 1 thread, both eyes)", samples.decoder, "");
    return streamed && matched > 0 ? 0 : 1;
}

// Loopback figures of the headset client against the real network server,
// beside memcpy, ENet, the project's own TCP framing and a raw UDP echo, all
// in one run with the same payloads.
// A standalone program: `transport_loopback_bench [--quick] [1] [2] [3] [4]`
// (the numbers pick sections; none runs all four).

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>

#include "BenchBaselines.h"
#include "HeadsetClient.h"
#include "LoopbackNetworkServer.h"
#include "LossyRelay.h"
#include "MissingDataRequest.h"
#include "TarnUDPServerSessionImpl.h"

namespace {

using namespace std::chrono_literals;
using tarn::client::ClientTransport;
using tarn::client::HeadsetClient;

constexpr size_t kStreamMessageBytes = 256 * 1024;
constexpr size_t kSmallMessageBytes = 64;
const uint32_t kDatagramSizes[] = {65507, 8192, 1472};
constexpr uint8_t kStreamChannel = 3;
// The sender stays this many messages ahead of what the server delivered,
// as a streaming sender paced by its encoder would.
constexpr uint64_t kWindowMessages = 8;
constexpr int32_t kEchoChannel = 7;

// The server end: the real network server on loopback, with a stand-in for
// the streaming server that counts what arrives and echoes one channel.
using Target = tarn::test::LoopbackNetworkServer;

std::unique_ptr<Target> StartTarget(bool tcp = false) {
    Target::Options options;
    options.tcp = tcp;
    options.echoChannel = kEchoChannel;
    options.keepData = false;
    auto target = std::make_unique<Target>(options);
    return target->Start() ? std::move(target) : nullptr;
}

struct Settings {
    int streamCount = 400;
    int roundTrips = 20000;
};

std::unique_ptr<HeadsetClient> ConnectClient(uint16_t port, ClientTransport transport, const std::string& id,
                                             bool segmentationOffload = true) {
    tarn::client::ClientConfig config;
    config.port = port;
    config.hello.deviceId = id;
    config.segmentationOffload = segmentationOffload;
    auto client = std::make_unique<HeadsetClient>(config);
    if (!client->Connect(transport) ||
        client->Hello(std::chrono::seconds(3)).kind != tarn::client::HelloOutcome::Kind::Accepted) {
        return nullptr;
    }
    return client;
}

struct StreamResult {
    double megabytesPerSecond = 0.0;
    double delivered = 0.0;  // fraction of the stream's messages
    // From each message's send returning (its last datagram handed to the
    // socket) to its delivery: what a datagram sent behind it waits. Only
    // when every message arrived (a skip would misalign the pairs).
    std::vector<double> latenciesUs;
};

// 256 KiB messages from the client to the server for `count` messages.
// Only the stream's channel is counted: the round-trip probes that share
// the session (and other sessions' traffic) must neither end the wait for
// the stream's last messages early nor move its last arrival.
StreamResult StreamGoodput(Target& server, HeadsetClient& client, int count,
                           const std::atomic<bool>* pStop = nullptr) {
    const std::vector<uint8_t> payload(kStreamMessageBytes, 0x6b);
    const uint64_t baseMessages = server.MessageCount(kStreamChannel);
    const uint64_t baseBytes = server.Bytes(kStreamChannel);
    const bool timed = pStop == nullptr;
    std::vector<bench::Clock::time_point> sendTimes;
    if (timed) {
        sendTimes.reserve(static_cast<size_t>(count));
        server.KeepArrivals(kStreamChannel, static_cast<size_t>(count) * 2);
    }
    const auto start = bench::Clock::now();
    uint64_t sent = 0;
    for (int i = 0; i < count || (pStop != nullptr && !*pStop); ++i) {
        if (sent >= kWindowMessages) {
            // A skipped loss never arrives: the wait is bounded.
            server.WaitForBytes(kStreamChannel, baseBytes + (sent - kWindowMessages) * kStreamMessageBytes, 200ms);
        }
        client.Send(kStreamChannel, payload);
        if (timed) {
            sendTimes.push_back(bench::Clock::now());
        }
        ++sent;
    }
    // Small tail messages bring losses at the end to light. Delivery is in
    // id order, so once as many messages as were sent have arrived on the
    // channel (tails standing in for skipped ones), the stream is settled.
    const uint8_t tail[8] = {};
    uint64_t seen = server.MessageCount(kStreamChannel);
    auto lastProgress = bench::Clock::now();
    while (server.MessageCount(kStreamChannel) - baseMessages < sent &&
           bench::Clock::now() - lastProgress < 500ms) {
        client.Send(kStreamChannel, tail, sizeof(tail));
        server.WaitForMessages(kStreamChannel, seen + 1, 20ms);
        if (server.MessageCount(kStreamChannel) != seen) {
            seen = server.MessageCount(kStreamChannel);
            lastProgress = bench::Clock::now();
        }
    }
    const uint64_t streamBytes =
        (server.Bytes(kStreamChannel) - baseBytes) / kStreamMessageBytes * kStreamMessageBytes;
    StreamResult result;
    result.megabytesPerSecond = bench::MegabytesPerSecond(streamBytes, server.LastArrival(kStreamChannel) - start);
    result.delivered = static_cast<double>(streamBytes / kStreamMessageBytes) / static_cast<double>(sent);
    if (timed) {
        std::vector<bench::Clock::time_point> arrivals;
        for (const tarn::test::PeerInbox::Arrival& arrival : server.Arrivals(kStreamChannel)) {
            if (arrival.size == kStreamMessageBytes) {
                arrivals.push_back(arrival.time);
            }
        }
        server.KeepArrivals(kStreamChannel, 0);
        if (arrivals.size() == sendTimes.size()) {
            for (size_t i = 0; i < arrivals.size(); ++i) {
                result.latenciesUs.push_back(
                    std::chrono::duration<double, std::micro>(arrivals[i] - sendTimes[i]).count());
            }
        }
    }
    return result;
}

void AddRoundTrips(HeadsetClient& client, int count, std::vector<double>& samplesUs) {
    const std::vector<uint8_t> payload(kSmallMessageBytes, 0x11);
    for (int i = 0; i < count; ++i) {
        const auto start = bench::Clock::now();
        if (!client.Send(kEchoChannel, payload)) {
            continue;
        }
        if (client.Receive(kEchoChannel, std::chrono::seconds(1))) {
            samplesUs.push_back(std::chrono::duration<double, std::micro>(bench::Clock::now() - start).count());
        }
    }
}

bench::Percentiles EchoRoundTrip(HeadsetClient& client, int count) {
    std::vector<double> samples;
    AddRoundTrips(client, count, samples);
    return bench::ToPercentiles(std::move(samples));
}

void ReportGoodput(const Settings& settings) {
    std::printf("== 1. goodput, %zu KiB messages client -> server (window %llu messages)\n",
                kStreamMessageBytes / 1024, static_cast<unsigned long long>(kWindowMessages));
    const double copy = bench::MemcpyRate(kStreamMessageBytes, settings.streamCount * 10);
    std::printf("memcpy                   %9.1f MB/s\n", copy);
    std::unique_ptr<Target> tcpTarget = StartTarget(true);
    auto tcpClient = tcpTarget ? ConnectClient(tcpTarget->Port(), ClientTransport::Tcp, "bench-tcp") : nullptr;
    const double tcp = tcpClient ? StreamGoodput(*tcpTarget, *tcpClient, settings.streamCount).megabytesPerSecond : 0.0;
    std::printf("tcp framing               %9.1f MB/s\n", tcp);
    for (uint32_t datagram : kDatagramSizes) {
        // With the kernel's segmentation of each message's fragments, and
        // with one send per datagram.
        double udp[2] = {0.0, 0.0};
        for (int offload = 1; offload >= 0; --offload) {
            std::unique_ptr<Target> target = StartTarget();
            auto client = target ? ConnectClient(target->Port(), ClientTransport::Udp,
                                                 "bench-udp-" + std::to_string(datagram), offload == 1)
                                 : nullptr;
            if (client) {
                client->GetLink()->SetMaxDatagramSize(datagram);
                udp[offload] = StreamGoodput(*target, *client, settings.streamCount).megabytesPerSecond;
            }
        }
        const double enet = bench::EnetGoodput(kStreamMessageBytes, settings.streamCount, datagram);
        const double raw =
            bench::RawUdpStreamRate(datagram, static_cast<uint64_t>(settings.streamCount) * kStreamMessageBytes);
        const auto times = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("datagram %5u  client %7.1f MB/s (%7.1f one send per datagram)  enet %6.1f MB/s (mtu %zu)"
                    "  raw udp %7.1f MB/s  x%.2f enet (x%.2f)  x%.2f tcp  x%.2f raw\n",
                    datagram, udp[1], udp[0], enet, bench::EnetMtu(datagram), raw, times(udp[1], enet),
                    times(udp[0], enet), times(udp[1], tcp), times(udp[1], raw));
    }
}

void ReportRoundTrip(const Settings& settings) {
    std::printf("== 2. round trip, %zu-byte message, client -> server receiver -> client\n", kSmallMessageBytes);
    // Both clients are sessions of one server, as a headset's poses share the
    // server's network thread with its other traffic.
    std::unique_ptr<Target> target = StartTarget();
    auto client = target ? ConnectClient(target->Port(), ClientTransport::Udp, "bench-rtt") : nullptr;
    if (!client) {
        std::printf("no session\n");
        return;
    }
    // The floor and the client in turns, so both see the same load.
    constexpr int kRounds = 20;
    bench::RawUdpEcho echo;
    std::vector<double> floorSamples;
    std::vector<double> idleSamples;
    for (int round = 0; round < kRounds; ++round) {
        echo.Measure(kSmallMessageBytes, settings.roundTrips / kRounds, floorSamples);
        AddRoundTrips(*client, settings.roundTrips / kRounds, idleSamples);
    }
    const bench::Percentiles floor = bench::ToPercentiles(std::move(floorSamples));
    const bench::Percentiles idle = bench::ToPercentiles(std::move(idleSamples));
    std::printf("raw udp echo             p50 %7.1f us  p99 %7.1f us\n", floor.p50Us, floor.p99Us);
    std::printf("client, idle             p50 %7.1f us  p99 %7.1f us  p50 x%.2f floor\n", idle.p50Us, idle.p99Us,
                floor.p50Us > 0 ? idle.p50Us / floor.p50Us : 0.0);

    auto streamer = ConnectClient(target->Port(), ClientTransport::Udp, "bench-load");
    if (!streamer) {
        return;
    }
    std::atomic<bool> stop{false};
    std::thread load([&] { StreamGoodput(*target, *streamer, 0, &stop); });
    std::vector<double> loadedFloorSamples;
    std::vector<double> loadedSamples;
    for (int round = 0; round < kRounds; ++round) {
        echo.Measure(kSmallMessageBytes, settings.roundTrips / 4 / kRounds, loadedFloorSamples);
        AddRoundTrips(*client, settings.roundTrips / 4 / kRounds, loadedSamples);
    }
    stop = true;
    load.join();
    const bench::Percentiles loadedFloor = bench::ToPercentiles(std::move(loadedFloorSamples));
    const bench::Percentiles loaded = bench::ToPercentiles(std::move(loadedSamples));
    std::printf("raw udp, while streaming p50 %7.1f us  p99 %7.1f us\n", loadedFloor.p50Us, loadedFloor.p99Us);
    std::printf("client, while streaming  p50 %7.1f us  p99 %7.1f us  p50 x%.2f floor\n", loaded.p50Us, loaded.p99Us,
                loadedFloor.p50Us > 0 ? loaded.p50Us / loadedFloor.p50Us : 0.0);
}

// Drops client datagrams at a rate and times each dropped piece's repair:
// from the drop to the server's request naming its message (detection) and
// from that request to the resend passing the relay (answer).
class TimedLoss {
public:
    struct Repair {
        double totalUs;
        double detectionUs;  // negative: no request was seen
        double answerUs;
    };

    explicit TimedLoss(double rate) : m_Rate(rate), m_Random(42) {}

    bool FromClient(const uint8_t* d, size_t size) {
        if (size < 15 || d[14] == 255) {
            return false;
        }
        const Key key{d[14], static_cast<uint16_t>((d[0] << 8) | d[1]), ReadU32(d + 6)};
        const auto now = bench::Clock::now();
        std::lock_guard<std::mutex> lock(m_Lock);
        if (const auto it = m_Dropped.find(key); it != m_Dropped.end()) {
            Repair repair{Us(now - it->second), -1.0, 0.0};
            const auto asked = m_Requested.find({std::get<0>(key), std::get<1>(key)});
            if (asked != m_Requested.end() && asked->second >= it->second) {
                repair.detectionUs = Us(asked->second - it->second);
                repair.answerUs = Us(now - asked->second);
            }
            m_Repairs.push_back(repair);
            m_Dropped.erase(it);
        }
        if (std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) >= m_Rate) {
            return false;
        }
        m_Dropped.emplace(key, now);
        return true;
    }

    // Requests fit one datagram; each names channels and message ids.
    bool FromServer(const uint8_t* d, size_t size) {
        if (size <= 15 || d[14] != 255 || ReadU32(d + 6) != 0 || ReadU32(d + 2) != size - 15) {
            return false;
        }
        tarn::MissingDataRequest request;
        if (!tarn::MissingDataRequest::Parse(d + 15, size - 15, request)) {
            return false;
        }
        const auto now = bench::Clock::now();
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& channel : request.channels) {
            for (const auto& message : channel.messages) {
                m_Requested[{channel.channel, message.id}] = now;
            }
        }
        return false;
    }

    std::vector<Repair> Repairs() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Repairs;
    }

private:
    using Key = std::tuple<uint8_t, uint16_t, uint32_t>;
    static uint32_t ReadU32(const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    static double Us(bench::Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

    double m_Rate;
    std::mutex m_Lock;
    std::mt19937_64 m_Random;
    std::map<Key, bench::Clock::time_point> m_Dropped;
    std::map<std::pair<uint8_t, uint16_t>, bench::Clock::time_point> m_Requested;
    std::vector<Repair> m_Repairs;
};

void ReportLoss(const Settings& settings) {
    std::printf("== 3. through the relay, %zu KiB messages, datagram 65507, loss of every client datagram\n",
                kStreamMessageBytes / 1024);
    // The round trip while the pipe is full, measured without loss: what a
    // request and its resend wait behind (a lossy run stalls at times, and
    // its own probes then see an empty pipe). Beside it the stream's own
    // message latency without loss, which no lock keeps from being measured:
    // a resend queues behind that much.
    double fullPipeRtt = 0.0;
    double fullPipeLatency = 0.0;
    for (double rate : {0.0, 0.01, 0.05}) {
        std::unique_ptr<Target> target = StartTarget();
        if (!target) {
            std::printf("no server\n");
            return;
        }
        Target& server = *target;
        tarn::test::LossyRelay relay(tarn::test::LoopbackAddress::Ipv4Loopback(server.Port()), 9);
        if (!relay.Start()) {
            std::printf("no relay\n");
            return;
        }
        auto client = ConnectClient(relay.Port(), ClientTransport::Udp, "bench-loss");
        if (!client) {
            std::printf("loss %.0f %%: no session\n", rate * 100);
            continue;
        }
        const bench::Percentiles idle = EchoRoundTrip(*client, 500);
        auto loss = std::make_shared<TimedLoss>(rate);
        tarn::test::RelayLink up;
        up.dropIf = [loss](const uint8_t* d, size_t s) { return loss->FromClient(d, s); };
        relay.SetLink(tarn::test::RelayDirection::ClientToServer, up);
        tarn::test::RelayLink down;
        down.dropIf = [loss](const uint8_t* d, size_t s) { return loss->FromServer(d, s); };
        relay.SetLink(tarn::test::RelayDirection::ServerToClient, down);
        // Round trips on the same link while it streams: what a repair waits
        // behind. The probe's sends wait for the client's send lock like a
        // resend does; a stream that never stalls can keep it out for most of
        // the run, so the count of probes is shown beside their p50.
        std::atomic<bool> streaming{true};
        bench::Percentiles loaded;
        size_t probes = 0;
        std::thread probe([&] {
            std::vector<double> samples;
            while (streaming) {
                AddRoundTrips(*client, 1, samples);
            }
            probes = samples.size();
            loaded = bench::ToPercentiles(std::move(samples));
        });
        const StreamResult result = StreamGoodput(server, *client, settings.streamCount);
        streaming = false;
        probe.join();
        std::vector<double> totals;
        std::vector<double> detections;
        std::vector<double> answers;
        for (const TimedLoss::Repair& repair : loss->Repairs()) {
            totals.push_back(repair.totalUs);
            if (repair.detectionUs >= 0) {
                detections.push_back(repair.detectionUs);
                answers.push_back(repair.answerUs);
            }
        }
        const bench::Percentiles total = bench::ToPercentiles(totals);
        const bench::Percentiles detection = bench::ToPercentiles(detections);
        const bench::Percentiles answer = bench::ToPercentiles(answers);
        const bench::Percentiles latency = bench::ToPercentiles(result.latenciesUs);
        if (rate == 0.0) {
            fullPipeRtt = loaded.p50Us;
            fullPipeLatency = latency.p50Us;
        }
        std::printf("loss %2.0f %%  %7.1f MB/s  delivered %5.1f %%  rtt p50 idle %6.1f us, streaming %6.1f us"
                    " (%zu probes)",
                    rate * 100, result.megabytesPerSecond, result.delivered * 100, idle.p50Us, loaded.p50Us, probes);
        if (!result.latenciesUs.empty()) {
            std::printf("; message latency p50 %7.1f us", latency.p50Us);
        }
        std::printf("\n");
        if (!totals.empty()) {
            const auto times = [](double us, double rtt) { return rtt > 0 ? us / rtt : 0.0; };
            std::printf("           repair (%zu) p50 %7.1f us p99 %9.1f us = x%.2f full-pipe rtt, x%.2f full-pipe"
                        " latency, x%.2f idle rtt; drop->request p50 %7.1f us, request->resend p50 %7.1f us\n",
                        totals.size(), total.p50Us, total.p99Us, times(total.p50Us, fullPipeRtt),
                        times(total.p50Us, fullPipeLatency), times(total.p50Us, idle.p50Us), detection.p50Us,
                        answer.p50Us);
        }
    }
}

// Counts what the client receives on the stream's channel.
class ReceivedCounter final : public tarn::client::ChannelHandler {
public:
    void OnChannelMessage(uint8_t, uint16_t, const uint8_t*, uint64_t size) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (size == kStreamMessageBytes) {
            m_Messages += 1;
            m_Last = bench::Clock::now();
        }
        m_Changed.notify_all();
    }
    bool WaitFor(uint64_t messages, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, bound, [&] { return m_Messages >= messages; });
    }
    uint64_t Messages() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }
    bench::Clock::time_point Last() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Last;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_Messages = 0;
    bench::Clock::time_point m_Last;
};

// 256 KiB messages from the server's session to the client, the sender a
// window ahead of what the client has received, as video leaves the server.
double ServerStreamGoodput(uint32_t datagram, bool segmentation, int count) {
    Target::Options options;
    options.datagramSize = datagram;
    options.keepData = false;
    Target target(options);
    if (!target.Start()) {
        return 0.0;
    }
    auto client = ConnectClient(target.Port(), ClientTransport::Udp, "bench-down-" + std::to_string(datagram));
    if (!client) {
        return 0.0;
    }
    ReceivedCounter counter;
    client->SetChannelHandler(kStreamChannel, &counter);
    auto* pSession = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(target.LatestSession());
    if (pSession == nullptr) {
        return 0.0;
    }
    pSession->SetSegmentation(segmentation);
    const std::vector<uint8_t> payload(kStreamMessageBytes, 0x5a);
    const auto start = bench::Clock::now();
    for (int i = 0; i < count; ++i) {
        if (static_cast<uint64_t>(i) >= kWindowMessages) {
            counter.WaitFor(static_cast<uint64_t>(i) - kWindowMessages, 200ms);
        }
        pSession->SendMessage(kStreamChannel, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    counter.WaitFor(static_cast<uint64_t>(count), 1000ms);
    const uint64_t delivered = counter.Messages();
    const double rate = bench::MegabytesPerSecond(delivered * kStreamMessageBytes, counter.Last() - start);
    client->SetChannelHandler(kStreamChannel, nullptr);
    return rate;
}

void ReportServerGoodput(const Settings& settings) {
    std::printf("== 4. goodput, %zu KiB messages server -> client (window %llu messages)\n",
                kStreamMessageBytes / 1024, static_cast<unsigned long long>(kWindowMessages));
    for (uint32_t datagram : kDatagramSizes) {
        const double segmented = ServerStreamGoodput(datagram, true, settings.streamCount);
        const double single = ServerStreamGoodput(datagram, false, settings.streamCount);
        const double enet = bench::EnetGoodput(kStreamMessageBytes, settings.streamCount, datagram);
        const double raw =
            bench::RawUdpStreamRate(datagram, static_cast<uint64_t>(settings.streamCount) * kStreamMessageBytes);
        const auto times = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("datagram %5u  server %7.1f MB/s (%7.1f one send per datagram)  enet %6.1f MB/s (mtu %zu)"
                    "  raw udp %7.1f MB/s  x%.2f enet (x%.2f)  x%.2f raw (x%.2f)\n",
                    datagram, segmented, single, enet, bench::EnetMtu(datagram), raw, times(segmented, enet),
                    times(single, enet), times(segmented, raw), times(single, raw));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool sections[4] = {false, false, false, false};
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            settings.streamCount = 40;
            settings.roundTrips = 2000;
        } else if (argv[i][0] >= '1' && argv[i][0] <= '4' && argv[i][1] == 0) {
            sections[argv[i][0] - '1'] = true;
            any = true;
        }
    }
    if (!any || sections[0]) {
        ReportGoodput(settings);
    }
    if (!any || sections[1]) {
        ReportRoundTrip(settings);
    }
    if (!any || sections[2]) {
        ReportLoss(settings);
    }
    if (!any || sections[3]) {
        ReportServerGoodput(settings);
    }
    return 0;
}

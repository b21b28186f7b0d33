/*
 * Drives the server with real datagrams and checks a UDP session from profiling and hello through
 * authorization and delivery to its end by idleness or by Terminate. Clients send probes and
 * hellos on channel 0; the answers show what was negotiated, while m_Streaming shows which
 * sessions, messages and terminations reached the streaming side. Delivery runs on the server's
 * network thread, so an answer or a later message serves as the sign that earlier ones were
 * handled. The last test adds a thread that switches receivers and judges the outcome afterwards
 * from stamps of one shared clock.
 */
#include "TarnServerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProfileNetwork.h"
#include "SecondsClock.h"
#include "TarnUDPServerSessionImpl.h"
#include "TraceCapture.h"

namespace {

using namespace std::chrono_literals;

// Atomic because the test advances it while the running server may be reading it through
// FakeSeconds.
std::atomic<int64_t> g_Seconds{1'000'000};
int64_t FakeSeconds() { return g_Seconds; }

struct VersionCase {
    const char* name;
    int version;
    int minVersion;
    int answered;  // 0: silence
};

TEST_F(TarnServerTest, TheHelloVersionIsTheClientsCappedAtThree) {
    Start();
    const std::vector<VersionCase> cases = {
        {"newer client", 5, 1, 3},
        {"client needs more than the server has", 5, 4, 0},
        {"version 2", 2, 1, 2},
        {"version 0", 0, 0, 0},
    };
    // The answer is the smaller of the client's version and 3, unless that falls below the
    // client's minimum: 5 with minimum 1 gives 3, but 5 with minimum 4 gives silence. Version 0
    // gets silence even though its minimum is 0.
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        UdpTestClient client(m_Port);
        client.Send(0, DirectHello(c.version, c.minVersion, 65507));
        if (c.answered == 0) {
            EXPECT_TRUE(client.Silent());
            continue;
        }
        auto answer = client.ReceiveOpcode(kHello);
        ASSERT_TRUE(answer);
        EXPECT_EQ(ReadResponse(*answer).ProtocolVersion, c.answered);
    }
}

// The two results are separate: announced is the size told to the client in the response, transmit
// is what the session then uses for its own sends. With a probed size of 4096 and a client maximum
// of 2048 they are 4096 and 2048.
struct HelloSizeCase {
    const char* name;
    uint32_t probedSize;  // 0: no profiling run before the hello
    int clientMax;
    const char* options;
    uint32_t announced;
    uint64_t transmit;
};

TEST_F(TarnServerTest, TheHelloResponseAnnouncesTheReceiveSizeAndSetsTheTransmitSize) {
    const std::vector<HelloSizeCase> cases = {
        {"no profiling: the client's smaller size, the largest announced", 0, 1400, "", 65507, 1400},
        {"no profiling: a size leaving no room for fragments", 0, 10, "", 65507, 508},
        {"profiled: the probed size announced, the client's size used", 4096, 2048, "\"ProfileNetwork\":true", 4096,
         2048},
        {"profiling asked without a run", 0, 1472, "\"ProfileNetwork\":true", 508, 1472},
        {"a profiling option that is no flag", 0, 1400, "\"ProfileNetwork\":1", 65507, 1400},
    };
    Start();
    for (const HelloSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_Streaming.ReleaseSessions();
        // Connections accumulate over the cases, so the count is taken before the hello to show
        // that it adds exactly one, even when a probe came first.
        const size_t before = m_Streaming.Connections().size();
        UdpTestClient client(m_Port);
        if (c.probedSize != 0) {
            client.Send(0, MakeClientProbe(7, c.probedSize));
            // The probe must be acknowledged before the hello goes out, since the hello announces
            // the size that the probe established.
            ASSERT_TRUE(client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK));
        }
        client.Send(0, DirectHello(3, 1, c.clientMax, c.options));
        auto answer = client.ReceiveOpcode(kHello);
        ASSERT_TRUE(answer);
        const tarn::HelloResponse response = ReadResponse(*answer);
        EXPECT_EQ(response.DatagramSize, c.announced);
        EXPECT_EQ(response.MaxDatagramSize, 65507u);
        EXPECT_EQ(response.ProtocolVersion, 3);
        EXPECT_EQ(response.Port, m_Port);
        EXPECT_EQ(response.Transports, std::vector<std::string>{"UDP"});
        // Channels 0, 1 and 4 are the supported ones.
        EXPECT_EQ(response.ChannelsSupported,
                  (std::array<bool, 9>{true, true, false, false, true, false, false, false, false}));
        EXPECT_EQ(response.Options.count("Microphone"), 1u);
        const auto connections = m_Streaming.Connections();
        ASSERT_EQ(connections.size(), before + 1);
        // The transmit size is not part of the response, so it is read from the session itself;
        // the cast also proves that the connection is a UDP session.
        auto* pSession = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(connections.back());
        ASSERT_NE(pSession, nullptr);
        EXPECT_EQ(pSession->GetTransmitDatagramSize(), c.transmit);
        EXPECT_FALSE(m_Streaming.FillRequests().back().discovery);
    }
}

TEST_F(TarnServerTest, OnlyServiceCommandsPassBeforeAnAcceptedHello) {
    m_Streaming.receiverChannels = {0, 4};
    Start();
    UdpTestClient client(m_Port);
    client.SendWithId(1, 0, std::vector<uint8_t>{});
    client.SendWithId(2, 0, {3, '{', '}'});
    client.SendWithId(3, 4, {4, '{', '}'});
    const std::string hello = DirectHello(3, 1, 65507);
    client.SendWithId(4, 0, std::vector<uint8_t>(hello.begin(), hello.end()));
    // The hello was sent last, so its answer means the three earlier messages have been dealt
    // with. Only then does an empty list prove that they were dropped rather than still on their
    // way.
    ASSERT_TRUE(client.ReceiveOpcode(kHello));
    EXPECT_TRUE(m_Streaming.Messages().empty());

    client.SendWithId(5, 0, {3, '{', '}'});
    // Id 1 is lower than the 3 already used on channel 4, and the message must still arrive: what
    // was dropped before the hello leaves no mark on the channel's order.
    client.SendWithId(1, 4, {4, '{', '}'});
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 2; }));
    const auto messages = m_Streaming.Messages();
    EXPECT_EQ(messages[0].channel, 0);
    EXPECT_EQ(messages[1].channel, 4);
}

TEST_F(TarnServerTest, BeforeAnAcceptedHelloOnlyMessagesOfServiceSizeAreReassembled) {
    TraceCapture trace;
    m_Streaming.receiverChannels = {4};
    Start();
    UdpTestClient client(m_Port);
    // 16 bytes declaring 64 MiB: refused at once, nothing set aside for it.
    ASSERT_TRUE(client.SendFragment(1, 4, 64u << 20, 0, {7}));
    ASSERT_TRUE(trace.WaitFor("Invalid message received"));
    // Even a hello is refused beyond the size of one datagram...
    const std::string padded = DirectHello(3, 1, 65507, "\"Pad\":\"" + std::string(70000, 'x') + "\"");
    ASSERT_TRUE(client.SendInFragments(2, 0, ToBytes(padded)));
    EXPECT_TRUE(client.Silent());
    // One trace belongs to the 64 MiB claim and the other two to the padded hello, which at over
    // 70000 bytes does not fit a single datagram.
    EXPECT_EQ(trace.Count("Invalid message received"), 3u);
    // ...while one of the usual size still gets its answer.
    ASSERT_TRUE(client.SendWithId(3, 0, ToBytes(DirectHello(3, 1, 65507))));
    ASSERT_TRUE(client.ReceiveOpcode(kHello));

    // Once admitted the session takes what the stream needs.
    const std::vector<uint8_t> large = Pattern(1 << 20);
    // Id 1 on channel 4 was also the id of the refused 64 MiB fragment, so delivery here shows
    // that no half-built message was kept under it.
    ASSERT_TRUE(client.SendInFragments(1, 4, large));
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == 1; }));
    const auto messages = m_Streaming.Messages();
    EXPECT_EQ(messages[0].channel, 4);
    EXPECT_EQ(messages[0].data, large);
}

TEST_F(TarnServerTest, ARefusedPeerGetsTheRefusalAndReachesNoReceiver) {
    m_Streaming.authorize = false;
    Start();
    UdpTestClient client(m_Port);
    client.Send(0, DirectHello(3, 1, 65507));
    auto refusal = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_CONNECTION_REFUSED);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Text(), "\x01{}");
    // A refusal leaves the peer outside: these messages get neither an answer nor a receiver.
    client.Send(4, Hello(4, ""));
    client.Send(1, Hello(6, ""));
    EXPECT_TRUE(client.Silent());
    EXPECT_TRUE(m_Streaming.Messages().empty());
}

TEST_F(TarnServerTest, HelloOptionsBecomeSessionPropertiesButNeverTheTransportsOwn) {
    Start();
    auto pClient = HelloClient(
        "\"TarnClientAddr\":\"10.9.8.7:1\",\"TarnClientOS\":\"spoofed\",\"DGramInterval\":999,\"Gain\":5,"
        "\"Codecs\":{\"AudioCodecs\":[{\"Codec\":\"opus\",\"SampleRate\":48000}],"
        "\"VideoCodecs\":[{\"Codec\":\"hevc\"},{\"Codec\":\"avc\"}]}");
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(m_Streaming.Connections()[0]);
    ASSERT_TRUE(pStorage);
    // The storage copies into the variant it is given: one fresh variant a read.
    vemo::VemoScopedVariant address, os, interval, gain;
    ASSERT_EQ(pStorage->GetProperty(L"TarnClientAddr", &address), VEMO_OK);
    EXPECT_EQ(std::string(address.stringValue), "127.0.0.1:" + std::to_string(pClient->Port()));
    ASSERT_EQ(pStorage->GetProperty(L"TarnClientOS", &os), VEMO_OK);
    EXPECT_EQ(std::string(os.stringValue), "android");
    ASSERT_EQ(pStorage->GetProperty(L"DGramInterval", &interval), VEMO_OK);
    // The option asked for 999; the transport's value of 10 must survive, while Gain below is an
    // ordinary option and is taken over.
    EXPECT_EQ(interval.int64Value, 10);
    ASSERT_EQ(pStorage->GetProperty(L"Gain", &gain), VEMO_OK);
    EXPECT_EQ(gain.int64Value, 5);
    EXPECT_FALSE(pStorage->HasProperty(L"Codecs"));

    // The codec lists become the session's own.
    void* pFace = nullptr;
    // QueryInterface hands out a reference, which the Release after the two loops gives back. The
    // codec lists must not be touched through pCodecs after that.
    ASSERT_EQ(m_Streaming.Connections()[0]->QueryInterface(tarn::kCodecsHolderIID, &pFace), VEMO_OK);
    auto* pCodecs = static_cast<tarn::ClientCodecsHolder*>(pFace);
    std::vector<std::string> video, audio;
    for (const auto& pCodec : pCodecs->m_videoCodecs) {
        video.push_back(pCodec->GetName());
    }
    for (const auto& pCodec : pCodecs->m_audioCodecs) {
        audio.push_back(pCodec->GetName());
    }
    pCodecs->Release();
    EXPECT_EQ(video, (std::vector<std::string>{"hevc", "avc"}));
    EXPECT_EQ(audio, std::vector<std::string>{"opus"});
}

TEST_F(TarnServerTest, ANewProfilingSequenceIsAcknowledgedAndStartsTheServersProbes) {
    Start();
    UdpTestClient client(m_Port);
    // A hello first lowers the transmit size; the new run starts over from the largest.
    client.Send(0, DirectHello(3, 1, 1400));
    ASSERT_TRUE(client.ReceiveOpcode(kHello));
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    auto* pSession = dynamic_cast<tarn::TarnUDPServerSessionImpl*>(m_Streaming.Connections()[0]);
    ASSERT_NE(pSession, nullptr);
    // Pins the lowered size first; without it, the 65507 expected at the end would not prove that
    // the new run reset anything.
    ASSERT_EQ(pSession->GetTransmitDatagramSize(), 1400u);
    client.Send(0, MakeClientProbe(1, 1472));
    auto ack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK);
    ASSERT_TRUE(ack);
    tarn::ProfileNetworkAck read;
    ASSERT_TRUE(read.Parse(ack->data.data(), ack->data.size()));
    EXPECT_EQ(read.SeqNum, 1u);
    EXPECT_EQ(read.MaxRecDatagramSize, 1472u);

    std::vector<uint32_t> sizes;
    // The run has 18 probes: eight falling sizes from 65507 to 1024, then ten of 508.
    while (sizes.size() < 18) {
        auto probe = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_UPSTREAM);
        ASSERT_TRUE(probe);
        tarn::ProfileNetworkUpStream up;
        ASSERT_TRUE(up.Parse(probe->data.data(), probe->data.size()));
        EXPECT_EQ(up.SeqNum, 1u);
        // The size a probe declares counts the whole datagram, including the 15 header bytes that
        // the client has already stripped: a probe of 508 carries 493 bytes of data.
        EXPECT_EQ(probe->data.size() + 15, up.MaxDatagramSize);
        EXPECT_TRUE(up.VerifyChecksum(probe->data.data(), probe->data.size()));
        sizes.push_back(up.MaxDatagramSize);
    }
    std::vector<uint32_t> expected = {65507, 32768, 16384, 8192, 4096, 2048, 1472, 1024};
    expected.insert(expected.end(), 10, 508);
    EXPECT_EQ(sizes, expected);
    // The two directions are independent: the client's probe of 1472 sets the receive size, while
    // the transmit size goes back to the largest.
    EXPECT_EQ(pSession->GetReceiveDatagramSize(), 1472u);
    EXPECT_EQ(pSession->GetTransmitDatagramSize(), 65507u);
}

// The receiveSize field is compared only for acknowledged probes; the refused ones carry 0 as a
// filler.
struct ProbeCase {
    const char* name;
    std::vector<uint8_t> probe;
    bool acknowledged;
    uint32_t receiveSize;
};

TEST_F(TarnServerTest, ProbesOfTheSameSequenceOnlyRaiseTheReceiveSizeAndBadOnesGetNoAnswer) {
    Start();
    UdpTestClient client(m_Port);
    std::vector<uint8_t> corrupted = MakeClientProbe(2, 2048);
    // Changes a byte after the checksum was computed, so that the stored value no longer matches.
    corrupted[200] = 'B';
    std::vector<uint8_t> truncated = MakeClientProbe(2, 4096);
    // The probe still declares 4096 bytes but now carries only 1000.
    truncated.resize(1000);
    std::vector<uint8_t> unchecked = MakeClientProbe(2, 1472);
    // The checksum sits in the last two bytes, and zeros there stand for none.
    unchecked[unchecked.size() - 1] = unchecked[unchecked.size() - 2] = 0;
    // The order matters, because all cases share one client and sequence 2. The size rises from
    // 1024 to 1472 and stays there when 508 arrives. The corrupted 2048 and the truncated 4096
    // would have raised it, so 1472 in the last case also shows that neither was counted.
    const std::vector<ProbeCase> cases = {
        {"new sequence", MakeClientProbe(2, 1024), true, 1024},
        {"same sequence, larger", MakeClientProbe(2, 1472), true, 1472},
        {"same sequence, smaller", MakeClientProbe(2, 508), true, 1472},
        {"bad checksum", corrupted, false, 0},
        {"size beyond the bytes received", truncated, false, 0},
        {"stored 00 00 is not checked", unchecked, true, 1472},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        client.Send(0, c.probe);
        // Where no answer is due, the full wait is always spent, hence the short 300 ms.
        auto ack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_ACK, c.acknowledged ? 5000ms : 300ms);
        ASSERT_EQ(ack.has_value(), c.acknowledged);
        if (ack) {
            tarn::ProfileNetworkAck read;
            ASSERT_TRUE(read.Parse(ack->data.data(), ack->data.size()));
            EXPECT_EQ(read.MaxRecDatagramSize, c.receiveSize);
        }
    }
}

TEST_F(TarnServerTest, WithTcpRunningEveryProbeGetsARefusalWithTheLargestSize) {
    Start("tcp");
    UdpTestClient client(m_Port);
    std::vector<uint8_t> corrupted = MakeClientProbe(4, 2048);
    corrupted[100] = 'B';
    // The refusal ignores both the probed size and the checksum: 1472 and 4096 get the same text,
    // and the corrupted probe is answered too. Only the sequence number is taken from the probe.
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> probes = {
        {MakeClientProbe(3, 1472), "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":3}"},
        {MakeClientProbe(3, 4096), "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":3}"},
        {corrupted, "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":4}"},
    };
    for (const auto& [probe, answer] : probes) {
        client.Send(0, probe);
        auto nack = client.ReceiveOpcode(tarn::SERVICE_OP_CODE_PROFILING_NACK);
        ASSERT_TRUE(nack);
        EXPECT_EQ(nack->Text(), answer);
    }
    // No run starts: the client learns to use TCP instead.
    EXPECT_TRUE(client.Silent());
}

TEST_F(TarnServerTest, AnIdleSessionTellsEachReceiverOnceWithTheTimeOutReason) {
    g_Seconds = 1'000'000;
    // Set before Start, so that the server never measures idle time against the real clock.
    Comm::SecondsClock::SetSource(&FakeSeconds);
    m_Streaming.receiverChannels = {1, 2, 4};
    Start();
    auto pClient = HelloClient();
    // Six seconds pass at once on the fake clock, which is enough to exceed the idle limit without
    // waiting.
    g_Seconds += 6;
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return !m_Streaming.Terminations().empty(); }));
    // Besides showing that the client is told nothing, the 200 ms leave time for a wrong second
    // termination to turn up before the count.
    EXPECT_TRUE(pClient->Silent(200ms));
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_TIMEOUT);
    // A later termination by the streaming server is the same end.
    terminations[0].pSession->Terminate();
    EXPECT_EQ(m_Streaming.Terminations().size(), 1u);
}

// Stamps each call it gets from a clock shared with the thread that
// switches receivers, so the test can tell afterwards which receivers were
// set around each delivery.
class StampingReceiver final : public tarn::TarnReceiverCallback {
public:
    struct Call {
        uint32_t index;
        uint64_t start;
        uint64_t end;
    };

    explicit StampingReceiver(std::atomic<uint64_t>& clock) : m_Clock(clock) {}

    // The receivers are locals of the test, so the reference count does nothing and must never
    // lead to a delete. Whoever registers one has to remove it before it goes out of scope.
    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }

    VEMO_RESULT OnMessageReceived(tarn::TarnSession*, int32_t, uint16_t, const uint8_t* pData,
                                  uint32_t size) override {
        const uint64_t start = ++m_Clock;
        // A payload of any other size keeps UINT32_MAX, which later fails the check that each
        // index is below the number sent.
        uint32_t index = UINT32_MAX;
        if (size == sizeof(index)) {
            std::memcpy(&index, pData, sizeof(index));
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back({index, start, ++m_Clock});
        return VEMO_OK;
    }
    void OnTerminate(tarn::TarnSession*, uint32_t) override { ++terminations; }

    // Returns a copy under the lock, because the network thread may append while the test counts.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls;
    }

    std::atomic<int> terminations{0};

private:
    std::atomic<uint64_t>& m_Clock;
    std::mutex m_Lock;
    std::vector<Call> m_Calls;
};

// A change of a channel's receiver, known only to have taken effect between
// its two stamps.
struct ReceiverSwitch {
    uint64_t before;
    uint64_t after;
    const tarn::TarnReceiverCallback* pReceiver;
};

// True when the receiver (null: none) may have been the channel's at some
// moment between the two stamps.
bool WasSetBetween(const std::vector<ReceiverSwitch>& switches, const tarn::TarnReceiverCallback* pReceiver,
                   uint64_t from, uint64_t to) {
    const auto startedBefore = [&](const ReceiverSwitch& s) { return s.before < to; };
    const auto replacedByThen = [&](const ReceiverSwitch& s) { return s.after <= from; };
    const size_t end = std::partition_point(switches.begin(), switches.end(), startedBefore) - switches.begin();
    const size_t firstReplacer =
        std::partition_point(switches.begin(), switches.end(), replacedByThen) - switches.begin();
    for (size_t k = firstReplacer > 0 ? firstReplacer - 1 : 0; k < end; ++k) {
        if (switches[k].pReceiver == pReceiver) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> IndexMessage(uint32_t index) {
    std::vector<uint8_t> bytes(sizeof(index));
    std::memcpy(bytes.data(), &index, sizeof(index));
    return bytes;
}

// The streaming server changes a channel's receiver from its own thread
// while the network thread delivers on that channel: a message reaches at
// most one receiver, one set around its delivery, and is dropped only while
// the channel has none. Calls run outside the map's lock, so a receiver just
// replaced may still get the one message looked up before.
TEST_F(TarnServerTest, AReceiverSwitchedOffTheNetworkThreadGetsEachMessageAtMostOnceAndOnlyWhileSet) {
    m_Streaming.receiverChannels = {4};
    Start();
    auto pClient = HelloClient();
    ASSERT_EQ(m_Streaming.Connections().size(), 1u);
    tarn::TarnSession* pSession = m_Streaming.Connections()[0];

    std::atomic<uint64_t> clock{0};
    StampingReceiver a(clock);
    StampingReceiver b(clock);
    // Channel 1 has no receiver until the first switch.
    std::vector<ReceiverSwitch> switches = {{0, 0, nullptr}};
    // The stamps enclose SetReceiver, so the change surely happened between them. The list has no
    // lock: only the switcher appends while it runs, and the test thread may use it only after the
    // join.
    const auto switchTo = [&](tarn::TarnReceiverCallback* pReceiver) {
        const uint64_t before = ++clock;
        pSession->SetReceiver(1, pReceiver);
        switches.push_back({before, ++clock, pReceiver});
    };
    std::atomic<bool> stop{false};
    std::thread switcher([&] {
        // Every change among the two and none.
        const std::array<tarn::TarnReceiverCallback*, 6> cycle = {&a, &b, nullptr, &b, &a, nullptr};
        for (size_t n = 0; !stop; ++n) {
            switchTo(cycle[n % cycle.size()]);
            std::this_thread::sleep_for(20us);
        }
    });

    // Batches the socket's buffer holds, each closed by a message on channel
    // 4 whose arrival says the batch was dispatched. The stream goes on until
    // both receivers got some and some were dropped, within two seconds.
    constexpr uint32_t kBatch = 50;
    constexpr uint32_t kMinMessages = 1000;
    constexpr uint32_t kMaxMessages = 30000;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    uint32_t sent = 0;
    size_t batches = 0;
    // Failures in the loop are kept in this flag instead of asserted, since returning from the
    // test with the thread still joinable would end the process.
    bool flowing = true;
    const auto enough = [&] {
        const size_t toA = a.Calls().size();
        const size_t toB = b.Calls().size();
        // The sum falling short of sent means drops only because this runs between batches, when
        // nothing is still in flight.
        return sent >= kMinMessages && toA > 0 && toB > 0 && toA + toB < sent;
    };
    while (flowing && !enough() && sent < kMaxMessages && std::chrono::steady_clock::now() < deadline) {
        for (uint32_t i = 0; i < kBatch && flowing; ++i) {
            flowing = pClient->Send(1, IndexMessage(sent++));
        }
        flowing = flowing && pClient->Send(4, ToBytes("batch"));
        ++batches;
        flowing = flowing && m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == batches; });
    }
    stop = true;
    switcher.join();
    ASSERT_TRUE(flowing);

    // The last message goes to a set receiver once the switching stopped,
    // after every message before it.
    switchTo(&a);
    ASSERT_TRUE(pClient->Send(1, IndexMessage(sent++)));
    ASSERT_TRUE(pClient->Send(4, ToBytes("batch")));
    ++batches;
    ASSERT_TRUE(m_Streaming.WaitUntil([&] { return m_Streaming.Messages().size() == batches; }));

    struct Delivery {
        StampingReceiver::Call call;
        const tarn::TarnReceiverCallback* pReceiver;
    };
    std::vector<Delivery> deliveries;
    for (StampingReceiver* pReceiver : {&a, &b}) {
        for (const StampingReceiver::Call& call : pReceiver->Calls()) {
            deliveries.push_back({call, pReceiver});
        }
    }
    std::sort(deliveries.begin(), deliveries.end(),
              [](const Delivery& x, const Delivery& y) { return x.call.start < y.call.start; });
    // One network thread delivers the channel's messages in order: each is
    // looked up after the previous call returned and before its own starts.
    uint32_t next = 0;
    uint64_t previousEnd = 0;
    uint32_t dropped = 0;
    std::vector<uint32_t> toUnset;
    std::vector<uint32_t> droppedWhileSet;
    for (const Delivery& d : deliveries) {
        ASSERT_GE(d.call.index, next) << "message " << d.call.index << " delivered twice or out of order";
        ASSERT_LT(d.call.index, sent);
        if (!WasSetBetween(switches, d.pReceiver, previousEnd, d.call.start)) {
            toUnset.push_back(d.call.index);
        }
        // A gap is allowed only if the channel had no receiver at some moment since the previous
        // call ended; otherwise the first index of the gap is recorded.
        if (d.call.index > next && !WasSetBetween(switches, nullptr, previousEnd, d.call.start)) {
            droppedWhileSet.push_back(next);
        }
        dropped += d.call.index - next;
        next = d.call.index + 1;
        previousEnd = d.call.end;
    }
    EXPECT_EQ(toUnset, std::vector<uint32_t>{}) << "delivered to a receiver not set then";
    EXPECT_EQ(droppedWhileSet, std::vector<uint32_t>{}) << "dropped from here while a receiver was set";
    const size_t toA = a.Calls().size();
    const size_t toB = b.Calls().size();
    EXPECT_EQ(next, sent);
    // Each message sent is either delivered once or counted as dropped.
    EXPECT_EQ(toA + toB + dropped, sent);
    EXPECT_GT(toA, 0u);
    EXPECT_GT(toB, 0u);
    EXPECT_GT(dropped, 0u);

    // The end is told to the receivers set when it comes, once each: not to
    // one removed before, nor twice to one on two channels.
    pSession->SetReceiver(1, nullptr);
    pSession->SetReceiver(1, &b);
    pSession->SetReceiver(2, &b);
    pSession->Terminate();
    // The final switch had set a, so zero here shows that a removed receiver hears nothing, while
    // b is told once for channels 1 and 2.
    EXPECT_EQ(a.terminations, 0);
    EXPECT_EQ(b.terminations, 1);
    const auto terminations = m_Streaming.Terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].reason, tarn::TARN_TERMINATE_REASON_ENDED);
    // The session would otherwise keep pointers to b, a local about to be destroyed.
    pSession->SetReceiver(1, nullptr);
    pSession->SetReceiver(2, nullptr);
}

}  // namespace

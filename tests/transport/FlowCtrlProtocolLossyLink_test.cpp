/*
 * Sends thousands of messages from one protocol instance to another across two seeded lossy links
 * and checks what comes out at the far end. A send pushes fragments into the forward link; pump
 * hands them to the receiving instance, whose repair requests travel over the back link and are
 * answered with resends into the forward link. Both instances share one fake clock, so gap timing
 * depends on the scripted steps and not on real time. Outcome collects what was sent and
 * delivered, and the parameterized test judges it after the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "FlowCtrlProtocol.h"
#include "FlowCtrlTestPeer.h"

using tarn::FlowCtrlProtocol;

namespace {

// One direction of a scripted link: loses, duplicates and reorders the
// datagrams pushed into it (each lands at most reorder places early), and
// hands them over at the next drain.
class ScriptedLink {
public:
    ScriptedLink(uint32_t seed, double loss, double duplication, int reorder)
        : m_Rng(seed), m_Loss(loss), m_Duplication(duplication), m_Reorder(reorder) {}

    // Loss is decided once, before duplication, so a lost datagram leaves no copy behind. A
    // duplicate is inserted separately and draws its own place, so it may arrive well apart from
    // the first copy or ahead of it.
    void Push(const uint8_t* datagram, uint32_t length, bool mayLose) {
        if (mayLose && m_Lossy && Chance(m_Loss)) {
            ++lost;
            return;
        }
        Insert(Bytes(datagram, datagram + length));
        if (Chance(m_Duplication)) {
            Insert(Bytes(datagram, datagram + length));
        }
    }
    // The queue is emptied before the caller starts to process it. Datagrams pushed while the
    // caller walks the returned ones therefore go into a fresh queue and wait for the next drain,
    // and the walk is not disturbed.
    std::deque<Bytes> Drain() { return std::exchange(m_InFlight, {}); }
    void SetLossy(bool lossy) { m_Lossy = lossy; }

    uint64_t lost = 0;

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_Rng) < p; }
    void Insert(Bytes datagram) {
        // The draw is capped by the queue length so that the insert position stays inside the
        // queue. With reorder 8 and three datagrams in flight, a draw of 5 becomes 3 and the new
        // one goes to the front.
        const size_t early = std::min<size_t>(m_InFlight.size(), m_Rng() % (m_Reorder + 1));
        m_InFlight.insert(m_InFlight.end() - static_cast<std::ptrdiff_t>(early), std::move(datagram));
    }

    std::mt19937 m_Rng;
    double m_Loss;
    double m_Duplication;
    int m_Reorder;
    bool m_Lossy = true;
    std::deque<Bytes> m_InFlight;
};

struct LinkCase {
    uint32_t seed;
    double loss;
    double duplication;
    int reorder;
    // Requests and resends are lost too; otherwise only first sends are.
    bool loseRepairs;
};

struct Outcome {
    // Keyed by channel and id together, because under version 3 the channels used here number
    // their messages separately: id 1 occurs once on channel 1, once on channel 2 and so on.
    std::map<std::pair<uint8_t, uint16_t>, Bytes> sent;
    std::map<uint8_t, std::vector<uint16_t>> deliveredIds;
    uint64_t corrupted = 0;
    uint64_t duplicates = 0;
    uint64_t lostDatagrams = 0;
};

// The sending peer of the link: its datagrams go into the link, and the
// control datagrams coming back are answered with resends.
class Sender : public tarn::FlowCtrlProtocol::ProcessOutgoingCallback,
               public tarn::FlowCtrlProtocol::ProcessIncomingCallback {
public:
    Sender(ScriptedLink& link, bool loseRepairs) : m_Link(link), m_LoseRepairs(loseRepairs) {}

    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) override {
        // The flag is set just around SendMessage, so a fragment that leaves while a request is
        // being processed counts as a resend. It can be lost only if the case also loses repairs.
        m_Link.Push(datagram, length, m_LoseRepairs || sendingMessage);
        return VEMO_OK;
    }
    void SetMaxFragmentSize(uint64_t size) override { maxFragmentSize = static_cast<uint32_t>(size); }
    VEMO_RESULT OnCompleteMessage(uint16_t, const uint8_t*, uint64_t, const Comm::Socket::Address&,
                                  uint8_t) override {
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t*, uint32_t) override { return VEMO_OK; }

    bool sendingMessage = false;
    uint32_t maxFragmentSize = 1472;

private:
    ScriptedLink& m_Link;
    bool m_LoseRepairs;
};

class Receiver : public tarn::FlowCtrlProtocol::ProcessIncomingCallback,
                 public tarn::FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    Receiver(ScriptedLink& link, Outcome& outcome, bool loseRepairs)
        : m_Link(link), m_Outcome(outcome), m_LoseRepairs(loseRepairs) {}

    VEMO_RESULT OnCompleteMessage(uint16_t id, const uint8_t* data, uint64_t size, const Comm::Socket::Address&,
                                  uint8_t channel) override {
        auto& ids = m_Outcome.deliveredIds[channel];
        // Ids can identify messages here because none wraps: about a thousand messages per channel
        // stay far below 65536. A repeat is counted and still recorded, so the order check sees it
        // too.
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
            ++m_Outcome.duplicates;
        }
        ids.push_back(id);
        auto sent = m_Outcome.sent.find({channel, id});
        if (sent == m_Outcome.sent.end() || sent->second != Bytes(data, data + size)) {
            ++m_Outcome.corrupted;
        }
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override {
        m_Link.Push(datagram, length, m_LoseRepairs);
        return VEMO_OK;
    }
    VEMO_RESULT OnFragmentReady(const uint8_t*, uint32_t, bool) override { return VEMO_OK; }
    void SetMaxFragmentSize(uint64_t) override {}

private:
    ScriptedLink& m_Link;
    Outcome& m_Outcome;
    bool m_LoseRepairs;
};

constexpr uint8_t kChannels[] = {1, 2, 3, 4};
constexpr int kMessages = 4000;
constexpr int kTailPerChannel = 12;

Outcome RunLink(const LinkCase& c) {
    Outcome outcome;
    FakeClock clock;
    ScriptedLink forward(c.seed, c.loss, c.duplication, c.reorder);
    ScriptedLink back(c.seed + 1, c.loss, c.duplication, c.reorder);
    Sender sender(forward, c.loseRepairs);
    Receiver receiver(back, outcome, c.loseRepairs);
    FlowCtrlProtocol a(1, clock.Get());
    FlowCtrlProtocol b(1, clock.Get());
    a.UpgradeProtocol(3);
    b.UpgradeProtocol(3);
    const Comm::Socket::IPv4Address addressA(std::string("127.0.0.1"), 1001);
    const Comm::Socket::IPv4Address addressB(std::string("127.0.0.1"), 1002);
    std::mt19937 rng(c.seed * 7 + 3);
    std::map<uint8_t, uint16_t> nextId;

    auto send = [&](uint8_t channel, size_t size) {
        const uint16_t id = ++nextId[channel];  // ids start at 1 after the upgrade
        // Channels stay below 16, so the seed differs for each pair of id and channel. Id 2 on
        // channel 3 gives 35, and a message delivered under the wrong id or channel shows up as
        // corrupted.
        Bytes message = Pattern(size, id * 16u + channel);
        outcome.sent[{channel, id}] = message;
        sender.sendingMessage = true;
        a.SendMessage(message.data(), static_cast<uint32_t>(size), sender.maxFragmentSize, channel, &sender);
        sender.sendingMessage = false;
    };
    // The forward link is drained first, so requests raised by the receiver reach the sender in
    // the same round, while the resends wait in the forward link until the next one. The gap step
    // runs only in rounds where nothing arrived.
    auto pump = [&] {
        bool any = false;
        for (const Bytes& d : forward.Drain()) {
            b.ProcessReceived(d.data(), static_cast<uint32_t>(d.size()), addressA, &receiver, &receiver);
            any = true;
        }
        for (const Bytes& d : back.Drain()) {
            a.ProcessReceived(d.data(), static_cast<uint32_t>(d.size()), addressB, &sender, &sender);
        }
        if (!any) {
            b.ProcessGaps(&receiver);
        }
    };

    for (int i = 0; i < kMessages; ++i) {
        clock.AdvanceMs(1);
        const uint8_t channel = kChannels[rng() % std::size(kChannels)];
        // Mostly small messages, some of many fragments.
        const size_t size = rng() % 20 == 0 ? 1 + rng() % 120'000 : 1 + rng() % 6'000;
        // With 1457 payload bytes in a 1472-byte datagram, a 6,000-byte message takes 5 fragments
        // and a 120,000-byte one takes 83, so the big ones are the likeliest to lose a part.
        send(channel, size);
        pump();
    }
    // A clean tail lets the receiver notice the last losses; then idle ticks.
    forward.SetLossy(false);
    back.SetLossy(false);
    for (int i = 0; i < kTailPerChannel; ++i) {
        clock.AdvanceMs(1);
        for (uint8_t channel : kChannels) {
            send(channel, 10);
        }
        pump();
    }
    // The rounds add up to 600 ms. The gap step waits 150 ms, so two quiet rounds are enough to
    // pass it, and the first rounds may still be busy with resends from the tail.
    for (int i = 0; i < 5; ++i) {
        clock.AdvanceMs(120);
        pump();
    }
    outcome.lostDatagrams = forward.lost + back.lost;
    return outcome;
}

size_t CountDelivered(const Outcome& o) {
    size_t n = 0;
    for (const auto& [channel, ids] : o.deliveredIds) {
        n += ids.size();
    }
    return n;
}

class FlowCtrlProtocolLossyLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FlowCtrlProtocolLossyLinkTest, DeliversIntactOnceAndInOrder) {
    const LinkCase& c = GetParam();
    const Outcome o = RunLink(c);
    // Without this check a run that lost nothing would pass and prove nothing about repair.
    ASSERT_GT(o.lostDatagrams, 0u);
    EXPECT_EQ(o.corrupted, 0u);
    EXPECT_EQ(o.duplicates, 0u);
    for (const auto& [channel, ids] : o.deliveredIds) {
        for (size_t i = 1; i < ids.size(); ++i) {
            // The distance must be strictly positive, so a repeated id fails here as well as one
            // that goes backwards. Skipped ids are allowed.
            ASSERT_GT(FlowCtrlProtocol::Distance(ids[i - 1], ids[i]), 0) << "channel " << int(channel) << " at " << i;
        }
    }
    const size_t delivered = CountDelivered(o);
    RecordProperty("delivered", static_cast<int>(delivered));
    RecordProperty("sent", static_cast<int>(o.sent.size()));
    if (!c.loseRepairs) {
        // Every loss lies within the repair window: nothing may be missing.
        EXPECT_EQ(delivered, o.sent.size());
    } else {
        // A lost request or resend is not asked for again: the slot waits for
        // the gap step, and what was incomplete meanwhile is skipped too.
        EXPECT_GE(delivered, o.sent.size() * 85 / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, FlowCtrlProtocolLossyLinkTest,
                         ::testing::Values(LinkCase{1, 0.05, 0.01, 8, false}, LinkCase{2, 0.05, 0.01, 8, false},
                                           LinkCase{3, 0.02, 0.01, 8, false}, LinkCase{4, 0.05, 0.01, 8, true},
                                           LinkCase{5, 0.01, 0.01, 8, true}));

}  // namespace

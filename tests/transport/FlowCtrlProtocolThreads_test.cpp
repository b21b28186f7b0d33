#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "FlowCtrlProtocol.h"
#include "FlowCtrlTestPeer.h"
#include "MissingDataRequest.h"

using tarn::FlowCtrlProtocol;

namespace {

size_t SizeOf(uint16_t id) { return 1 + (id * 7919u) % 9000; }

class DatagramQueue {
public:
    void Push(const uint8_t* d, uint32_t length) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Queue.emplace_back(d, d + length);
    }
    bool Pop(Bytes& out) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Queue.empty()) {
            return false;
        }
        out = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }

private:
    std::mutex m_Lock;
    std::deque<Bytes> m_Queue;
};

// Sender side: datagrams into the queue, from any thread.
class QueueOutgoing : public FlowCtrlProtocol::ProcessOutgoingCallback,
                      public FlowCtrlProtocol::ProcessIncomingCallback {
public:
    explicit QueueOutgoing(DatagramQueue& queue) : m_Queue(queue) {}
    VEMO_RESULT OnFragmentReady(const uint8_t* d, uint32_t length, bool) override {
        m_Queue.Push(d, length);
        return VEMO_OK;
    }
    void SetMaxFragmentSize(uint64_t) override {}
    VEMO_RESULT OnCompleteMessage(uint16_t, const uint8_t*, uint64_t, const Comm::Socket::Address&,
                                  uint8_t) override {
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t*, uint32_t) override { return VEMO_OK; }

private:
    DatagramQueue& m_Queue;
};

// Receiver side on the network thread: checks each message, answers it on
// the same protocol (send lock inside the receive lock) and passes requests
// straight to the sender's control path.
class CheckingIncoming : public FlowCtrlProtocol::ProcessIncomingCallback,
                         public FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    CheckingIncoming(FlowCtrlProtocol& self, FlowCtrlProtocol& sender, QueueOutgoing& senderOut,
                     const Comm::Socket::Address& from)
        : m_Self(self), m_Sender(sender), m_SenderOut(senderOut), m_From(from) {}

    VEMO_RESULT OnCompleteMessage(uint16_t id, const uint8_t* data, uint64_t size, const Comm::Socket::Address&,
                                  uint8_t) override {
        if (Bytes(data, data + size) != Pattern(SizeOf(id), id)) {
            ++corrupted;
        }
        ++delivered;
        const uint8_t reply[4] = {1, 2, 3, 4};
        m_Self.SendMessage(reply, sizeof reply, 1472, 2, this);
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t* d, uint32_t length) override {
        return m_Sender.ProcessReceived(d, length, m_From, &m_SenderOut, &m_SenderOut);
    }
    VEMO_RESULT OnFragmentReady(const uint8_t*, uint32_t, bool) override { return VEMO_OK; }
    void SetMaxFragmentSize(uint64_t) override {}

    std::atomic<int> delivered{0};
    std::atomic<int> corrupted{0};

private:
    FlowCtrlProtocol& m_Self;
    FlowCtrlProtocol& m_Sender;
    QueueOutgoing& m_SenderOut;
    const Comm::Socket::Address& m_From;
};

TEST(FlowCtrlProtocolThreadsTest, SendersAndTheNetworkThreadShareTheLocks) {
    constexpr int kMessages = 1500;
    FlowCtrlProtocol a(1);
    FlowCtrlProtocol b(1);
    a.UpgradeProtocol(3);
    b.UpgradeProtocol(3);
    const Comm::Socket::IPv4Address addressA(std::string("127.0.0.1"), 1001);
    const Comm::Socket::IPv4Address addressB(std::string("127.0.0.1"), 1002);
    DatagramQueue queue;
    QueueOutgoing outA(queue);
    CheckingIncoming inB(b, a, outA, addressB);
    std::atomic<bool> sendersDone{false};

    std::thread video([&] {
        for (int i = 1; i <= kMessages; ++i) {
            const uint16_t id = static_cast<uint16_t>(i);
            const Bytes message = Pattern(SizeOf(id), id);
            a.SendMessage(message.data(), static_cast<uint32_t>(message.size()), 1472, 1, &outA);
        }
    });
    std::thread host([&] {
        const uint8_t event[16] = {};
        for (int i = 0; i < kMessages; ++i) {
            b.SendMessage(event, sizeof event, 1472, 3, &inB);
        }
    });
    std::thread network([&] {
        Bytes d;
        uint64_t count = 0;
        // Once the senders are done and the queue is empty, idle ticks for
        // longer than the gap step's wait deliver what lost copies held back.
        auto idleSince = std::chrono::steady_clock::now();
        while (!sendersDone || std::chrono::steady_clock::now() - idleSince < std::chrono::milliseconds(400)) {
            if (!queue.Pop(d)) {
                b.ProcessGaps(&inB);
                std::this_thread::yield();
                continue;
            }
            idleSince = std::chrono::steady_clock::now();
            if (++count % 23 == 0) {
                continue;  // lost: the receiver asks for it
            }
            b.ProcessReceived(d.data(), static_cast<uint32_t>(d.size()), addressA, &inB, &inB);
        }
    });
    video.join();
    host.join();
    sendersDone = true;
    network.join();
    EXPECT_EQ(inB.corrupted, 0);
    EXPECT_GT(inB.delivered, kMessages / 2);
}

// Records the id of every datagram in the order they leave; each one takes
// a little while, as a socket send does.
class SlowRecordingOutgoing : public QueueOutgoing {
public:
    explicit SlowRecordingOutgoing(DatagramQueue& queue) : QueueOutgoing(queue) {}
    VEMO_RESULT OnFragmentReady(const uint8_t* d, uint32_t length, bool more) override {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Ids.push_back(ReadHeader(Bytes(d, d + length)).messageId);
        }
        return QueueOutgoing::OnFragmentReady(d, length, more);
    }

    std::vector<uint16_t> Ids() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Ids;
    }

private:
    std::mutex m_Lock;
    std::vector<uint16_t> m_Ids;
};

// A sender sending back to back takes the send lock again the moment it
// lets go; a resend asked for meanwhile still goes out right after the
// message being sent, not after the burst.
TEST(FlowCtrlProtocolThreadsTest, AResendIsNotKeptOutByASenderSendingBackToBack) {
    constexpr int kMessages = 30;
    constexpr uint32_t kFragments = 10;
    constexpr uint32_t kDatagram = 1015;  // 1000 bytes a fragment
    FlowCtrlProtocol sender(1);
    sender.UpgradeProtocol(3);
    DatagramQueue sentQueue;
    SlowRecordingOutgoing out(sentQueue);
    const Bytes message = Pattern(kFragments * 1000, 5);
    std::thread video([&] {
        for (int i = 0; i < kMessages; ++i) {
            sender.SendMessage(message.data(), static_cast<uint32_t>(message.size()), kDatagram, 3, &out);
        }
    });
    // Once the third message is on its way, the receiver asks for all of the first.
    while (out.Ids().size() < 2 * kFragments + 1) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    tarn::MissingDataRequest request;
    tarn::MissingDataRequest::Channel channel;
    channel.channel = 3;
    channel.messages.push_back(tarn::MissingDataRequest::Message{1, {tarn::MissingDataRequest::Range{0, 0}}});
    request.channels.push_back(channel);
    const Bytes body = request.Serialize();
    const Bytes datagram = MakeDatagram(77, static_cast<uint32_t>(body.size()), 0, body, 255);
    const size_t askedAt = out.Ids().size();
    const Comm::Socket::IPv4Address from(std::string("127.0.0.1"), 1001);
    EXPECT_EQ(sender.ProcessReceived(datagram.data(), static_cast<uint32_t>(datagram.size()), from, &out, &out),
              VEMO_OK);
    video.join();

    const std::vector<uint16_t> ids = out.Ids();
    ASSERT_EQ(ids.size(), (kMessages + 1) * kFragments);
    size_t resentAt = ids.size();
    for (size_t i = askedAt; i < ids.size(); ++i) {
        if (ids[i] == 1) {
            resentAt = i;
            break;
        }
    }
    // At most the rest of the message under way (and one that began as the
    // request came) precedes the resend.
    EXPECT_LE(resentAt, askedAt + 2 * kFragments) << "asked at datagram " << askedAt;
    EXPECT_EQ(std::count(ids.begin() + static_cast<std::ptrdiff_t>(resentAt),
                         ids.begin() + static_cast<std::ptrdiff_t>(resentAt + kFragments), uint16_t{1}),
              static_cast<std::ptrdiff_t>(kFragments));
}

}  // namespace

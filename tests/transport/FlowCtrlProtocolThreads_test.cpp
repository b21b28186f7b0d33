#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "FlowCtrlProtocol.h"
#include "FlowCtrlTestPeer.h"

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

}  // namespace

#pragma once

#include <cstdint>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "FlowCtrlProtocol.h"
#include "SocketAddress.h"

// Helpers for driving FlowCtrlProtocol through its callbacks, without sockets.

using Bytes = std::vector<uint8_t>;

struct FakeClock {
    int64_t now = 1'000'000'000;
    tarn::FlowCtrlProtocol::Clock Get() {
        return [this] { return now; };
    }
    void AdvanceMs(int64_t ms) { now += ms * 10'000; }
};

using tarn::DatagramHeader;

// The header of a datagram the protocol built; all zero for anything else.
DatagramHeader ReadHeader(const Bytes& datagram);
Bytes MakeDatagram(uint16_t id, uint32_t messageSize, uint32_t offset, const Bytes& fragment, uint8_t channel);
// A whole message as one datagram.
Bytes MakeMessage(uint16_t id, const Bytes& message, uint8_t channel);
// Bytes that differ per seed and position, so misplaced bytes show.
Bytes Pattern(size_t size, uint32_t seed);

struct Delivered {
    uint16_t id;
    Bytes data;
    uint8_t channel;
};

class RecordingIncoming : public tarn::FlowCtrlProtocol::ProcessIncomingCallback {
public:
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* data, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override;

    std::vector<uint16_t> Ids() const;

    std::vector<Delivered> delivered;
    std::vector<Bytes> control;
    VEMO_RESULT controlResult = VEMO_OK;
    // Runs after a delivery was recorded.
    std::function<void(const Delivered&)> onDelivered;
};

class RecordingOutgoing : public tarn::FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t size) override { maxFragmentSizes.push_back(size); }

    std::vector<Bytes> datagrams;
    std::vector<bool> moreFlags;
    std::vector<uint64_t> maxFragmentSizes;
    // The datagram (counting from 0) whose send fails, or -1.
    int failAt = -1;
    VEMO_RESULT failResult = 25;
};

// Parses the missing-data request carried by control datagrams (one request
// per call, reassembled from its fragments).
tarn::MissingDataRequest ReadRequest(const std::vector<Bytes>& controlDatagrams);

// One protocol at a version, driven through recording callbacks on a fake clock.
class FlowCtrlFixture : public ::testing::Test {
protected:
    // Built at version 1 as a session does, then upgraded as the hello does.
    void Use(uint32_t version) {
        protocol = std::make_unique<tarn::FlowCtrlProtocol>(1, clock.Get());
        protocol->UpgradeProtocol(version);
        incoming = RecordingIncoming();
        outgoing = RecordingOutgoing();
    }
    VEMO_RESULT Receive(const Bytes& datagram);
    VEMO_RESULT Send(const Bytes& message, uint8_t channel, uint32_t maxFragment = 65507);
    // Delivers complete messages first..last on a channel, in order, and forgets them.
    void DeliverRun(uint16_t first, uint16_t last, uint8_t channel = 0);
    // Bytes offset..offset + length of a message as one fragment.
    static Bytes Fragment(uint16_t id, const Bytes& message, uint32_t offset, uint32_t length, uint8_t channel);

    FakeClock clock;
    Comm::Socket::IPv4Address peer{std::string("127.0.0.1"), 40000};
    RecordingIncoming incoming;
    RecordingOutgoing outgoing;
    std::unique_ptr<tarn::FlowCtrlProtocol> protocol = std::make_unique<tarn::FlowCtrlProtocol>(1, clock.Get());
};

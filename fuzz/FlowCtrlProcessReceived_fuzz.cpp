// Datagrams from a hostile peer into the receiving and the control path.
// Input: a version byte, then records of [u16 length][datagram]; a length
// of 0 is an idle tick 50 ms later.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FlowCtrlProtocol.h"
#include "SocketAddress.h"
#include "TraceAdapter.h"

namespace {

// Reads every byte handed out (a copy, checked whole by the sanitizer's
// memcpy) so a bad size or pointer shows.
class Sink : public tarn::FlowCtrlProtocol::ProcessIncomingCallback,
             public tarn::FlowCtrlProtocol::ProcessOutgoingCallback {
public:
    VEMO_RESULT OnCompleteMessage(uint16_t, const uint8_t* data, uint64_t size, const Comm::Socket::Address&,
                                  uint8_t) override {
        Touch(data, size);
        return VEMO_OK;
    }
    VEMO_RESULT SendControlMessage(const uint8_t* datagram, uint32_t length) override {
        Touch(datagram, length);
        return VEMO_OK;
    }
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) override {
        Touch(datagram, length);
        return VEMO_OK;
    }
    void SetMaxFragmentSize(uint64_t) override {}

private:
    void Touch(const uint8_t* p, uint64_t length) {
        if (m_Scratch.size() < length) {
            m_Scratch.resize(length);
        }
        std::memcpy(m_Scratch.data(), p, length);
    }

    std::vector<uint8_t> m_Scratch;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused input is traced: the lines are still formatted, but not written out.
    if (vemo::VemoTrace* pTrace = vemo::GetTrace()) {
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int64_t now = 0;
    tarn::FlowCtrlProtocol protocol(1, [&now] { return now; });
    tarn::FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = 64 << 10;
    limits.maxSlotBytes = 256 << 10;
    limits.maxSlotEntries = 64;
    limits.maxTotalBytes = 512 << 10;
    protocol.SetReceiveLimits(limits);
    protocol.UpgradeProtocol(data[0] % 4);
    protocol.SetAcceptOutOfOrder((data[0] & 0x80) != 0);
    Sink sink;
    // Something to resend when a request names it.
    const uint8_t kept[3000] = {};
    for (uint8_t channel = 0; channel < 9; ++channel) {
        protocol.SendMessage(kept, sizeof kept, 1472, channel, &sink);
    }
    static const Comm::Socket::IPv4Address peer(std::string("127.0.0.1"), 9);
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        now += 10'000;
        if (length == 0) {
            now += 500'000;
            protocol.ProcessGaps(&sink);
            continue;
        }
        if (length > size - at) {
            break;
        }
        protocol.ProcessReceived(data + at, static_cast<uint32_t>(length), peer, &sink, &sink);
        at += length;
    }
    return 0;
}

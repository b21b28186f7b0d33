// One flow-control protocol instance sending to another through its
// callbacks, in-process (no sockets), beside a plain memcpy of the same bytes
// in the same run, best of three each. A standalone program: `FlowCtrlProtocol_bench [--quick]`.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchMeasures.h"
#include "FlowCtrlProtocol.h"
#include "SocketAddress.h"

namespace {

// 1 << 20 is 1,048,576 bytes, which the heading line prints as 1024 KiB.
constexpr size_t kMessageBytes = 1 << 20;
// A message needs at least 17 fragments at 65507, 128 at 8192 and 713 at 1472, so the per-fragment
// cost weighs more with each step down the list.
const uint32_t kMaxFragmentSizes[] = {65507, 8192, 1472};

// The sender's datagrams go straight into the receiver.
class Pipe : public tarn::FlowCtrlProtocol::ProcessOutgoingCallback,
             public tarn::FlowCtrlProtocol::ProcessIncomingCallback {
public:
    // Both references are kept, not copied, so the receiver and the address must outlive the pipe.
    // ProtocolRate declares them first for that reason.
    Pipe(tarn::FlowCtrlProtocol& receiver, const Comm::Socket::Address& from) : m_Receiver(receiver), m_From(from) {}

    // The pipe also registers itself as both callbacks of the receiver, so a completed message
    // comes back to OnCompleteMessage, and the receiver's result becomes the sender's callback
    // result.
    VEMO_RESULT OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) override {
        return m_Receiver.ProcessReceived(datagram, length, m_From, this, this);
    }
    void SetMaxFragmentSize(uint64_t) override {}
    VEMO_RESULT OnCompleteMessage(uint16_t, const uint8_t* data, uint64_t size, const Comm::Socket::Address&,
                                  uint8_t) override {
        deliveredBytes += size;
        lastByte = data[size - 1];
        return VEMO_OK;
    }
    // Control messages are accepted and dropped, so the sender gets no feedback from the receiver
    // through this path.
    VEMO_RESULT SendControlMessage(const uint8_t*, uint32_t) override { return VEMO_OK; }

    uint64_t deliveredBytes = 0;
    uint8_t lastByte = 0;

private:
    tarn::FlowCtrlProtocol& m_Receiver;
    const Comm::Socket::Address& m_From;
};

// Each call builds a fresh pair of protocols, so no state carries over between runs, and the
// set-up stays outside the timed part.
double ProtocolRate(uint32_t version, uint32_t maxFragmentSize, int count) {
    tarn::FlowCtrlProtocol sender(1);
    tarn::FlowCtrlProtocol receiver(1);
    sender.UpgradeProtocol(version);
    receiver.UpgradeProtocol(version);
    const Comm::Socket::IPv4Address from(std::string("127.0.0.1"), 1235);
    Pipe pipe(receiver, from);
    std::vector<uint8_t> message(kMessageBytes, 0x5a);
    const auto start = bench::Clock::now();
    for (int i = 0; i < count; ++i) {
        // One byte changes per message, so no two in a row are equal: message 5 sets byte 5 to 5,
        // message 300 sets byte 300 to 44.
        message[static_cast<size_t>(i) % kMessageBytes] = static_cast<uint8_t>(i);
        sender.SendMessage(message.data(), kMessageBytes, maxFragmentSize, 1, &pipe);
    }
    const auto elapsed = bench::Clock::now() - start;
    // The result of SendMessage is not looked at; a loss shows up here instead. With 40 messages
    // the total must be 41,943,040 bytes. The rate below counts only delivered bytes.
    if (pipe.deliveredBytes != static_cast<uint64_t>(count) * kMessageBytes) {
        std::printf("   (only %llu of %llu bytes delivered)\n", static_cast<unsigned long long>(pipe.deliveredBytes),
                    static_cast<unsigned long long>(count) * kMessageBytes);
    }
    return bench::MegabytesPerSecond(pipe.deliveredBytes, elapsed);
}

// The box is shared: the best of a few runs is the figure least disturbed.
template <typename Run>
double Best(Run run) {
    double best = 0.0;
    for (int i = 0; i < 3; ++i) {
        best = std::max(best, run());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 400;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        count = 40;
    }
    std::printf("== flow-control protocol, %zu KiB messages, sender -> receiver in-process\n", kMessageBytes / 1024);
    // The copy uses the same message size, count and best of three as the protocol runs, so the
    // percentages compare like with like.
    const double copy = Best([&] { return bench::MemcpyRate(kMessageBytes, count); });
    std::printf("memcpy                       %9.1f MB/s\n", copy);
    for (uint32_t version : {3u, 1u}) {
        for (uint32_t maxFragment : kMaxFragmentSizes) {
            const double rate = Best([&] { return ProtocolRate(version, maxFragment, count); });
            std::printf("version %u  fragment %5u   %9.1f MB/s  %5.1f %% of memcpy\n", version, maxFragment, rate,
                        copy > 0 ? 100.0 * rate / copy : 0.0);
        }
    }
    return 0;
}

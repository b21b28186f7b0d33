#include "TarnUDPServerSessionImpl.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "DatagramSocket.h"
#include "SocketAddress.h"

namespace {

// The server's socket with scripted results for its first sends; every
// later send goes out for real. Records the flags of each send.
class ScriptedSocket final : public Comm::DatagramSocket {
public:
    explicit ScriptedSocket(std::vector<Comm::TransportResult> firstResults) : m_Script(std::move(firstResults)) {}

    Comm::TransportResult SendTo(const void* pBuffer, size_t size, const Address& address, size_t* pSent,
                                 int flags) override {
        flagsSeen.push_back(flags);
        if (flagsSeen.size() <= m_Script.size()) {
            if (pSent != nullptr) {
                *pSent = 0;
            }
            return m_Script[flagsSeen.size() - 1];
        }
        return Comm::DatagramSocket::SendTo(pBuffer, size, address, pSent, flags);
    }

    std::vector<int> flagsSeen;

private:
    std::vector<Comm::TransportResult> m_Script;
};

Comm::Socket::IPv4Address Loopback(uint16_t port) { return Comm::Socket::IPv4Address(std::string("127.0.0.1"), port); }

uint16_t LocalPort(Comm::Socket& socket) {
    Comm::Socket::Address bound;
    EXPECT_EQ(socket.GetLocalAddress(bound), Comm::SOCKET_OK);
    return bound.GetPort();
}

// A datagram leaves with one send that does not wait; only a send that
// finds no room waits until the socket is writable and is made again, as
// a waiting one. Any other failure is the result, with no second try.
TEST(TarnUDPServerSessionTest, SendsAtOnceAndWaitsOnlyWhenTheSocketWouldBlock) {
    constexpr int kDontWait = Comm::PosixSocketApi::kFlagDontWait;
    struct Case {
        const char* name;
        std::vector<Comm::TransportResult> firstResults;
        std::vector<int> flags;
        uint32_t result;
        bool arrives;
    };
    const std::vector<Case> cases = {
        {"room", {}, {kDontWait}, Comm::SOCKET_OK, true},
        {"no room at first", {Comm::SOCKET_WOULD_BLOCK}, {kDontWait, 0}, Comm::SOCKET_OK, true},
        {"unreachable", {Comm::SOCKET_DESTINATION_UNREACHABLE}, {kDontWait}, Comm::SOCKET_DESTINATION_UNREACHABLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pPeer(new Comm::DatagramSocket());
        ASSERT_EQ(pPeer->Bind(Loopback(0)), Comm::SOCKET_OK);
        ScriptedSocket* pScripted = new ScriptedSocket(c.firstResults);
        vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pSocket(pScripted);
        ASSERT_EQ(pSocket->Bind(Loopback(0)), Comm::SOCKET_OK);
        vemo::VemoInterfacePtr_T<tarn::TarnUDPServerSessionImpl> pSession(
            new tarn::TarnUDPServerSessionImpl(nullptr, pSocket, Loopback(LocalPort(*pPeer)), 65507));

        const uint8_t datagram[20] = {1, 2, 3};
        EXPECT_EQ(pSession->SendTo(datagram, sizeof(datagram)), c.result);
        EXPECT_EQ(pScripted->flagsSeen, c.flags);

        Comm::PosixSocketApi::WaitEntry entry{pPeer->GetHandle(), false};
        const int ready = Comm::PosixSocketApi::Wait(&entry, 1, false, Comm::PosixSocketApi::kInvalidHandle,
                                                     c.arrives ? 5000 : 50, nullptr);
        ASSERT_EQ(ready > 0, c.arrives);
        if (c.arrives) {
            uint8_t buffer[64];
            size_t received = 0;
            ASSERT_EQ(pPeer->ReceiveFrom(buffer, sizeof(buffer), nullptr, &received), Comm::SOCKET_OK);
            EXPECT_EQ(received, sizeof(datagram));
        }
    }
}

// The datagrams the peer receives, waiting up to a bound for the first and
// briefly for more.
std::vector<std::vector<uint8_t>> ReceiveAll(Comm::DatagramSocket& peer, size_t count) {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint8_t> buffer(65536);
    while (datagrams.size() < count) {
        Comm::PosixSocketApi::WaitEntry entry{peer.GetHandle(), false};
        if (Comm::PosixSocketApi::Wait(&entry, 1, false, Comm::PosixSocketApi::kInvalidHandle, 5000, nullptr) <= 0) {
            break;
        }
        size_t received = 0;
        if (peer.ReceiveFrom(buffer.data(), buffer.size(), nullptr, &received) != Comm::SOCKET_OK) {
            break;
        }
        datagrams.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received));
    }
    return datagrams;
}

// The same table as the client link's: more full-size fragments than one
// segmented send carries, an exact multiple, one more byte, a single
// datagram, and a message that ends in a short one. Whether the kernel
// segments, refuses or is not asked, the peer gets the same bytes.
TEST(TarnUDPServerSessionTest, SegmentedSendsPutTheSameDatagramsOnTheWire) {
    const size_t sizes[] = {1, 1457 * 3 + 5, 1457, 1458, 1457 * 50, 1457 * 50 + 1, 1457 * 70};
    enum class Mode { OneSendPerDatagram, Offload, RefusedByTheKernel };
    std::vector<std::vector<uint8_t>> reference;
    for (Mode mode : {Mode::OneSendPerDatagram, Mode::Offload, Mode::RefusedByTheKernel}) {
        SCOPED_TRACE(mode == Mode::Offload              ? "segmentation offload"
                     : mode == Mode::RefusedByTheKernel ? "segmentation refused by the kernel"
                                                        : "one send per datagram");
        vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pPeer(new Comm::DatagramSocket());
        ASSERT_EQ(pPeer->Bind(Loopback(0)), Comm::SOCKET_OK);
        const int receiveBuffer = 4 * 1024 * 1024;
        pPeer->SetSocketOpt(SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pSocket(new Comm::DatagramSocket());
        ASSERT_EQ(pSocket->Bind(Loopback(0)), Comm::SOCKET_OK);
        if (mode == Mode::RefusedByTheKernel) {
            // Linux segments only datagrams it checksums itself.
            const int noChecksum = 1;
            ASSERT_EQ(setsockopt(pSocket->GetHandle(), SOL_SOCKET, SO_NO_CHECK, &noChecksum, sizeof(noChecksum)), 0);
        }
        vemo::VemoInterfacePtr_T<tarn::TarnUDPServerSessionImpl> pSession(new tarn::TarnUDPServerSessionImpl(
            nullptr, pSocket, Loopback(LocalPort(*pPeer)), 1472, {}, mode != Mode::OneSendPerDatagram));

        std::vector<std::vector<uint8_t>> wire;
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::vector<uint8_t> message(sizes[i]);
            for (size_t b = 0; b < message.size(); ++b) {
                message[b] = static_cast<uint8_t>(b * 13 + i);
            }
            std::vector<size_t> expected;
            for (size_t left = sizes[i]; left > 0; left -= std::min<size_t>(left, 1457)) {
                expected.push_back(std::min<size_t>(left, 1457) + 15);
            }
            ASSERT_FALSE(pSession->SendMessage(3, message.data(), static_cast<uint32_t>(message.size())));
            const auto received = ReceiveAll(*pPeer, expected.size());
            std::vector<size_t> got;
            for (const auto& datagram : received) {
                got.push_back(datagram.size());
            }
            EXPECT_EQ(got, expected) << sizes[i];
            wire.insert(wire.end(), received.begin(), received.end());
        }
        if (mode == Mode::OneSendPerDatagram) {
            reference = wire;
        } else {
            EXPECT_TRUE(wire == reference);
        }
        EXPECT_EQ(pSession->UsesSegmentation(), mode == Mode::Offload);
    }
}

// A send that must not wait finds the socket full: it fails at once, with
// no wait for room and no second try; an ordinary send still waits.
TEST(TarnUDPServerSessionTest, ASendWithoutWaitFailsAtOnceOnAFullSocket) {
    constexpr int kDontWait = Comm::PosixSocketApi::kFlagDontWait;
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pPeer(new Comm::DatagramSocket());
    ASSERT_EQ(pPeer->Bind(Loopback(0)), Comm::SOCKET_OK);
    ScriptedSocket* pScripted = new ScriptedSocket({Comm::SOCKET_WOULD_BLOCK, Comm::SOCKET_WOULD_BLOCK});
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pSocket(pScripted);
    ASSERT_EQ(pSocket->Bind(Loopback(0)), Comm::SOCKET_OK);
    vemo::VemoInterfacePtr_T<tarn::TarnUDPServerSessionImpl> pSession(
        new tarn::TarnUDPServerSessionImpl(nullptr, pSocket, Loopback(LocalPort(*pPeer)), 1472));
    const uint8_t message[100] = {7};
    EXPECT_TRUE(pSession->SendMessageNoWait(3, message, sizeof(message)));
    EXPECT_EQ(pScripted->flagsSeen, std::vector<int>{kDontWait});
    EXPECT_FALSE(pSession->SendMessage(3, message, sizeof(message)));
    EXPECT_EQ(pScripted->flagsSeen, (std::vector<int>{kDontWait, kDontWait, 0}));
    EXPECT_EQ(ReceiveAll(*pPeer, 1).size(), 1u);
}

}  // namespace

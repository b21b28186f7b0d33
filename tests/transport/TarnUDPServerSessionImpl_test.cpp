#include "TarnUDPServerSessionImpl.h"

#include <gtest/gtest.h>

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

}  // namespace

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ServerResult.h"
#include "SocketAddress.h"
#include "StreamSocket.h"
#include "VemoInterface.h"

namespace Comm {

// One peer of a server: its address, when it was last heard from, and
// whether it has ended. Implementations supply the counted base.
class Session : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xcd5a2bb2, 0xdca8, 0x47e8, 0xbe, 0x07, 0x02, 0xd2, 0x16, 0x39, 0xfd, 0x95)

    explicit Session(const Socket::Address& peer);
    virtual ~Session();

    // Marks the session ended; the next sweep drops it through OnClosed. An
    // override must call this one (or answer IsTerminated itself).
    virtual void Terminate();
    virtual bool IsTerminated();
    // Called by the sweep as the session is dropped.
    virtual ServerResult OnTimeout() = 0;
    virtual ServerResult OnClosed() = 0;

    const Socket::Address& GetPeerAddress() const { return *m_pPeerAddress; }
    // Seconds of SecondsClock.
    int64_t GetLastActivity() const { return m_LastActivity.load(std::memory_order_relaxed); }
    void SetLastActivity(int64_t seconds) { m_LastActivity.store(seconds, std::memory_order_relaxed); }

protected:
    std::shared_ptr<Socket::Address> m_pPeerAddress;
    std::atomic<int64_t> m_LastActivity;
    std::atomic<bool> m_Terminated{false};
};

// A peer of the datagram server: datagrams are handed to it one by one.
class DatagramServerSession : public Session {
public:
    VEMO_DECLARE_IID(0xeec5524f, 0x857b, 0x4f49, 0x95, 0x67, 0x60, 0x08, 0x03, 0x9f, 0xe3, 0x2f)

    using Session::Session;

    // The idle tick: runs on a pass of the server with no datagram.
    virtual ServerResult ProcessIdle() = 0;
    // SERVER_OK, or the session's own code for a datagram it refused.
    virtual uint32_t OnDataAvailable(const uint8_t* pData, uint32_t size, const Socket::Address& peer) = 0;
    virtual TransportResult SendTo(const uint8_t* pData, uint32_t size) = 0;
};

// A connection of the stream server; the session reads its own socket.
class StreamServerSession : public Session {
public:
    VEMO_DECLARE_IID(0xf31b8d5c, 0x9b2f, 0x471d, 0xbc, 0x59, 0x0d, 0x7c, 0x04, 0x01, 0xb6, 0x0c)

    // Results of OnDataAvailable besides SERVER_OK (data handled) and errors.
    static constexpr ServerResult kConnectionEnded = SERVER_TERMINATED;

    // The session's peer is the socket's peer.
    explicit StreamServerSession(StreamSocket* pSocket);

    // The socket with a reference added; VEMO_INVALID_POINTER for a null
    // out pointer, SOCKET_NOT_OPEN without a socket.
    uint32_t GetSocket(StreamSocket** ppSocket);
    // The socket is readable: SERVER_OK = data handled, kConnectionEnded =
    // the connection ended, other = the session's own error code (traced).
    virtual uint32_t OnDataAvailable() = 0;

protected:
    vemo::VemoInterfacePtr_T<StreamSocket> m_pSocket;
};

typedef vemo::VemoInterfacePtr_T<Session> SessionPtr;

}  // namespace Comm

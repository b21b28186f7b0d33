#pragma once

#include <cstdint>
#include <vector>

#include "DatagramSocket.h"
#include "PeerDatagramSize.h"
#include "Server.h"

namespace Comm {

// The loop on which every client datagram arrives: one socket, one receive
// per pass, sessions found by the sender's address. Each pass holds the
// session lock, so all session handlers run under it, one datagram at a time.
class DatagramServer : public Server {
public:
    static constexpr uint32_t kReceiveBufferBytes = tarn::TARN_MAX_DATAGRAM_SIZE;
    static constexpr size_t kMaxSessions = 10;
    static constexpr int64_t kSessionTimeoutSeconds = 5;
    // A wait this long without a datagram gives every session its idle tick.
    static constexpr int32_t kSelectTimeoutMs = 120;

    explicit DatagramServer(DatagramSocket* pSocket, uint32_t receiveBufferBytes = kReceiveBufferBytes,
                            size_t maxSessions = kMaxSessions, int64_t sessionTimeoutSeconds = kSessionTimeoutSeconds);

    // The server's socket with a reference added.
    uint32_t GetSocket(DatagramSocket** ppSocket);
    void ReleaseSocket();

    // Linux hands a broadcast only to a socket bound to every interface or to
    // the broadcast address itself: a server bound to one interface's address
    // reads that interface's broadcasts (a headset's discovery) from this
    // second socket, set before the loop starts. They are served like every
    // other datagram and answered from the server's own socket.
    void SetBroadcastSocket(DatagramSocket* pSocket) { m_pBroadcastSocket = pSocket; }

protected:
    ServerResult AcceptConnections() override;
    void ProcessIdleSessions();
    // One datagram read from `pReceiving` (the server's socket when null);
    // new sessions send through `socket`.
    ServerResult ProcessIncomingMessages(DatagramSocket& socket, uint8_t* pBuffer,
                                         DatagramSocket* pReceiving = nullptr);

    vemo::VemoInterfacePtr_T<DatagramSocket> m_pSocket;
    vemo::VemoInterfacePtr_T<DatagramSocket> m_pBroadcastSocket;
    uint32_t m_ReceiveBufferBytes;
    size_t m_MaxSessions;
    int64_t m_SessionTimeoutSeconds;

private:
    vemo::VemoInterfacePtr_T<DatagramServerSession> FindSession(const Socket::Address& peer);
};

}  // namespace Comm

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

protected:
    ServerResult AcceptConnections() override;
    void ProcessIdleSessions();
    ServerResult ProcessIncomingMessages(DatagramSocket& socket, uint8_t* pBuffer);

    vemo::VemoInterfacePtr_T<DatagramSocket> m_pSocket;
    uint32_t m_ReceiveBufferBytes;
    size_t m_MaxSessions;
    int64_t m_SessionTimeoutSeconds;

private:
    vemo::VemoInterfacePtr_T<DatagramServerSession> FindSession(const Socket::Address& peer);
};

}  // namespace Comm

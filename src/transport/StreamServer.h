#pragma once

#include <cstdint>

#include "Server.h"
#include "StreamSocket.h"
#include "VemoThread.h"

namespace Comm {

// Accepts TCP connections on the caller's thread and serves them on its
// ReadingThread, which ends when no session is left and is started again by
// the next accepted connection.
class StreamServer : public Server {
public:
    static constexpr int32_t kSelectTimeoutMs = 5000;
    static constexpr int64_t kSessionTimeoutSeconds = 5;
    static constexpr size_t kMaxSessions = 10;

    // pSocket: bound and listening before Start.
    StreamServer(StreamSocket* pSocket, uint32_t readBufferBytes, size_t maxSessions = kMaxSessions);
    ~StreamServer() override;

    uint32_t GetSocket(StreamSocket** ppSocket);
    void ReleaseSocket();
    uint32_t GetReadBufferSize() const { return m_ReadBufferBytes; }
    bool IsReadingThreadRunning() { return m_ReadingThread.IsRunning(); }

protected:
    class ReadingThread : public vemo::VemoThread {
    public:
        explicit ReadingThread(StreamServer& server) : m_Server(server) {}
        void Run() override;

    private:
        StreamServer& m_Server;
    };

    ServerResult AcceptConnections() override;
    // 1 to go on, 0 to end the reading thread.
    uint32_t ProcessIncomingMessages();
    // Every place is taken and a connection waits: an owner may terminate one
    // session to let it in (true when it did). Runs under the session lock.
    virtual bool ReleaseSessionForNewcomer() { return false; }

    vemo::VemoInterfacePtr_T<StreamSocket> m_pSocket;
    uint32_t m_ReadBufferBytes;
    size_t m_MaxSessions;
    int32_t m_SelectTimeoutMs = kSelectTimeoutMs;
    ReadingThread m_ReadingThread{*this};

private:
    void AcceptOne(StreamSocket& listener);
    void StopReadingThread();

    // Whether the reading thread serves the sessions; changed only under the
    // session lock, so a connection accepted while the reader decides to end
    // still gets one.
    bool m_ReaderActive = false;
    // Ends the reader's wait when a session joins, so its socket is read at once.
    WakeEvent m_ReaderWake;
};

}  // namespace Comm

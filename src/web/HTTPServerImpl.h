#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "HTTPServer.h"
#include "HTTPServerConnectCallback.h"
#include "HTTPServerSessionImpl.h"
#include "ServiceLoop.h"
#include "StreamServer.h"
#include "VemoCriticalSection.h"

namespace tarn {

// The HTTP server: the stream server's accept loop on the listener thread,
// and every request read and answered on the stream server's reading thread.
class HTTPServerImpl : public vemo::VemoInterfaceImpl<HTTPServer>,
                       public Comm::ServiceLoop<Comm::StreamServer, Comm::StreamSocket> {
public:
    static constexpr uint32_t kReceiveBufferBytes = 65507;
    static constexpr size_t kMaxSessions = 20;
    // Connections arriving together wait in the system's queue: with room
    // for one, the third of a burst had its connection request dropped and
    // waited a second or more for the client to send it again.
    static constexpr int kListenBacklog = 64;
    static constexpr VEMO_RESULT kBindFailed = 3;
    static constexpr VEMO_RESULT kAlreadyRunning = 6;
    static constexpr VEMO_RESULT kNotRunning = 9;

    struct Options {
        // The sessions' clock; the system's when empty.
        HTTPServerSessionImpl::Clock clock;
        // The interface listened on: "*" is every one.
        std::string host = "*";
    };

    HTTPServerImpl();
    explicit HTTPServerImpl(Options options);
    ~HTTPServerImpl() override;

    VEMO_RESULT Start(uint16_t port, OnClientConnectCallback* pCallback) override;
    VEMO_RESULT Stop() override;
    // The port listened on (the one the system chose for 0).
    uint16_t GetPort() const { return m_Port; }

protected:
    uint32_t OnCreateSession(Comm::Session** ppSession, const Comm::Socket::Address& peer, Comm::Socket* pSocket,
                             const uint8_t* pFirstData, uint32_t firstDataSize) override;
    // Frees the place of a session past its head's time, else of the
    // connection idle longest between kept-alive requests.
    bool ReleaseSessionForNewcomer() override;

private:
    OnClientConnectCallback* GetConnectCallback();
    // Ends every connection, each told to the connect callback.
    void EndSessions();

    Options m_Options;
    vemo::VemoCriticalSection m_Lock;
    OnClientConnectCallback* m_pConnectCallback = nullptr;
    bool m_ServiceRunning = false;
    uint16_t m_Port = 0;
};

}  // namespace tarn

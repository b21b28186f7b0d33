#pragma once

#include <cstdint>

#include "TarnOnClientConnectCallback.h"
#include "TarnOnFillOptionsCallback.h"
#include "VemoPropertyStorage.h"

namespace tarn {

// Results of the network server's own operations, beside VEMO_OK and the
// framework's results (a null server name gives VEMO_UNEXPECTED).
enum TarnServerResult : VEMO_RESULT {
    TARN_SERVER_BIND_FAILED = 3,           // StartService: the port cannot be bound
    TARN_SERVER_ALREADY_RUNNING = 8,       // StartService while running
    TARN_SERVER_NOT_RUNNING = 9,           // StopService while stopped
    TARN_SERVER_SESSION_NOT_CREATED = 10,  // a first datagram or connection that opens no session
    TARN_SERVER_UDP_RUNNING = 13,          // SetDatagramSize while the UDP service runs
    TARN_SERVER_DISCOVERY_REFUSED = 14,    // from OnDiscoveryRequest: refuse the client
};

// What the network server's sessions tell the datagram and stream servers of
// a message: handled, or why not. The stream server ends the connection on
// TARN_SESSION_ENDED and traces the others.
enum TarnSessionResult : uint32_t {
    TARN_SESSION_OK = 0,
    TARN_SESSION_RETRY = 8,            // the socket was busy or timed out
    TARN_SESSION_INVALID_MESSAGE = 9,  // refused by the protocol, or empty
    TARN_SESSION_ENDED = 13,           // the connection cannot go on
};

// The network service: UDP (and, for a "TCP://" URL, TCP) on one port,
// discovery and the hello handshake, with the streaming server deciding
// through its callbacks who may connect.
class TarnServer : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0x9d6bf699, 0x7436, 0x47a6, 0xa2, 0x48, 0xa4, 0x22, 0xc8, 0x74, 0x72, 0x2c)

    // VEMO_UNEXPECTED for a null name.
    virtual VEMO_RESULT SetServerName(const char* name) = 0;
    // TARN_SERVER_UDP_RUNNING while the UDP service runs.
    virtual VEMO_RESULT SetDatagramSize(uint64_t size) = 0;
    // TARN_SERVER_ALREADY_RUNNING when running already; TARN_SERVER_BIND_FAILED
    // when the port cannot be bound.
    virtual VEMO_RESULT StartService(const char* url, TarnOnClientConnectCallback* pCallback) = 0;
    // TARN_SERVER_NOT_RUNNING when not running.
    virtual VEMO_RESULT StopService() = 0;
    virtual VEMO_RESULT SetFillOptionsCallback(TarnOnFillOptionsCallback* pCallback) = 0;

protected:
    ~TarnServer() = default;
};

}  // namespace tarn

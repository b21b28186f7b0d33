#pragma once

#include <cstdint>

#include "Socket.h"

namespace Comm {

// A TCP socket: listen and accept, and loops that move a whole buffer.
class StreamSocket : public Socket {
public:
    VEMO_DECLARE_IID(0x48167349, 0x8ce1, 0x461c, 0xb0, 0xb4, 0x29, 0x7e, 0x89, 0xd8, 0x80, 0x02)

    StreamSocket();
    // An accepted connection.
    StreamSocket(Handle handle, const Address& peer);

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    virtual TransportResult Listen(int backlog);
    // Hands the new connection out with one reference.
    virtual TransportResult Accept(StreamSocket** ppSocket);
    // Fill or send the whole buffer; 0 bytes asked for gives SOCKET_UNKNOWN_ERROR.
    virtual TransportResult ReceiveAll(void* pBuffer, size_t size, size_t* pReceived, int flags = 0);
    virtual TransportResult SendAll(const void* pBuffer, size_t size, size_t* pSent, int flags = 0);
    virtual TransportResult CreateSocket(StreamSocket** ppSocket, Handle handle, const Address& peer);
};

}  // namespace Comm

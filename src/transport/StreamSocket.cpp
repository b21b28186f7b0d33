/*
 * Puts TCP-specific steps on top of Socket: opening a listener, turning accepted handles into new
 * reference-counted sockets, and looping over partial transfers. Accept passes the handle it gets
 * to CreateSocket, which owns it from then on. Listen and Accept hold m_UseLock shared while they
 * touch m_Handle, so they can run side by side but not during an exclusive hold. ReceiveAll and
 * SendAll take no lock themselves and repeat the single-shot Receive and Send.
 */
#include "StreamSocket.h"

#include <mutex>
#include <shared_mutex>

#include "TraceAdapter.h"

namespace Comm {

namespace {
constexpr const wchar_t* kScope = L"Comm::StreamSocket";
}

StreamSocket::StreamSocket() : Socket(PosixSocketApi::kTypeStream, PosixSocketApi::kProtocolTcp) {}

StreamSocket::StreamSocket(Handle handle, const Address& peer)
    : Socket(handle, PosixSocketApi::kTypeStream, PosixSocketApi::kProtocolTcp, peer) {}

VEMO_RESULT StreamSocket::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == StreamSocket::IID()) {
        *ppInterface = this;
        Acquire();
        return VEMO_OK;
    }
    return Socket::QueryInterface(iid, ppInterface);
}

TransportResult StreamSocket::Listen(int backlog) {
    const std::shared_lock<std::shared_mutex> use(m_UseLock);
    if (!IsOpen()) {
        VEMO_TRACE_E(kScope, L"Listen() err=%s", ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (PosixSocketApi::Listen(m_Handle, backlog) != 0) {
        // Read before anything else runs, since a later call could replace the last socket error.
        const int error = PosixSocketApi::LastError();
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"Listen() listen() failed: err=%s socketerr=%d", ErrorText(code), error);
        return code;
    }
    return SOCKET_OK;
}

TransportResult StreamSocket::Accept(StreamSocket** ppSocket) {
    if (ppSocket != nullptr) {
        *ppSocket = nullptr;
    }
    const std::shared_lock<std::shared_mutex> use(m_UseLock);
    if (!IsOpen()) {
        VEMO_TRACE_E(kScope, L"Accept() err=%s", ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (m_Type != PosixSocketApi::kTypeStream) {
        VEMO_TRACE_E(kScope, L"Accept() err=%s", ErrorText(SOCKET_TYPE_NOT_SUPPORTED));
        return SOCKET_TYPE_NOT_SUPPORTED;
    }
    // Checked before accept() is called, so no connection is taken off the queue that could not be
    // handed out. The open and type checks come first, so a null pointer on a closed socket gives
    // SOCKET_NOT_OPEN.
    if (ppSocket == nullptr) {
        return SOCKET_INVALID_ARGUMENT;
    }
    Address peer;
    uint32_t length = Address::kStorageBytes;
    const Handle accepted = PosixSocketApi::Accept(m_Handle, peer.GetData(), &length);
    if (accepted == PosixSocketApi::kInvalidHandle) {
        const int error = PosixSocketApi::LastError();
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"Accept() accept() failed: err=%s socketerr=%d", ErrorText(code), error);
        return code;
    }
    if (peer.GetFamily() == PosixSocketApi::kFamilyIPv4) {
        return CreateSocket(ppSocket, accepted, IPv4Address(peer));
    }
    return CreateSocket(ppSocket, accepted, peer);
}

TransportResult StreamSocket::CreateSocket(StreamSocket** ppSocket, Handle handle, const Address& peer) {
    if (ppSocket == nullptr) {
        // The handle belongs to this method even when it fails; left open here, the descriptor
        // would leak.
        PosixSocketApi::Close(handle);
        return SOCKET_INVALID_ARGUMENT;
    }
    *ppSocket = new StreamSocket(handle, peer);
    (*ppSocket)->Acquire();
    return SOCKET_OK;
}

TransportResult StreamSocket::ReceiveAll(void* pBuffer, size_t size, size_t* pReceived, int flags) {
    if (pReceived != nullptr) {
        *pReceived = 0;
    }
    if (size == 0) {
        return SOCKET_UNKNOWN_ERROR;
    }
    uint8_t* pBytes = static_cast<uint8_t*>(pBuffer);
    size_t total = 0;
    TransportResult result = SOCKET_OK;
    while (total < size) {
        size_t received = 0;
        // Asks only for what is still missing: with size 1000 and 400 bytes received, the next
        // call wants 600 bytes at offset 400.
        result = Receive(pBytes != nullptr ? pBytes + total : nullptr, size - total, &received, flags);
        if (result != SOCKET_OK) {
            break;
        }
        // Success with no bytes would loop forever, so it ends the transfer as a timeout.
        if (received == 0) {
            result = SOCKET_CONNECTION_TIMEOUT;
            break;
        }
        total += received;
    }
    // Written on failure too: an error after 400 of 1000 bytes still reports 400.
    if (pReceived != nullptr) {
        *pReceived = total;
    }
    return result;
}

TransportResult StreamSocket::SendAll(const void* pBuffer, size_t size, size_t* pSent, int flags) {
    if (pSent != nullptr) {
        *pSent = 0;
    }
    if (size == 0) {
        return SOCKET_UNKNOWN_ERROR;
    }
    const uint8_t* pBytes = static_cast<const uint8_t*>(pBuffer);
    size_t total = 0;
    TransportResult result = SOCKET_OK;
    while (total < size) {
        size_t sent = 0;
        // Send may take only part of the data, so each pass continues at the first unsent byte. An
        // error keeps the count reached so far.
        result = Send(pBytes != nullptr ? pBytes + total : nullptr, size - total, &sent, flags);
        if (result != SOCKET_OK) {
            break;
        }
        if (sent == 0) {
            result = SOCKET_CONNECTION_TIMEOUT;
            break;
        }
        total += sent;
        if (total < size) {
            VEMO_TRACE_I(kScope, L"SendAll sent less %lu than requested %lu", static_cast<unsigned long>(sent),
                         static_cast<unsigned long>(size));
        }
    }
    if (pSent != nullptr) {
        *pSent = total;
    }
    return result;
}

}  // namespace Comm

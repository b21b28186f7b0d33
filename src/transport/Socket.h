#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "Initializer.h"
#include "PosixSocketApi.h"
#include "TransportResult.h"
#include "Url.h"
#include "VemoInterface.h"

namespace Comm {

// One socket as a counted object; every failure becomes a transport result
// with one trace line. Users serialise their use of one socket, except that
// a server's datagram socket is sent on by several sessions at once and may
// be closed while they do: Close waits for the calls under way, so none of
// them reaches a handle number the system has given to another socket.
class Socket : public vemo::VemoInterfaceImpl<vemo::VemoInterface>, private Initializer {
public:
    VEMO_DECLARE_IID(0x3a955d2f, 0x37c9, 0x4050, 0xaf, 0x29, 0x7d, 0x79, 0x67, 0x1d, 0x97, 0x07)

    class Address;
    class IPv4Address;
    typedef PosixSocketApi::Handle Handle;

    // Default send time-out, in whole seconds.
    static constexpr int32_t kDefaultSendTimeoutSeconds = 5;
    static constexpr uint32_t kDefaultTimeoutMs = 5000;

    Socket(int type, int protocol);
    ~Socket() override;

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    virtual TransportResult Open();
    virtual TransportResult Close();
    virtual TransportResult Bind(const Address& address);
    virtual TransportResult Bind(const Url& url);
    virtual TransportResult Connect(const Address& address);
    virtual TransportResult Connect(const Url& url);
    virtual TransportResult Send(const void* pBuffer, size_t size, size_t* pSent, int flags = 0);
    virtual TransportResult Receive(void* pBuffer, size_t size, size_t* pReceived, int flags = 0);
    virtual TransportResult SetSocketOpt(int level, int name, const void* pValue, uint32_t length);

    // Send time-out 5 s, and 5000 ms for the system's send and receive time-outs.
    void SetDefaultTimeouts();
    // 0 or less: sends wait for room without limit.
    void SetSendTimeout(int32_t seconds) { m_SendTimeoutSeconds = seconds; }
    int32_t GetSendTimeout() const { return m_SendTimeoutSeconds; }
    // Waits up to the given seconds (no limit at 0 or less) until a send
    // would not block: SOCKET_OK, SOCKET_CONNECTION_TIMEOUT on time-out, else
    // the failure's code.
    TransportResult WaitWritable(int32_t timeoutSeconds);
    TransportResult SetNonBlocking(bool nonBlocking);
    // The address the socket is bound to (the port the system chose for 0).
    TransportResult GetLocalAddress(Address& address) const;

    bool IsOpen() const { return m_Handle.load() != PosixSocketApi::kInvalidHandle; }
    Handle GetHandle() const { return m_Handle; }
    int GetFamily() const { return m_Family; }
    int GetType() const { return m_Type; }
    int GetProtocol() const { return m_Protocol; }
    std::shared_ptr<Address> GetPeerAddress() const { return m_pPeerAddress; }

protected:
    // An accepted connection: the handle is open already.
    Socket(Handle handle, int type, int protocol, const Address& peer);

    // The transport result of an errno value or resolver error; one the
    // socket layer does not know is traced.
    static TransportResult TranslateError(int error);

    // "<op> err=..." checks of an operation's socket and buffer.
    TransportResult CheckBuffer(const wchar_t* scope, const wchar_t* operation, const void* pBuffer, size_t size) const;

    // Every call on the handle holds the use lock shared; Open and Close
    // change the handle holding it exclusively.
    std::atomic<Handle> m_Handle{PosixSocketApi::kInvalidHandle};
    mutable std::shared_mutex m_UseLock;
    int m_Family = PosixSocketApi::kFamilyIPv4;
    int m_Type;
    int m_Protocol;
    std::shared_ptr<Address> m_pPeerAddress;
    // A server's datagram socket is shared: each new session sets its
    // time-outs while other sessions' senders read them.
    std::atomic<int32_t> m_SendTimeoutSeconds{0};

private:
    typedef TransportResult (Socket::*AddressOperation)(const Address&);
    // WaitWritable with the use lock held.
    TransportResult WaitWritableInUse(int32_t timeoutSeconds);
    // Wakes the calls that wait or block on the handle: they fail at once.
    void EndCallsInUse();
    TransportResult ResolveAndApply(const wchar_t* operation, const Url& url, const std::string& service,
                                    AddressOperation apply);
};

// Hands out the object a counted member holds, with a reference added:
// VEMO_INVALID_POINTER for a null out pointer, SOCKET_NOT_OPEN when there is none.
template <class T>
uint32_t HandOutSocket(const vemo::VemoInterfacePtr_T<T>& pHeld, T** ppOut) {
    if (ppOut == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppOut = pHeld.GetPtr();
    if (*ppOut == nullptr) {
        return SOCKET_NOT_OPEN;
    }
    (*ppOut)->Acquire();
    return SOCKET_OK;
}

}  // namespace Comm

#include "SocketAddress.h"

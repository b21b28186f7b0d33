#include "Socket.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <vector>

#include "TraceAdapter.h"

namespace Comm {

namespace {

constexpr const wchar_t* kScope = L"Comm::Socket";
// One system call moves at most this much; larger sizes go in chunks.
constexpr size_t kMaxBytesPerCall = INT_MAX;
// Keeps a wait in milliseconds within 32 bits.
constexpr int32_t kMaxWaitSeconds = INT_MAX / 1000;

typedef std::shared_lock<std::shared_mutex> InUse;
typedef std::unique_lock<std::shared_mutex> Changing;

}  // namespace

Socket::Socket(int type, int protocol) : m_Type(type), m_Protocol(protocol) { Open(); }

Socket::Socket(Handle handle, int type, int protocol, const Address& peer)
    : m_Handle(handle), m_Type(type), m_Protocol(protocol), m_pPeerAddress(peer.Clone()) {}

Socket::~Socket() { Close(); }

VEMO_RESULT Socket::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == Socket::IID()) {
        *ppInterface = this;
        Acquire();
        return VEMO_OK;
    }
    return VemoInterfaceImpl::QueryInterface(iid, ppInterface);
}

TransportResult Socket::TranslateError(int error) {
    bool known = true;
    const TransportResult code = PosixSocketApi::TranslateError(error, &known);
    if (!known) {
        VEMO_TRACE_E(kScope, L"Unknown error code (%d) - debug me", error);
    }
    return code;
}

TransportResult Socket::Open() {
    const Changing changing(m_UseLock);
    if (IsOpen()) {
        VEMO_TRACE_E(kScope, L"Open() err=%s", ErrorText(SOCKET_ALREADY_OPEN));
        return SOCKET_ALREADY_OPEN;
    }
    m_Handle = PosixSocketApi::Open(m_Family, m_Type, m_Protocol);
    if (!IsOpen()) {
        const TransportResult code = TranslateError(PosixSocketApi::LastError());
        VEMO_TRACE_E(kScope, L"Open() - socket() failed err=%s", ErrorText(code));
        return code;
    }
    return SOCKET_OK;
}

TransportResult Socket::Close() {
    Changing changing(m_UseLock, std::try_to_lock);
    if (!changing.owns_lock()) {
        // A send may wait up to its time-out for room: it is ended rather
        // than waited for.
        EndCallsInUse();
        changing.lock();
    }
    if (!IsOpen()) {
        return SOCKET_NOT_OPEN;
    }
    PosixSocketApi::Close(m_Handle);
    m_Handle = PosixSocketApi::kInvalidHandle;
    m_pPeerAddress.reset();
    return SOCKET_OK;
}

void Socket::EndCallsInUse() {
    // Under the shared lock the handle is still this socket's own.
    const InUse use(m_UseLock);
    if (IsOpen()) {
        PosixSocketApi::Shutdown(m_Handle);
    }
}

TransportResult Socket::Bind(const Address& address) {
    const InUse use(m_UseLock);
    if (!IsOpen()) {
        VEMO_TRACE_E(kScope, L"Bind() err=%s", ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (PosixSocketApi::Bind(m_Handle, address.GetData(), address.GetLength()) != 0) {
        const TransportResult code = TranslateError(PosixSocketApi::LastError());
        VEMO_TRACE_E(kScope, L"Bind()  bind() failed err=%s", ErrorText(code));
        return code;
    }
    return SOCKET_OK;
}

TransportResult Socket::Bind(const Url& url) {
    const std::string service = !url.portText.empty() ? url.portText : url.protocol;
    if (service.empty()) {
        VEMO_TRACE_E(kScope, L"Bind() invalid port or protocol url=%S err=%s", url.ToString().c_str(),
                     ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    if (url.host == "*" && m_Family == PosixSocketApi::kFamilyIPv4) {
        return Bind(IPv4Address(std::string("*"), url.port));
    }
    return ResolveAndApply(L"Bind()", url, service, static_cast<AddressOperation>(&Socket::Bind));
}

TransportResult Socket::Connect(const Address& address) {
    const InUse use(m_UseLock);
    if (!IsOpen()) {
        VEMO_TRACE_E(kScope, L"Connect() err=%s", ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (PosixSocketApi::Connect(m_Handle, address.GetData(), address.GetLength()) != 0) {
        return TranslateError(PosixSocketApi::LastError());
    }
    m_pPeerAddress = address.Clone();
    return SOCKET_OK;
}

TransportResult Socket::Connect(const Url& url) {
    if (url.host.empty()) {
        return SOCKET_INVALID_ARGUMENT;
    }
    if (url.portText.empty()) {
        VEMO_TRACE_E(kScope, L"Connect() invalid port or protocol url=%S err=%s", url.ToString().c_str(),
                     ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    return ResolveAndApply(L"Connect()", url, url.portText, static_cast<AddressOperation>(&Socket::Connect));
}

TransportResult Socket::ResolveAndApply(const wchar_t* operation, const Url& url, const std::string& service,
                                        AddressOperation apply) {
    std::vector<PosixSocketApi::ResolvedAddress> results;
    const int error = PosixSocketApi::Resolve(url.host.c_str(), service.c_str(), results);
    if (error != 0) {
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"%s getaddrinfo() failed url=%S err=%s", operation, url.ToString().c_str(),
                     ErrorText(code));
        return code;
    }
    for (const PosixSocketApi::ResolvedAddress& result : results) {
        if (result.family != m_Family) {
            continue;
        }
        if (result.family == PosixSocketApi::kFamilyIPv4) {
            return (this->*apply)(IPv4Address(result.address.data(), result.address.size()));
        }
        return (this->*apply)(Address(result.address.data(), Address::kSignificantBytes));
    }
    // A name with no address of this family must not pass for bound or connected.
    VEMO_TRACE_E(kScope, L"%s no address of the socket's family url=%S err=%s", operation, url.ToString().c_str(),
                 ErrorText(SOCKET_INVALID_ADDRESS));
    return SOCKET_INVALID_ADDRESS;
}

TransportResult Socket::CheckBuffer(const wchar_t* scope, const wchar_t* operation, const void* pBuffer,
                                    size_t size) const {
    if (!IsOpen()) {
        VEMO_TRACE_E(scope, L"%s err=%s", operation, ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (pBuffer == nullptr) {
        VEMO_TRACE_E(scope, L"%s buffer is NULL err=%s", operation, ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    if (size == 0) {
        VEMO_TRACE_E(scope, L"%s buffer size is 0 err=%s", operation, ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    return SOCKET_OK;
}

TransportResult Socket::WaitWritable(int32_t timeoutSeconds) {
    const InUse use(m_UseLock);
    return WaitWritableInUse(timeoutSeconds);
}

TransportResult Socket::WaitWritableInUse(int32_t timeoutSeconds) {
    if (!IsOpen()) {
        return SOCKET_NOT_OPEN;
    }
    PosixSocketApi::WaitEntry entry{m_Handle, false};
    const int32_t timeoutMs = timeoutSeconds > 0 ? std::min(timeoutSeconds, kMaxWaitSeconds) * 1000 : -1;
    const int ready = PosixSocketApi::Wait(&entry, 1, true, PosixSocketApi::kInvalidHandle, timeoutMs, nullptr);
    if (ready < 0) {
        return TranslateError(PosixSocketApi::LastError());
    }
    return ready == 0 ? SOCKET_CONNECTION_TIMEOUT : SOCKET_OK;
}

TransportResult Socket::Send(const void* pBuffer, size_t size, size_t* pSent, int flags) {
    if (pSent != nullptr) {
        *pSent = 0;
    }
    const InUse use(m_UseLock);
    const TransportResult check = CheckBuffer(kScope, L"Send()", pBuffer, size);
    if (check != SOCKET_OK) {
        return check;
    }
    const TransportResult wait = WaitWritableInUse(m_SendTimeoutSeconds);
    if (wait == SOCKET_CONNECTION_TIMEOUT) {
        return wait;
    }
    if (wait != SOCKET_OK) {
        VEMO_TRACE_E(kScope, L"Send() select() failed: err=%s socketerr=%d", ErrorText(wait),
                     PosixSocketApi::LastError());
        return wait;
    }
    const int64_t sent = PosixSocketApi::Send(m_Handle, pBuffer, std::min(size, kMaxBytesPerCall), flags);
    if (sent < 0) {
        const int error = PosixSocketApi::LastError();
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"Send() send() failed: err=%s socketerr=%d, size=%lu", ErrorText(code), error,
                     static_cast<unsigned long>(size));
        return code;
    }
    if (pSent != nullptr) {
        *pSent = static_cast<size_t>(sent);
    }
    return SOCKET_OK;
}

TransportResult Socket::Receive(void* pBuffer, size_t size, size_t* pReceived, int flags) {
    if (pReceived != nullptr) {
        *pReceived = 0;
    }
    const InUse use(m_UseLock);
    const TransportResult check = CheckBuffer(kScope, L"Receive()", pBuffer, size);
    if (check != SOCKET_OK) {
        return check;
    }
    const int64_t received = PosixSocketApi::Receive(m_Handle, pBuffer, std::min(size, kMaxBytesPerCall), flags);
    if (received < 0) {
        const int error = PosixSocketApi::LastError();
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"Receive() recv() failed: err=%s socketerr=%d", ErrorText(code), error);
        return code;
    }
    if (received == 0) {
        VEMO_TRACE_D(kScope, L"Receive() - connection was closed by peer");
        return SOCKET_CONNECTION_CLOSED;
    }
    if (pReceived != nullptr) {
        *pReceived = static_cast<size_t>(received);
    }
    return SOCKET_OK;
}

TransportResult Socket::SetSocketOpt(int level, int name, const void* pValue, uint32_t length) {
    const InUse use(m_UseLock);
    if (!IsOpen()) {
        VEMO_TRACE_E(kScope, L"SetSocketOpt() err=%s ", ErrorText(SOCKET_NOT_OPEN));
        return SOCKET_NOT_OPEN;
    }
    if (PosixSocketApi::SetOption(m_Handle, level, name, pValue, length) != 0) {
        const int error = PosixSocketApi::LastError();
        const TransportResult code = TranslateError(error);
        VEMO_TRACE_E(kScope, L"SetSocketOpt() setsockopt() failed: err=%s socketerr=%d", ErrorText(code), error);
        return code;
    }
    return SOCKET_OK;
}

void Socket::SetDefaultTimeouts() {
    m_SendTimeoutSeconds = kDefaultSendTimeoutSeconds;
    const PosixSocketApi::TimeoutValue timeout = PosixSocketApi::MakeTimeout(kDefaultTimeoutMs);
    SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionReceiveTimeout, &timeout, sizeof(timeout));
    SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionSendTimeout, &timeout, sizeof(timeout));
}

TransportResult Socket::SetNonBlocking(bool nonBlocking) {
    const InUse use(m_UseLock);
    if (!IsOpen()) {
        return SOCKET_NOT_OPEN;
    }
    if (PosixSocketApi::SetNonBlocking(m_Handle, nonBlocking) != 0) {
        return TranslateError(PosixSocketApi::LastError());
    }
    return SOCKET_OK;
}

TransportResult Socket::GetLocalAddress(Address& address) const {
    const InUse use(m_UseLock);
    if (!IsOpen()) {
        return SOCKET_NOT_OPEN;
    }
    uint32_t length = Address::kStorageBytes;
    if (PosixSocketApi::LocalAddress(m_Handle, address.GetData(), &length) != 0) {
        return TranslateError(PosixSocketApi::LastError());
    }
    return SOCKET_OK;
}

}  // namespace Comm

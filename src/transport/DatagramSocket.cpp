#include "DatagramSocket.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "SecondsClock.h"
#include "TraceAdapter.h"
#include "VemoCriticalSection.h"
#include "VemoLock.h"

namespace Comm {

namespace {

constexpr const wchar_t* kScope = L"Comm::DatagramSocket";
constexpr size_t kIPv4Offset = 4;

// The process-wide broadcast list, rebuilt at most once a second.
struct BroadcastList {
    vemo::VemoCriticalSection lock;
    std::vector<Socket::IPv4Address> addresses;
    int64_t lastRefreshSeconds = 0;
    bool refreshed = false;
};

BroadcastList& GetBroadcastList() {
    static BroadcastList list;
    return list;
}

}  // namespace

DatagramSocket::DatagramSocket() : Socket(PosixSocketApi::kTypeDatagram, PosixSocketApi::kProtocolUdp) {}

VEMO_RESULT DatagramSocket::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface != nullptr && iid == DatagramSocket::IID()) {
        *ppInterface = this;
        Acquire();
        return VEMO_OK;
    }
    return Socket::QueryInterface(iid, ppInterface);
}

TransportResult DatagramSocket::SendTo(const void* pBuffer, size_t size, const Address& address, size_t* pSent,
                                       int flags) {
    if (pSent != nullptr) {
        *pSent = 0;
    }
    const std::shared_lock<std::shared_mutex> use(m_UseLock);
    const TransportResult check = CheckBuffer(kScope, L"SendTo()", pBuffer, size);
    if (check != SOCKET_OK) {
        return check;
    }
    if (address.GetFamily() != m_Family) {
        VEMO_TRACE_E(kScope, L"SendTo() invalid address family err=%s", ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    const int64_t sent =
        PosixSocketApi::SendTo(m_Handle, pBuffer, size, flags, address.GetData(), address.GetLength());
    if (sent <= 0) {
        const TransportResult code = TranslateError(sent < 0 ? PosixSocketApi::LastError() : 0);
        // A send told not to wait that finds no room is no failure: its
        // caller waits for room and sends again.
        if (code != SOCKET_WOULD_BLOCK || (flags & PosixSocketApi::kFlagDontWait) == 0) {
            VEMO_TRACE_E(kScope, L"SendTo() sendto() failed err=%s", ErrorText(code));
        }
        return code;
    }
    if (pSent != nullptr) {
        *pSent = static_cast<size_t>(sent);
    }
    return SOCKET_OK;
}

TransportResult DatagramSocket::SendSegmentedTo(const void* pBuffer, size_t size, uint16_t segmentSize,
                                                const Address& address, size_t* pSent, int flags) {
    if (pSent != nullptr) {
        *pSent = 0;
    }
    const std::shared_lock<std::shared_mutex> use(m_UseLock);
    const TransportResult check = CheckBuffer(kScope, L"SendSegmentedTo()", pBuffer, size);
    if (check != SOCKET_OK) {
        return check;
    }
    if (address.GetFamily() != m_Family || segmentSize == 0) {
        VEMO_TRACE_E(kScope, L"SendSegmentedTo() invalid argument err=%s", ErrorText(SOCKET_INVALID_ARGUMENT));
        return SOCKET_INVALID_ARGUMENT;
    }
    const int64_t sent = PosixSocketApi::SendSegmentedTo(m_Handle, pBuffer, size, segmentSize, flags,
                                                         address.GetData(), address.GetLength());
    if (sent <= 0) {
        const int error = sent < 0 ? PosixSocketApi::LastError() : 0;
        if (sent < 0 && PosixSocketApi::IsSegmentationRefused(error)) {
            return SOCKET_OPERATION_NOT_SUPPORTED;
        }
        const TransportResult code = TranslateError(error);
        if (code != SOCKET_WOULD_BLOCK || (flags & PosixSocketApi::kFlagDontWait) == 0) {
            VEMO_TRACE_E(kScope, L"SendSegmentedTo() sendmsg() failed err=%s", ErrorText(code));
        }
        return code;
    }
    if (static_cast<size_t>(sent) != size) {
        return SOCKET_UNKNOWN_ERROR;
    }
    if (pSent != nullptr) {
        *pSent = static_cast<size_t>(sent);
    }
    return SOCKET_OK;
}

TransportResult DatagramSocket::ReceiveFrom(void* pBuffer, size_t size, Address* pAddress, size_t* pReceived,
                                            int flags) {
    if (pReceived != nullptr) {
        *pReceived = 0;
    }
    const std::shared_lock<std::shared_mutex> use(m_UseLock);
    const TransportResult check = CheckBuffer(kScope, L"ReceiveFrom()", pBuffer, size);
    if (check != SOCKET_OK) {
        return check;
    }
    uint32_t length = Address::kStorageBytes;
    const int64_t received = PosixSocketApi::ReceiveFrom(
        m_Handle, pBuffer, size, flags, pAddress != nullptr ? pAddress->GetData() : nullptr,
        pAddress != nullptr ? &length : nullptr);
    if (received <= 0) {
        // A zero-length datagram is no failure of the call: no error to translate.
        const int error = received < 0 ? PosixSocketApi::LastError() : 0;
        const TransportResult code = TranslateError(error);
        if (received == 0) {
            VEMO_TRACE_D(kScope, L"ReceiveFrom() dropped a zero-length datagram");
        } else if (ShouldTraceReceiveError(error)) {
            VEMO_TRACE_E(kScope, L"ReceiveFrom() recvfrom() failed: err=%s socketerr=%d", ErrorText(code), error);
        }
        return code;
    }
    if (pReceived != nullptr) {
        *pReceived = static_cast<size_t>(received);
    }
    return SOCKET_OK;
}

bool DatagramSocket::ShouldTraceReceiveError(int error) {
    const int64_t now = SecondsClock::Now();
    std::lock_guard<std::mutex> lock(m_TraceLock);
    const auto last = m_LastReceiveTrace.find(error);
    if (last != m_LastReceiveTrace.end() && now - last->second < 1) {
        return false;
    }
    m_LastReceiveTrace[error] = now;  // the causes are the few errno values
    return true;
}

TransportResult DatagramSocket::SendToBroadcast(const void* pBuffer, size_t size, uint16_t port, size_t* pSent,
                                                int flags) {
    if (pSent != nullptr) {
        *pSent = 0;
    }
    RefreshBroadcastAddresses();
    std::vector<IPv4Address> addresses;
    {
        BroadcastList& list = GetBroadcastList();
        vemo::VemoLock lock(list.lock);
        addresses = list.addresses;
    }
    TransportResult result = SOCKET_OK;
    for (IPv4Address& address : addresses) {
        address.SetPort(port);
        result = SendTo(pBuffer, size, address, pSent, flags);
    }
    return result;
}

int DatagramSocket::RefreshBroadcastAddresses() {
    BroadcastList& list = GetBroadcastList();
    vemo::VemoLock lock(list.lock);
    const int64_t now = SecondsClock::Now();
    if (list.refreshed && now - list.lastRefreshSeconds < 1) {
        return 1;
    }
    list.refreshed = true;
    list.lastRefreshSeconds = now;
    list.addresses.clear();

    std::vector<PosixSocketApi::InterfaceAddress> interfaces;
    const int error = PosixSocketApi::ListIPv4Interfaces(interfaces);
    if (error != 0) {
        VEMO_TRACE_E(kScope, L"GetAdaptersAddresses() failed, error code %d", error);
        return 0;
    }
    for (const PosixSocketApi::InterfaceAddress& entry : interfaces) {
        // Family, port 0, the 4 address bytes, 8 zeros.
        uint8_t raw[Address::kSignificantBytes] = {};
        const uint16_t family = PosixSocketApi::kFamilyIPv4;
        std::memcpy(raw, &family, sizeof(family));
        bool hostMask = true;
        for (size_t i = 0; i < 4; ++i) {
            hostMask = hostMask && entry.mask[i] == 0xff;
            raw[kIPv4Offset + i] = static_cast<uint8_t>(entry.address[i] | static_cast<uint8_t>(~entry.mask[i]));
        }
        // A host route (prefix 32) has no broadcast address.
        if (hostMask) {
            continue;
        }
        const IPv4Address address(raw, sizeof(raw));
        VEMO_TRACE_D(kScope, L"Added broadcast interface %S, address %S", entry.name.c_str(),
                     address.Describe().c_str());
        list.addresses.push_back(address);
    }
    return 1;
}

}  // namespace Comm

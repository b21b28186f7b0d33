#include "LoopbackUdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarn::test {

namespace {

// A request, not a guarantee: the kernel may cap it, and Open goes on whatever setsockopt returns.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

// Returns the length that fits the family written, as bind and sendto need it. The port is swapped
// to network order; the address bytes are already in that order and are copied as they are. A
// family other than 6 is written as IPv4.
socklen_t ToSockaddr(const LoopbackAddress& address, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof(out));
    if (address.family == 6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        std::memcpy(&in6->sin6_addr, address.bytes, 16);
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr, address.bytes, 4);
    return sizeof(sockaddr_in);
}

// The reverse of ToSockaddr. Another address family leaves the result unset, with family 0.
LoopbackAddress FromSockaddr(const sockaddr_storage& in) {
    LoopbackAddress address;
    if (in.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&in);
        address.family = 6;
        address.port = ntohs(in6->sin6_port);
        std::memcpy(address.bytes, &in6->sin6_addr, 16);
    } else if (in.ss_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&in);
        address.family = 4;
        address.port = ntohs(in4->sin_port);
        std::memcpy(address.bytes, &in4->sin_addr, 4);
    }
    return address;
}

// Microsecond waits: the relay's delays are often shorter than a millisecond.
int PollFor(pollfd* entries, size_t count, std::chrono::microseconds timeout) {
    // A negative timeout becomes zero. 1,500,000 microseconds, for example, splits into 1 second
    // and 500,000,000 nanoseconds.
    const int64_t micros = timeout.count() > 0 ? timeout.count() : 0;
    const timespec wait{static_cast<time_t>(micros / 1000000), static_cast<long>((micros % 1000000) * 1000)};
    int ready;
    do {
        ready = ppoll(entries, count, &wait, nullptr);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

}  // namespace

LoopbackAddress LoopbackAddress::Ipv4Loopback(uint16_t port) {
    LoopbackAddress address;
    address.family = 4;
    address.port = port;
    // The other bytes start at zero, so setting the first and last of four gives 127.0.0.1.
    address.bytes[0] = 127;
    address.bytes[3] = 1;
    return address;
}

LoopbackAddress LoopbackAddress::Ipv6Loopback(uint16_t port) {
    LoopbackAddress address;
    address.family = 6;
    address.port = port;
    address.bytes[15] = 1;
    return address;
}

bool LoopbackAddress::IsLoopback() const {
    if (family == 4) {
        return bytes[0] == 127;
    }
    if (family == 6) {
        static const uint8_t kIpv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(bytes, kIpv6Loopback, 16) == 0;
    }
    // An unset address is not loopback, which makes SendTo refuse it.
    return false;
}

std::string LoopbackAddress::ToString() const {
    if (!IsSet()) {
        return "(unset)";
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family == 6 ? AF_INET6 : AF_INET, bytes, text, sizeof(text));
    return family == 6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                       : std::string(text) + ":" + std::to_string(port);
}

bool LoopbackAddress::operator==(const LoopbackAddress& other) const {
    // Compares just the bytes the family uses: 16 for IPv6, otherwise the first 4.
    return family == other.family && port == other.port &&
           std::memcmp(bytes, other.bytes, family == 6 ? 16 : 4) == 0;
}

LoopbackUdpSocket::~LoopbackUdpSocket() {
    Close();
}

bool LoopbackUdpSocket::Open(int family) {
    // Reopening drops the earlier handle first, so it does not leak; the port may change.
    Close();
    m_Family = family == 6 ? 6 : 4;
    m_Handle = socket(m_Family == 6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Handle < 0) {
        return false;
    }
    setsockopt(m_Handle, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    setsockopt(m_Handle, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof(kSocketBufferBytes));
    const LoopbackAddress local =
        m_Family == 6 ? LoopbackAddress::Ipv6Loopback(0) : LoopbackAddress::Ipv4Loopback(0);
    sockaddr_storage storage;
    const socklen_t length = ToSockaddr(local, storage);
    if (bind(m_Handle, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        Close();
        return false;
    }
    // Tells getsockname the room in storage, which is reused here; the call overwrites it with the
    // actual length. This is how the port chosen for bind's port 0 is learned.
    socklen_t boundLength = sizeof(storage);
    if (getsockname(m_Handle, reinterpret_cast<sockaddr*>(&storage), &boundLength) != 0) {
        Close();
        return false;
    }
    m_Port = FromSockaddr(storage).port;
    return true;
}

// Can be called repeatedly. The family is kept, so LocalAddress then gives the loopback address
// with port 0.
void LoopbackUdpSocket::Close() {
    if (m_Handle >= 0) {
        close(m_Handle);
        m_Handle = -1;
    }
    m_Port = 0;
}

LoopbackAddress LoopbackUdpSocket::LocalAddress() const {
    return m_Family == 6 ? LoopbackAddress::Ipv6Loopback(m_Port) : LoopbackAddress::Ipv4Loopback(m_Port);
}

bool LoopbackUdpSocket::AllowBroadcast() {
    const int on = 1;
    return m_Handle >= 0 && setsockopt(m_Handle, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0;
}

bool LoopbackUdpSocket::SendTo(const uint8_t* data, size_t size, const LoopbackAddress& to) {
    if (m_Handle < 0 || !to.IsLoopback() || to.family != m_Family) {
        return false;
    }
    sockaddr_storage storage;
    const socklen_t length = ToSockaddr(to, storage);
    for (;;) {
        const ssize_t sent = sendto(m_Handle, data, size, 0, reinterpret_cast<sockaddr*>(&storage), length);
        if (sent >= 0) {
            // A datagram goes out whole or not at all, so an equal size is the success case.
            return static_cast<size_t>(sent) == size;
        }
        // A full send buffer on loopback clears as the peer reads.
        if (errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
            return false;
        }
        // After a signal the send is retried at once; with a full buffer it first waits up to 1 ms
        // for room.
        if (errno != EINTR) {
            pollfd entry{m_Handle, POLLOUT, 0};
            PollFor(&entry, 1, std::chrono::microseconds(1000));
        }
    }
}

std::optional<size_t> LoopbackUdpSocket::ReceiveFrom(uint8_t* buffer, size_t capacity, LoopbackAddress* from,
                                                     std::chrono::microseconds timeout) {
    if (m_Handle < 0) {
        return std::nullopt;
    }
    // A zero timeout skips the poll and relies on MSG_DONTWAIT below to return at once.
    if (timeout.count() > 0) {
        pollfd entry{m_Handle, POLLIN, 0};
        if (PollFor(&entry, 1, timeout) <= 0) {
            return std::nullopt;
        }
    }
    sockaddr_storage storage;
    socklen_t length = sizeof(storage);
    // MSG_DONTWAIT is needed even after a successful poll, since Linux may report a datagram and
    // then discard it on a bad checksum. A datagram longer than capacity is cut to fit.
    const ssize_t received =
        recvfrom(m_Handle, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&storage), &length);
    if (received < 0) {
        return std::nullopt;
    }
    if (from != nullptr) {
        *from = FromSockaddr(storage);
    }
    // An empty datagram gives a present 0, unlike the empty optional for no datagram.
    return static_cast<size_t>(received);
}

bool LoopbackUdpSocket::WaitReadable(LoopbackUdpSocket* const* sockets, size_t count, bool* ready,
                                     std::chrono::microseconds timeout) {
    pollfd entries[8];
    if (count > 8) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // A closed socket has handle -1, which poll skips, so its ready flag stays false.
        entries[i] = pollfd{sockets[i]->m_Handle, POLLIN, 0};
        ready[i] = false;
    }
    if (PollFor(entries, count, timeout) <= 0) {
        return false;
    }
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        // A pending error counts as ready so that the caller's next receive can collect it;
        // otherwise poll would keep returning early with nothing reported.
        ready[i] = (entries[i].revents & (POLLIN | POLLERR)) != 0;
        any = any || ready[i];
    }
    return any;
}

}  // namespace tarn::test

/*
 * Wraps the Linux socket, poll, eventfd and resolver calls, mostly keeping their convention of a
 * negative result with the reason in errno. That reason is read with LastError and turned into a
 * TransportResult by TranslateError, so errno has to survive until then; Resolve and
 * ListIPv4Interfaces return their error code directly instead. For IPv4 datagram sockets, Open
 * asks the kernel to queue ICMP errors, SendTo and SendSegmentedTo step over one such error, and
 * ReceiveFrom collects it and reports it with the peer's address. Wait polls many handles at once
 * and can be ended early through a wake handle that SignalWake raises and ResetWake lowers.
 */
#include "PosixSocketApi.h"

#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "TransportResult.h"

namespace Comm {

// Family, type, protocol, level and option numbers go to the system calls unconverted, so the
// header's constants must equal the platform's. A mismatch stops the build here.
static_assert(PosixSocketApi::kFamilyUnix == AF_UNIX && PosixSocketApi::kFamilyIPv4 == AF_INET &&
              PosixSocketApi::kFamilyIPv6 == AF_INET6);
static_assert(PosixSocketApi::kTypeStream == SOCK_STREAM && PosixSocketApi::kTypeDatagram == SOCK_DGRAM);
static_assert(PosixSocketApi::kProtocolTcp == IPPROTO_TCP && PosixSocketApi::kProtocolUdp == IPPROTO_UDP);
static_assert(PosixSocketApi::kLevelSocket == SOL_SOCKET && PosixSocketApi::kLevelTcp == IPPROTO_TCP);
static_assert(PosixSocketApi::kOptionReuseAddress == SO_REUSEADDR && PosixSocketApi::kOptionBroadcast == SO_BROADCAST &&
              PosixSocketApi::kOptionSendBuffer == SO_SNDBUF && PosixSocketApi::kOptionReceiveBuffer == SO_RCVBUF &&
              PosixSocketApi::kOptionReceiveTimeout == SO_RCVTIMEO &&
              PosixSocketApi::kOptionSendTimeout == SO_SNDTIMEO && PosixSocketApi::kOptionTcpNoDelay == TCP_NODELAY);
// A TimeoutValue can be handed to SetOption as raw bytes where the kernel expects a timeval, which
// needs the same size and the same offset for the microseconds.
static_assert(sizeof(PosixSocketApi::TimeoutValue) == sizeof(timeval) &&
              offsetof(PosixSocketApi::TimeoutValue, microseconds) == offsetof(timeval, tv_usec));

namespace {

// One row of the translation table. TranslateError scans the rows in order and the first match
// wins.
struct ErrorMapping {
    int error;
    TransportResult code;
};

// errno values (positive) and resolver errors (negative in glibc) share the
// one table.
constexpr ErrorMapping kErrorTable[] = {
    {EAFNOSUPPORT, SOCKET_AF_NOT_SUPPORTED},
    {EPROTONOSUPPORT, SOCKET_PROTOCOL_NOT_SUPPORTED},
    {EPROTOTYPE, SOCKET_PROTOCOL_NOT_SUPPORTED},
    {EOPNOTSUPP, SOCKET_OPERATION_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, SOCKET_TYPE_NOT_SUPPORTED},
    {EINVAL, SOCKET_INVALID_ARGUMENT},
    {EADDRNOTAVAIL, SOCKET_INVALID_ADDRESS},
    {EINPROGRESS, SOCKET_BUSY},
    {EADDRINUSE, SOCKET_IN_USE},
    {ENETDOWN, SOCKET_NETWORK_DOWN},
    {EMFILE, SOCKET_NO_MORE_HANDLES},
    {ENFILE, SOCKET_NO_MORE_HANDLES},
    {ENOBUFS, SOCKET_NO_BUFFER_SPACE},
    {ENOMEM, SOCKET_NO_BUFFER_SPACE},
    {EACCES, SOCKET_ACCESS_DENIED},
    {EPERM, SOCKET_ACCESS_DENIED},
    {EFAULT, SOCKET_ACCESS_VIOLATION},
    {EBADF, SOCKET_NOT_OPEN},
    {ENOTCONN, SOCKET_NOT_CONNECTED},
    {ESHUTDOWN, SOCKET_SHUTDOWN},
    {EAGAIN, SOCKET_WOULD_BLOCK},
    {EMSGSIZE, SOCKET_MESSAGE_TOO_BIG},
    {EHOSTUNREACH, SOCKET_DESTINATION_UNREACHABLE},
    {ENETUNREACH, SOCKET_DESTINATION_UNREACHABLE},
    {ECONNABORTED, SOCKET_CONNECTION_ABORTED},
    {ENETRESET, SOCKET_CONNECTION_RESET},
    {ECONNRESET, SOCKET_CONNECTION_RESET},
    {ETIMEDOUT, SOCKET_CONNECTION_TIMEOUT},
    // Sending on a stream the peer has closed: what the callers know as a reset.
    {EPIPE, SOCKET_CONNECTION_RESET},
    {EAI_FAMILY, SOCKET_AF_NOT_SUPPORTED},
    {EAI_SOCKTYPE, SOCKET_TYPE_NOT_SUPPORTED},
    {EAI_BADFLAGS, SOCKET_INVALID_ARGUMENT},
    {EAI_SERVICE, SOCKET_INVALID_ARGUMENT},
    {EAI_NONAME, SOCKET_INVALID_ADDRESS},
    {EAI_NODATA, SOCKET_INVALID_ADDRESS},
    {EAI_ADDRFAMILY, SOCKET_INVALID_ADDRESS},
    {EAI_MEMORY, SOCKET_NO_BUFFER_SPACE},
};
// The table and the checks below name EAGAIN alone; that covers EWOULDBLOCK as long as the two are
// equal.
static_assert(EAGAIN == EWOULDBLOCK);
static_assert(PosixSocketApi::kFlagDontWait == MSG_DONTWAIT);

// Uses the monotonic clock so that setting the wall clock cannot stretch or cut the deadline in
// Wait. Fractions of a millisecond are dropped: 2 s and 345678901 ns give 2345.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Tells whether a call with these flags would wait. The per-call flag wins over the descriptor's
// mode, and a failed fcntl counts as not blocking.
bool IsBlocking(int handle, int flags) {
    if ((flags & MSG_DONTWAIT) != 0) {
        return false;
    }
    const int status = fcntl(handle, F_GETFL);
    return status >= 0 && (status & O_NONBLOCK) == 0;
}

// A blocking call that ran out its SO_RCVTIMEO / SO_SNDTIMEO is a time-out.
int64_t MapTimeout(int handle, int flags, int64_t result) {
    // errno means something only after a failure, hence the sign test first. On a non-blocking
    // call EAGAIN stays as it is and translates to SOCKET_WOULD_BLOCK; on a blocking one it
    // becomes SOCKET_CONNECTION_TIMEOUT.
    if (result < 0 && errno == EAGAIN && IsBlocking(handle, flags)) {
        errno = ETIMEDOUT;
    }
    return result;
}

// Reads one queued ICMP error. Returns true when there was one; errno then
// holds the error (a closed port is reported as a reset, as peers expect).
bool ReadErrorQueue(int handle, void* address, uint32_t* pLength) {
    sockaddr_storage peer{};
    // The queue hands back part of the datagram that caused the error. Its content is not needed,
    // so one byte is enough and the rest is cut off.
    uint8_t payload[1];
    uint8_t control[512];
    iovec io{payload, sizeof(payload)};
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof(peer);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_ERRQUEUE reads the error queue and leaves ordinary received data alone. An empty queue
    // ends here with false, and errno then belongs to this recvmsg.
    if (recvmsg(handle, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return false;
    }
    // Default for a refused port or a message without a usable error number. Other errors replace
    // it: EHOSTUNREACH, for example, is passed on and translates to
    // SOCKET_DESTINATION_UNREACHABLE.
    int error = ECONNRESET;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) {
            sock_extended_err extended{};
            std::memcpy(&extended, CMSG_DATA(c), sizeof(extended));
            if (extended.ee_errno != 0 && extended.ee_errno != ECONNREFUSED) {
                error = static_cast<int>(extended.ee_errno);
            }
        }
    }
    // The queued error also stands as the socket's pending error; clear it.
    int pending = 0;
    socklen_t pendingLength = sizeof(pending);
    // Reading SO_ERROR also resets it. Otherwise a later call on the socket would fail again for
    // an error already reported.
    getsockopt(handle, SOL_SOCKET, SO_ERROR, &pending, &pendingLength);
    if (address != nullptr && pLength != nullptr) {
        // The kernel supplies the destination of the failed datagram here, so the caller learns
        // which peer it concerns. The copy is bounded by the caller's buffer: with room for 28
        // bytes and a 16-byte IPv4 address, 16 are copied and reported.
        const uint32_t length = std::min<uint32_t>(*pLength, message.msg_namelen);
        std::memcpy(address, &peer, length);
        *pLength = length;
    }
    // Set last, because the calls above may change errno themselves.
    errno = error;
    return true;
}

// One recvfrom, restarted when a signal interrupts it. The length travels through a local variable
// and is written back only on success, so after a failure the caller's capacity is still in place.
ssize_t ReceiveFromOnce(int handle, void* data, size_t size, int flags, void* address, uint32_t* pLength) {
    socklen_t length = pLength != nullptr ? *pLength : 0;
    ssize_t received;
    do {
        received = recvfrom(handle, data, size, flags, static_cast<sockaddr*>(address),
                            pLength != nullptr ? &length : nullptr);
    } while (received < 0 && errno == EINTR);
    if (received >= 0 && pLength != nullptr) {
        *pLength = length;
    }
    return received;
}

// An ICMP error of some other peer that is still pending on the socket.
bool IsQueuedPeerError(int error) { return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH; }

}  // namespace

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. Zero gives an
// all-zero value, which Linux takes as no time limit for the send and receive time-out options.
PosixSocketApi::TimeoutValue PosixSocketApi::MakeTimeout(uint32_t milliseconds) {
    return TimeoutValue{static_cast<int64_t>(milliseconds / 1000), static_cast<int64_t>(milliseconds % 1000) * 1000};
}

// Size of the address structure for a family. Any family other than IPv6 and Unix gets the IPv4
// size.
uint32_t PosixSocketApi::AddressLength(int family) {
    switch (family) {
        case AF_INET6:
            return sizeof(sockaddr_in6);
        case AF_UNIX:
            return sizeof(sockaddr_un);
        default:
            return sizeof(sockaddr_in);
    }
}

int PosixSocketApi::LastError() { return errno; }

// pKnown, which may be null, tells a listed error from one missing in the table, as both can end
// in SOCKET_UNKNOWN_ERROR. Error 0 returns that code too but counts as known.
TransportResult PosixSocketApi::TranslateError(int error, bool* pKnown) {
    if (pKnown != nullptr) {
        *pKnown = true;
    }
    if (error == 0) {
        return SOCKET_UNKNOWN_ERROR;
    }
    for (const ErrorMapping& mapping : kErrorTable) {
        if (mapping.error == error) {
            return mapping.code;
        }
    }
    if (pKnown != nullptr) {
        *pKnown = false;
    }
    return SOCKET_UNKNOWN_ERROR;
}

PosixSocketApi::Handle PosixSocketApi::Open(int family, int type, int protocol) {
    // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
    // exec could inherit the descriptor.
    const int handle = socket(family, type | SOCK_CLOEXEC, protocol);
    if (handle >= 0 && type == SOCK_DGRAM && family == AF_INET) {
        const int on = 1;
        // With IP_RECVERR, Linux queues ICMP errors together with the address they concern, which
        // is what ReadErrorQueue reads. Without it, an unconnected UDP socket would not be told
        // that a peer is unreachable.
        setsockopt(handle, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
    }
    return handle;
}

// Tried once even if a signal interrupts it: Linux has released the descriptor by then, and a
// second close could hit the same number reused by another thread.
int PosixSocketApi::Close(Handle handle) { return close(handle); }

// Ends both directions but does not release the descriptor; Close is still needed.
int PosixSocketApi::Shutdown(Handle handle) { return shutdown(handle, SHUT_RDWR); }

int PosixSocketApi::Bind(Handle handle, const void* address, uint32_t length) {
    return bind(handle, static_cast<const sockaddr*>(address), length);
}

int PosixSocketApi::Connect(Handle handle, const void* address, uint32_t length) {
    // On a non-blocking handle a connection still being set up returns -1 with EINPROGRESS, which
    // TranslateError maps to SOCKET_BUSY.
    return connect(handle, static_cast<const sockaddr*>(address), length);
}

int PosixSocketApi::Listen(Handle handle, int backlog) { return listen(handle, backlog); }

// address and pLength may both be null when the peer's address is not wanted. On Linux the
// accepted handle does not inherit non-blocking mode from the listener, so SetNonBlocking has to
// be called on it separately.
PosixSocketApi::Handle PosixSocketApi::Accept(Handle handle, void* address, uint32_t* pLength) {
    socklen_t length = pLength != nullptr ? *pLength : 0;
    int accepted;
    do {
        accepted = accept4(handle, static_cast<sockaddr*>(address), pLength != nullptr ? &length : nullptr,
                           SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted >= 0 && pLength != nullptr) {
        *pLength = length;
    }
    return accepted;
}

int PosixSocketApi::LocalAddress(Handle handle, void* address, uint32_t* pLength) {
    // pLength must not be null: it carries the buffer's capacity in and the address's real length
    // out. That length can exceed the capacity, in which case the address was cut short.
    socklen_t length = *pLength;
    const int rc = getsockname(handle, static_cast<sockaddr*>(address), &length);
    *pLength = length;
    return rc;
}

int PosixSocketApi::SetOption(Handle handle, int level, int name, const void* value, uint32_t length) {
    return setsockopt(handle, level, name, value, length);
}

int PosixSocketApi::GetOption(Handle handle, int level, int name, void* value, uint32_t* pLength) {
    // pLength is read without a check, so it must point to the size of the value buffer; it
    // returns the size the kernel filled in.
    socklen_t length = *pLength;
    const int rc = getsockopt(handle, level, name, value, &length);
    *pLength = length;
    return rc;
}

int PosixSocketApi::SetNonBlocking(Handle handle, bool nonBlocking) {
    const int status = fcntl(handle, F_GETFL);
    if (status < 0) {
        return -1;
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
    // O_NONBLOCK is changed.
    return fcntl(handle, F_SETFL, nonBlocking ? (status | O_NONBLOCK) : (status & ~O_NONBLOCK));
}

int64_t PosixSocketApi::Send(Handle handle, const void* data, size_t size, int flags) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL makes a send to a closed stream fail with EPIPE instead of raising SIGPIPE,
        // which would end the process by default. On a stream the result can be less than size,
        // leaving the remainder to the caller.
        sent = send(handle, data, size, flags | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return MapTimeout(handle, flags, sent);
}

// Zero on a stream socket, for a non-zero size, means that the peer has finished sending; it is
// not an error.
int64_t PosixSocketApi::Receive(Handle handle, void* data, size_t size, int flags) {
    ssize_t received;
    do {
        received = recv(handle, data, size, flags);
    } while (received < 0 && errno == EINTR);
    return MapTimeout(handle, flags, received);
}

int64_t PosixSocketApi::SendTo(Handle handle, const void* data, size_t size, int flags, const void* address,
                               uint32_t length) {
    ssize_t sent;
    // Allows a single repeat, so a destination that keeps failing cannot loop forever: the second
    // such error is returned. Interrupted calls do not use up the repeat.
    bool retried = false;
    for (;;) {
        sent = sendto(handle, data, size, flags | MSG_NOSIGNAL, static_cast<const sockaddr*>(address), length);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Another peer's queued ICMP error fails the next send once; the
        // receiver still finds it in the error queue.
        if (sent < 0 && !retried && IsQueuedPeerError(errno)) {
            retried = true;
            continue;
        }
        break;
    }
    return MapTimeout(handle, flags, sent);
}

// Passes one large buffer to the kernel, which cuts it into datagrams of segmentSize bytes, the
// last one possibly shorter. For example, 3000 bytes with a segment size of 1200 leave as 1200,
// 1200 and 600.
int64_t PosixSocketApi::SendSegmentedTo(Handle handle, const void* data, size_t size, uint16_t segmentSize,
                                        int flags, const void* address, uint32_t length) {
#ifndef UDP_SEGMENT
    constexpr int UDP_SEGMENT = 103;
#endif
    // The system structures take non-const pointers, but sendmsg only reads through them.
    iovec payload{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_name = const_cast<void*>(address);
    message.msg_namelen = length;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    // The buffer is used as a cmsghdr, hence the alignment. CMSG_SPACE includes the trailing
    // padding while CMSG_LEN below does not: on 64-bit Linux, 24 bytes are reserved and the header
    // states 18.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(header), &segmentSize, sizeof(segmentSize));
    ssize_t sent;
    bool retried = false;
    for (;;) {
        sent = sendmsg(handle, &message, flags | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Same single repeat as in SendTo, for an error queued by an earlier datagram.
        if (sent < 0 && !retried && IsQueuedPeerError(errno)) {
            retried = true;
            continue;
        }
        break;
    }
    return MapTimeout(handle, flags, sent);
}

// Takes an errno value left by SendSegmentedTo and picks out those with which the kernel can turn
// down segmentation, as opposed to errors about the peer or the network.
bool PosixSocketApi::IsSegmentationRefused(int error) {
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}

int64_t PosixSocketApi::ReceiveFrom(Handle handle, void* data, size_t size, int flags, void* address,
                                    uint32_t* pLength) {
    const uint32_t capacity = pLength != nullptr ? *pLength : 0;
    // Data first, without waiting: one call in the common case, and an ICMP
    // error queued alone is found below instead of blocking the caller.
    ssize_t received = ReceiveFromOnce(handle, data, size, flags | MSG_DONTWAIT, address, pLength);
    if (received >= 0) {
        return received;
    }
    // Neither an empty socket nor an ICMP error: errno, such as EBADF, goes to the caller
    // unchanged.
    if (errno != EAGAIN && !IsQueuedPeerError(errno)) {
        return -1;
    }
    // Must be noted now, since ReadErrorQueue overwrites errno.
    const bool pendingError = errno != EAGAIN;
    if (pLength != nullptr) {
        *pLength = capacity;
    }
    // The call fails, but errno and the address now describe the peer that could not be reached.
    if (ReadErrorQueue(handle, address, pLength)) {
        return -1;
    }
    // The socket reported an ICMP error, yet its queue entry is gone, for instance taken by
    // another thread. It is still reported as a reset, without a peer address.
    if (pendingError) {
        errno = ECONNRESET;
        return -1;
    }
    if (!IsBlocking(handle, flags)) {
        // The failed look into the error queue may have changed errno, so the would-block result
        // is set again.
        errno = EAGAIN;
        return -1;
    }
    // Nothing queued: wait as the caller asked.
    received = ReceiveFromOnce(handle, data, size, flags, address, pLength);
    // An ICMP error that arrives during the wait ends recvfrom with the pending error. It is
    // handled like one found at the start, so callers see the same result either way.
    if (received < 0 && IsQueuedPeerError(errno)) {
        if (pLength != nullptr) {
            *pLength = capacity;
        }
        if (!ReadErrorQueue(handle, address, pLength)) {
            errno = ECONNRESET;
        }
        return -1;
    }
    // With a receive time-out of 500 ms and no data, the wait above ends in EAGAIN, which becomes
    // ETIMEDOUT here.
    return MapTimeout(handle, flags, received);
}

// Returns how many entries are ready, 0 when none is, or a negative value with errno set. A wake
// alone also gives 0, so pWoken is what tells it from a time-out. A negative timeoutMs waits
// without limit.
int PosixSocketApi::Wait(WaitEntry* entries, size_t count, bool forWriting, Handle wake, int32_t timeoutMs,
                         bool* pWoken) {
    if (pWoken != nullptr) {
        *pWoken = false;
    }
    std::vector<pollfd> fds;
    fds.reserve(count + 1);
    const short events = forWriting ? POLLOUT : POLLIN;
    for (size_t i = 0; i < count; ++i) {
        entries[i].ready = false;
        fds.push_back(pollfd{entries[i].handle, events, 0});
    }
    if (wake != kInvalidHandle) {
        // Added last so that fds[i] keeps matching entries[i] and the wake handle is found at the
        // back. It is polled for reading even when the entries wait for writing.
        fds.push_back(pollfd{wake, POLLIN, 0});
    }
    // A fixed end time keeps signals from prolonging the wait: if a 1000 ms wait is interrupted
    // after 300 ms, poll resumes with about 700.
    const int64_t deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : 0;
    int ready;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Clamped at zero because poll takes a negative time-out as endless, which a deadline
            // just passed would otherwise produce.
            wait = static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
        }
        ready = poll(fds.data(), fds.size(), wait);
        if (ready >= 0 || errno != EINTR) {
            break;
        }
    }
    if (ready <= 0) {
        return ready;
    }
    int marked = 0;
    for (size_t i = 0; i < count; ++i) {
        // poll also reports errors and hang-ups that were not asked for. Ready therefore means
        // that the handle needs attention, not that the next operation will succeed.
        if (fds[i].revents != 0) {
            entries[i].ready = true;
            ++marked;
        }
    }
    if (wake != kInvalidHandle && fds.back().revents != 0 && pWoken != nullptr) {
        *pWoken = true;
    }
    return marked;
}

// An eventfd holds a counter and is readable while that is above zero. Being non-blocking, it lets
// ResetWake return at once when nothing was signalled.
PosixSocketApi::Handle PosixSocketApi::OpenWake() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Adds one to the counter. Signals sent before a reset merge into one wake, and a signal sent
// before Wait starts is not lost.
void PosixSocketApi::SignalWake(Handle wake) {
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(wake, &one, sizeof(one));
    } while (written < 0 && errno == EINTR);
}

// One read sets the counter back to zero, however many signals were added. Until that happens,
// each Wait on this handle returns at once.
void PosixSocketApi::ResetWake(Handle wake) {
    uint64_t value = 0;
    ssize_t got;
    do {
        got = read(wake, &value, sizeof(value));
    } while (got < 0 && errno == EINTR);
}

int PosixSocketApi::Resolve(const char* host, const char* service, std::vector<ResolvedAddress>& results) {
    results.clear();
    addrinfo* pList = nullptr;
    // Without hints, neither family nor socket type is filtered, so the same address can appear
    // several times, once for each socket type.
    const int rc = getaddrinfo(host, service, nullptr, &pList);
    if (rc != 0) {
        // EAI_SYSTEM only says that the reason is in errno, so that is returned instead. The
        // result is then a positive errno or a negative resolver code, and TranslateError accepts
        // both.
        return rc == EAI_SYSTEM ? errno : rc;
    }
    for (addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(p->ai_addr);
        // The address bytes are copied because freeaddrinfo below releases the list they lie in.
        results.push_back(ResolvedAddress{p->ai_family, std::vector<uint8_t>(pBytes, pBytes + p->ai_addrlen)});
    }
    freeaddrinfo(pList);
    return 0;
}

// Returns 0 or a positive errno value. results is emptied first, so a failure leaves no old
// entries behind.
int PosixSocketApi::ListIPv4Interfaces(std::vector<InterfaceAddress>& results) {
    results.clear();
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return errno;
    }
    for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // An interface can be listed without an address or mask, so the null checks must come
        // before the family is read. Loopback is not filtered out, and an interface with two IPv4
        // addresses yields two entries.
        if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr || p->ifa_addr->sa_family != AF_INET ||
            (p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_RUNNING) == 0) {
            continue;
        }
        InterfaceAddress entry{};
        entry.name = p->ifa_name != nullptr ? p->ifa_name : "";
        // Copied as raw bytes, so address and mask stay in network byte order, with the first
        // octet at the lowest position.
        std::memcpy(entry.address, &reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr, 4);
        std::memcpy(entry.mask, &reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr, 4);
        results.push_back(entry);
    }
    freeifaddrs(pList);
    return 0;
}

}  // namespace Comm

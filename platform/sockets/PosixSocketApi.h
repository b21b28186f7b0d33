#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TransportResult.h"

namespace Comm {

// The one place where the transport meets the POSIX socket calls, errno and
// the system headers. Every function is a thin wrapper: failures return -1
// (or a nonzero error) and leave the cause in LastError().
class PosixSocketApi {
public:
    typedef int Handle;
    static constexpr Handle kInvalidHandle = -1;

    // The system's values; the source file checks them against its headers.
    static constexpr int kFamilyUnix = 1;
    static constexpr int kFamilyIPv4 = 2;
    static constexpr int kFamilyIPv6 = 10;
    static constexpr int kTypeStream = 1;
    static constexpr int kTypeDatagram = 2;
    static constexpr int kProtocolTcp = 6;
    static constexpr int kProtocolUdp = 17;
    static constexpr int kLevelSocket = 1;
    static constexpr int kLevelTcp = 6;
    static constexpr int kOptionReuseAddress = 2;
    static constexpr int kOptionBroadcast = 6;
    static constexpr int kOptionSendBuffer = 7;
    static constexpr int kOptionReceiveBuffer = 8;
    static constexpr int kOptionReceiveTimeout = 20;
    static constexpr int kOptionSendTimeout = 21;
    static constexpr int kOptionTcpNoDelay = 1;
    // Send and receive flag: the call returns at once instead of waiting.
    static constexpr int kFlagDontWait = 0x40;

    // Layout of the time-out value the two time-out options take.
    struct TimeoutValue {
        int64_t seconds;
        int64_t microseconds;
    };
    static TimeoutValue MakeTimeout(uint32_t milliseconds);

    // Bytes of a socket address of the family.
    static uint32_t AddressLength(int family);

    static int LastError();
    // The transport result code of an errno value or of a resolver error;
    // *pKnown (may be null) is false for an error the table does not name,
    // which the caller reports.
    static TransportResult TranslateError(int error, bool* pKnown = nullptr);

    // Every socket is close-on-exec; datagram sockets also queue the ICMP
    // errors of their peers, so a closed peer port can be reported.
    static Handle Open(int family, int type, int protocol);
    static int Close(Handle handle);
    // Ends both directions; calls waiting or blocked on the handle return.
    static int Shutdown(Handle handle);
    static int Bind(Handle handle, const void* address, uint32_t length);
    static int Connect(Handle handle, const void* address, uint32_t length);
    static int Listen(Handle handle, int backlog);
    static Handle Accept(Handle handle, void* address, uint32_t* pLength);
    static int LocalAddress(Handle handle, void* address, uint32_t* pLength);
    static int SetOption(Handle handle, int level, int name, const void* value, uint32_t length);
    static int GetOption(Handle handle, int level, int name, void* value, uint32_t* pLength);
    static int SetNonBlocking(Handle handle, bool nonBlocking);

    // Sends never raise SIGPIPE. On a blocking socket whose send or receive
    // time-out runs out the error is ETIMEDOUT, not EAGAIN.
    static int64_t Send(Handle handle, const void* data, size_t size, int flags);
    static int64_t Receive(Handle handle, void* data, size_t size, int flags);
    static int64_t SendTo(Handle handle, const void* data, size_t size, int flags, const void* address,
                          uint32_t length);
    // Equal datagrams of segmentSize bytes (the last may be shorter) in one
    // call, split by the kernel (UDP segmentation offload).
    static int64_t SendSegmentedTo(Handle handle, const void* data, size_t size, uint16_t segmentSize, int flags,
                                   const void* address, uint32_t length);
    // True for the errors of a kernel or socket that does not segment
    // (no offload, or checksums off); the datagrams then go one by one.
    static bool IsSegmentationRefused(int error);
    // A queued "port unreachable" of an earlier send is reported first, as
    // ECONNRESET with the unreachable peer in *address.
    static int64_t ReceiveFrom(Handle handle, void* data, size_t size, int flags, void* address,
                               uint32_t* pLength);

    // Waits until one handle is readable (or writable), the wake handle is
    // signalled, or the time-out passes (negative: no limit). Returns the
    // number of ready handles, 0 on time-out or wake, -1 on failure.
    struct WaitEntry {
        Handle handle;
        bool ready;
    };
    static int Wait(WaitEntry* entries, size_t count, bool forWriting, Handle wake, int32_t timeoutMs,
                    bool* pWoken);

    // A level-triggered wake-up: stays signalled until Reset.
    static Handle OpenWake();
    static void SignalWake(Handle wake);
    static void ResetWake(Handle wake);

    // Resolves host and service without hints. Returns 0 or an error for
    // TranslateError.
    struct ResolvedAddress {
        int family;
        std::vector<uint8_t> address;
    };
    static int Resolve(const char* host, const char* service, std::vector<ResolvedAddress>& results);

    // IPv4 addresses of the interfaces that are up. Returns 0 or an errno.
    struct InterfaceAddress {
        std::string name;
        uint8_t address[4];
        uint8_t mask[4];
    };
    static int ListIPv4Interfaces(std::vector<InterfaceAddress>& results);
};

}  // namespace Comm

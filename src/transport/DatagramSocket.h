#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Socket.h"

namespace Comm {

// A UDP socket: datagrams to and from any peer, and a broadcast send to the
// broadcast address of every local IPv4 interface.
class DatagramSocket : public Socket {
public:
    VEMO_DECLARE_IID(0xa5c7af69, 0xa5a5, 0x4fe3, 0x92, 0x75, 0x45, 0xee, 0xf1, 0x10, 0xe8, 0xcd)

    DatagramSocket();

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    virtual TransportResult SendTo(const void* pBuffer, size_t size, const Address& address, size_t* pSent,
                                   int flags = 0);
    // Datagrams of segmentSize bytes each (the last may be shorter) in one
    // send. SOCKET_OPERATION_NOT_SUPPORTED, untraced, when the kernel or the
    // socket does not segment: the caller sends them one by one instead.
    virtual TransportResult SendSegmentedTo(const void* pBuffer, size_t size, uint16_t segmentSize,
                                            const Address& address, size_t* pSent, int flags = 0);
    // A closed peer port of an earlier send comes back as
    // SOCKET_CONNECTION_RESET with that peer in *pAddress.
    virtual TransportResult ReceiveFrom(void* pBuffer, size_t size, Address* pAddress, size_t* pReceived,
                                        int flags = 0);
    virtual TransportResult SendToBroadcast(const void* pBuffer, size_t size, uint16_t port, size_t* pSent,
                                            int flags = 0);

    // Rebuilds the process-wide broadcast list at most once a second
    // (SecondsClock). Returns 1, or 0 when the interfaces cannot be listed.
    static int RefreshBroadcastAddresses();

private:
    // Anyone can send a datagram: a receive error is traced at most once a
    // second per cause, so a stranger cannot flood the log at line rate.
    bool ShouldTraceReceiveError(int error);

    std::mutex m_TraceLock;
    std::map<int, int64_t> m_LastReceiveTrace;  // cause -> seconds of its last trace
};

}  // namespace Comm

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn::test {

// An IPv4 or IPv6 socket address restricted to what the relay needs.
struct LoopbackAddress {
    int family = 0;  // 4 or 6; 0 = unset
    uint16_t port = 0;
    uint8_t bytes[16] = {};

    static LoopbackAddress Ipv4Loopback(uint16_t port);
    static LoopbackAddress Ipv6Loopback(uint16_t port);

    bool IsSet() const { return family != 0; }
    // 127.0.0.0/8 or ::1.
    bool IsLoopback() const;
    std::string ToString() const;
    bool operator==(const LoopbackAddress& other) const;
};

// A UDP socket bound to a loopback address on a free port. This file is the
// test helpers' only contact with the POSIX socket calls.
class LoopbackUdpSocket {
public:
    LoopbackUdpSocket() = default;
    ~LoopbackUdpSocket();
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    // Binds 127.0.0.1 (family 4) or ::1 (family 6), port 0, with large buffers.
    bool Open(int family = 4);
    void Close();
    bool IsOpen() const { return m_Handle >= 0; }
    uint16_t Port() const { return m_Port; }
    LoopbackAddress LocalAddress() const;

    // Lets SendTo reach loopback's broadcast address, 127.255.255.255.
    bool AllowBroadcast();
    // Refuses anything but a loopback destination.
    bool SendTo(const uint8_t* data, size_t size, const LoopbackAddress& to);
    // Waits at most `timeout` (0: not at all) for one datagram; its size, or
    // nothing when none came.
    std::optional<size_t> ReceiveFrom(uint8_t* buffer, size_t capacity, LoopbackAddress* from,
                                      std::chrono::microseconds timeout);

    // Waits at most `timeout` until one of the sockets is readable; ready[i]
    // tells which. False when none is.
    static bool WaitReadable(LoopbackUdpSocket* const* sockets, size_t count, bool* ready,
                             std::chrono::microseconds timeout);

private:
    int m_Handle = -1;
    int m_Family = 4;
    uint16_t m_Port = 0;
};

}  // namespace tarn::test

#pragma once

// Reference figures measured beside the client link on the same loopback:
// ENet's reliable sequenced packets and a raw UDP echo (the round-trip
// floor). The UDP sockets are the test relay's: a benchmark that includes
// this links loopback_relay and ENet.

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "BenchMeasures.h"
#include "LoopbackUdpSocket.h"

namespace bench {

// ENet cannot go beyond this datagram size.
constexpr size_t kEnetLargestMtu = ENET_PROTOCOL_MAXIMUM_MTU;

inline size_t EnetMtu(size_t datagramBytes) {
    return std::clamp<size_t>(datagramBytes, ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
}

// Goodput of `count` reliable messages of `size` bytes on one ENet channel,
// with ENet's MTU as close to `datagramBytes` as it allows.
inline double EnetGoodput(size_t size, int count, size_t datagramBytes) {
    if (enet_initialize() != 0) {
        return 0.0;
    }
    ENetAddress serverAddress{};
    enet_address_set_host_ip(&serverAddress, "127.0.0.1");
    serverAddress.port = 0;
    ENetHost* server = enet_host_create(&serverAddress, 1, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (server == nullptr || client == nullptr) {
        if (server != nullptr) {
            enet_host_destroy(server);
        }
        if (client != nullptr) {
            enet_host_destroy(client);
        }
        enet_deinitialize();
        return 0.0;
    }
    const enet_uint32 mtu = static_cast<enet_uint32>(EnetMtu(datagramBytes));
    server->mtu = mtu;
    client->mtu = mtu;
    enet_socket_get_address(server->socket, &serverAddress);
    enet_address_set_host_ip(&serverAddress, "127.0.0.1");

    std::atomic<bool> done{false};
    std::atomic<uint64_t> receivedBytes{0};
    Clock::time_point finished;
    std::thread receiver([&] {
        ENetEvent event;
        const auto bound = Clock::now() + std::chrono::seconds(60);
        int messages = 0;
        while (messages < count && Clock::now() < bound) {
            while (enet_host_service(server, &event, 1) > 0) {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    receivedBytes += event.packet->dataLength;
                    enet_packet_destroy(event.packet);
                    if (++messages == count) {
                        break;
                    }
                }
            }
        }
        finished = Clock::now();
        done = true;
    });

    ENetPeer* peer = enet_host_connect(client, &serverAddress, 1, 0);
    ENetEvent event;
    bool connected = false;
    const auto connectBound = Clock::now() + std::chrono::seconds(5);
    while (!connected && Clock::now() < connectBound) {
        if (enet_host_service(client, &event, 10) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) {
            connected = true;
        }
    }
    std::vector<uint8_t> payload(size, 0x5a);
    const auto start = Clock::now();
    for (int i = 0; connected && i < count; ++i) {
        ENetPacket* packet = enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        // Keep the send queue short, as a streaming sender would.
        while (peer->reliableDataInTransit > 4 * size && !done) {
            enet_host_service(client, &event, 0);
        }
        enet_host_service(client, &event, 0);
    }
    while (!done) {
        enet_host_service(client, &event, 1);
    }
    receiver.join();
    const double rate = connected ? MegabytesPerSecond(receivedBytes, finished - start) : 0.0;
    enet_peer_reset(peer);
    enet_host_destroy(client);
    enet_host_destroy(server);
    enet_deinitialize();
    return rate;
}

// Plain UDP datagrams of one size from one socket to another, with at most
// 2 MiB unread: the ceiling of any datagram protocol on this loopback.
inline double RawUdpStreamRate(size_t datagramBytes, uint64_t totalBytes) {
    tarn::test::LoopbackUdpSocket receiver;
    tarn::test::LoopbackUdpSocket sender;
    if (!receiver.Open() || !sender.Open()) {
        return 0.0;
    }
    constexpr uint64_t kUnreadBytes = 2u << 20;
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<uint8_t> buffer(65536);
        while (!stop) {
            auto size = receiver.ReceiveFrom(buffer.data(), buffer.size(), nullptr, std::chrono::microseconds(0));
            if (!size) {
                size = receiver.ReceiveFrom(buffer.data(), buffer.size(), nullptr, std::chrono::milliseconds(20));
            }
            if (size) {
                received += *size;
            }
        }
    });
    const std::vector<uint8_t> datagram(datagramBytes, 0x3c);
    const auto start = Clock::now();
    const auto bound = start + std::chrono::seconds(20);
    uint64_t sent = 0;
    while (sent < totalBytes && Clock::now() < bound) {
        sender.SendTo(datagram.data(), datagram.size(), receiver.LocalAddress());
        sent += datagramBytes;
        while (sent - received > kUnreadBytes && Clock::now() < bound) {
            std::this_thread::yield();
        }
    }
    // Loopback may still drop a few when the reader falls behind.
    while (received < sent - sent / 100 && Clock::now() < bound) {
        std::this_thread::yield();
    }
    const double rate = MegabytesPerSecond(received, Clock::now() - start);
    stop = true;
    reader.join();
    return rate;
}

// A plain UDP echo thread and a sender: the round-trip floor of this
// loopback. Samples are added in rounds, so they can be taken in turn with
// another path's under the same load.
class RawUdpEcho {
public:
    RawUdpEcho() {
        if (!m_Echo.Open() || !m_Sender.Open()) {
            return;
        }
        m_Thread = std::thread([this] {
            std::vector<uint8_t> buffer(65536);
            while (!m_Stop) {
                tarn::test::LoopbackAddress from;
                if (auto n = m_Echo.ReceiveFrom(buffer.data(), buffer.size(), &from, std::chrono::milliseconds(20))) {
                    m_Echo.SendTo(buffer.data(), *n, from);
                }
            }
        });
    }
    ~RawUdpEcho() {
        m_Stop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }

    // Round trips of `size`-byte datagrams, in microseconds, added to `samplesUs`.
    void Measure(size_t size, int count, std::vector<double>& samplesUs) {
        if (!m_Thread.joinable()) {
            return;
        }
        std::vector<uint8_t> payload(size, 0x11);
        std::vector<uint8_t> reply(65536);
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            m_Sender.SendTo(payload.data(), payload.size(), m_Echo.LocalAddress());
            if (m_Sender.ReceiveFrom(reply.data(), reply.size(), nullptr, std::chrono::seconds(1))) {
                samplesUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        }
    }

private:
    tarn::test::LoopbackUdpSocket m_Echo;
    tarn::test::LoopbackUdpSocket m_Sender;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

}  // namespace bench

// Cost of taking one datagram off the socket: the bare system call, the
// socket class (which looks for queued ICMP errors only when no data is
// there), and a whole pass of the datagram server's loop (wait, lock,
// receive, session lookup, dispatch, sweep), timed on the loop's thread.
// Each figure drains a batch that was queued before the clock starts.
// A standalone program: `DatagramServer_bench [--quick]`.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DatagramServer.h"
#include "TraceAdapter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Comm::DatagramSocket;
using Comm::Socket;
typedef vemo::VemoInterfacePtr_T<DatagramSocket> DatagramSocketPtr;

constexpr size_t kBatch = 200;  // fits the default receive buffer at these sizes
constexpr size_t kDatagramBytes = 64;

Socket::IPv4Address Loopback(uint16_t port) { return Socket::IPv4Address("127.0.0.1", port); }

uint16_t PortOf(const Socket& socket) {
    Socket::Address local;
    socket.GetLocalAddress(local);
    return local.GetPort();
}

void Fill(DatagramSocket& from, uint16_t port, size_t count) {
    std::vector<uint8_t> datagram(kDatagramBytes, 1);
    datagram[0] = 0;  // a hello byte, so the server opens a session
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
        from.SendTo(datagram.data(), datagram.size(), Loopback(port), &sent);
    }
}

struct CountingSession : Comm::DatagramServerSession, vemo::VemoInterfaceBase {
    using DatagramServerSession::DatagramServerSession;
    std::atomic<size_t> received{0};
    Clock::time_point first;
    std::atomic<int64_t> spanNs{0};  // from the first datagram to the last of the batch
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppOut) override {
        if (iid == Comm::DatagramServerSession::IID() || iid == Comm::Session::IID()) {
            *ppOut = static_cast<Comm::DatagramServerSession*>(this);
            Acquire();
            return VEMO_OK;
        }
        return VEMO_NO_INTERFACE;
    }
    Comm::ServerResult OnTimeout() override { return Comm::SERVER_OK; }
    Comm::ServerResult OnClosed() override { return Comm::SERVER_OK; }
    Comm::ServerResult ProcessIdle() override { return Comm::SERVER_OK; }
    uint32_t OnDataAvailable(const uint8_t*, uint32_t, const Socket::Address&) override {
        const size_t count = ++received;
        if (count == 1) {
            first = Clock::now();
        } else if (count == kBatch) {
            spanNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - first).count());
        }
        return 0;
    }
    Comm::TransportResult SendTo(const uint8_t*, uint32_t) override { return Comm::SOCKET_OK; }
};

struct CountingServer : Comm::DatagramServer {
    using DatagramServer::DatagramServer;
    vemo::VemoInterfacePtr_T<CountingSession> pSession;
    uint32_t OnCreateSession(Comm::Session** ppSession, const Socket::Address& peer, Socket*, const uint8_t*,
                             uint32_t) override {
        pSession = new CountingSession(peer);
        *ppSession = pSession.GetPtr();
        pSession->Acquire();
        return 0;
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nanoseconds per datagram to drain a queued batch with one receive per datagram.
template <class Receive>
double DrainCost(DatagramSocket& sender, DatagramSocket& receiver, int rounds, Receive receive) {
    std::vector<double> perDatagram;
    uint8_t buffer[2048];
    for (int r = 0; r < rounds; ++r) {
        Fill(sender, PortOf(receiver), kBatch);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let loopback deliver the batch
        const auto start = Clock::now();
        for (size_t i = 0; i < kBatch; ++i) {
            receive(buffer, sizeof(buffer));
        }
        perDatagram.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kBatch);
    }
    return Median(perDatagram);
}

double ServerPassCost(DatagramSocket& sender, int rounds) {
    std::vector<double> perDatagram;
    for (int r = 0; r < rounds; ++r) {
        DatagramSocketPtr pSocket(new DatagramSocket());
        pSocket->Bind(Loopback(0));
        CountingServer server(pSocket);
        Fill(sender, PortOf(*pSocket), kBatch);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread loop([&] { server.Start(); });
        // Measured on the loop's own thread; this one only sleeps.
        while (!server.pSession || server.pSession->spanNs.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        server.Shutdown();
        loop.join();
        perDatagram.push_back(static_cast<double>(server.pSession->spanNs.load()) / (kBatch - 1));
    }
    return Median(perDatagram);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = (argc > 1 && std::strcmp(argv[1], "--quick") == 0) ? 5 : 50;
    // Keep the server's info lines out of the figures.
    if (vemo::GetTrace() != nullptr) {
        vemo::GetTrace()->SetGlobalLevel(vemo::VEMO_TRACE_ERROR);
    }
    DatagramSocketPtr pSender(new DatagramSocket());
    DatagramSocketPtr pReceiver(new DatagramSocket());
    pSender->Bind(Loopback(0));
    pReceiver->Bind(Loopback(0));

    const double raw = DrainCost(*pSender, *pReceiver, rounds, [&](uint8_t* pBuffer, size_t size) {
        recvfrom(pReceiver->GetHandle(), pBuffer, size, 0, nullptr, nullptr);
    });
    const double socket = DrainCost(*pSender, *pReceiver, rounds, [&](uint8_t* pBuffer, size_t size) {
        Socket::Address from;
        size_t received = 0;
        pReceiver->ReceiveFrom(pBuffer, size, &from, &received);
    });
    const double pass = ServerPassCost(*pSender, rounds);
    std::printf("== one %zu-byte datagram off a queued batch of %zu (median of %d)\n", kDatagramBytes, kBatch, rounds);
    std::printf("recvfrom                 %8.0f ns\n", raw);
    std::printf("DatagramSocket           %8.0f ns\n", socket);
    std::printf("DatagramServer pass      %8.0f ns  (poll, lock, receive, lookup, dispatch, sweep)\n", pass);
    return 0;
}

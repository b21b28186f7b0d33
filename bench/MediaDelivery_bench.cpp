// One encoded 2880x1440 frame delivered to 1 and to 4 users over the real
// UDP sessions on loopback: the server's own time per frame (wall and user
// CPU of the send thread) beside the sends' system time.
// A standalone program: `MediaDelivery_bench [--quick]`.

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DatagramSocket.h"
#include "MediaDelivery.h"
#include "TarnProtocol.h"
#include "TarnUDPServerSessionImpl.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageImpl.h"

namespace {

using Clock = std::chrono::steady_clock;
// An IDR frame of a 2880x1440 AVC stream at 50 Mbit/s is about this size.
constexpr size_t kFrameBytes = 256 * 1024;
// At this size a frame of 262,144 bytes takes at least 179 datagrams per user.
constexpr uint32_t kDatagramBytes = 1472;

// An encoded frame as the video pipeline hands it over.
class FrameBuffer final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<vemo::VemoBuffer>> {
public:
    // The fixed seed fills the frame with the same bytes in every run, which keeps runs
    // comparable.
    explicit FrameBuffer(size_t size) : m_Data(size) {
        std::mt19937 random(7);
        for (uint8_t& byte : m_Data) {
            byte = static_cast<uint8_t>(random());
        }
    }
    vemo::VEMO_MEMORY_TYPE GetMemoryType() override { return vemo::VEMO_MEMORY_HOST; }
    vemo::VEMO_DATA_TYPE GetDataType() override { return vemo::VEMO_DATA_BUFFER; }
    // The frame can be neither copied nor converted nor resized; code that receives it has to read
    // the bytes in place through GetNative.
    VEMO_RESULT Duplicate(vemo::VEMO_MEMORY_TYPE, vemo::VemoData**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT Convert(vemo::VEMO_MEMORY_TYPE) override { return VEMO_NOT_IMPLEMENTED; }
    void SetPts(int64_t pts) override { m_Pts = pts; }
    int64_t GetPts() override { return m_Pts; }
    void SetDuration(int64_t) override {}
    int64_t GetDuration() override { return 0; }
    VEMO_RESULT SetSize(size_t) override { return VEMO_NOT_IMPLEMENTED; }
    size_t GetSize() override { return m_Data.size(); }
    // The pointer is good for as long as the frame lives, because m_Data is never resized after
    // construction.
    void* GetNative() override { return m_Data.data(); }

private:
    std::vector<uint8_t> m_Data;
    int64_t m_Pts = 0;
};

// A headset: a loopback socket drained by its own thread.
struct Peer {
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pSocket{new Comm::DatagramSocket()};
    // Set by the destructor and read by the drain thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> bytes{0};
    std::thread drain;
    uint16_t port = 0;

    // Binds to port 0 so that the system picks a free port, then reads the chosen one back into
    // port for the session to send to. When binding fails it returns false and no thread is
    // running.
    bool Start() {
        if (pSocket->Bind(Comm::Socket::IPv4Address(std::string("127.0.0.1"), 0)) != Comm::SOCKET_OK) {
            return false;
        }
        const int buffer = 4 * 1024 * 1024;
        // Asks for 4 MiB, the payload of 16 frames, so that a burst can wait in the socket while
        // the drain thread catches up. The system may grant less.
        pSocket->SetSocketOpt(SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        Comm::Socket::Address bound;
        pSocket->GetLocalAddress(bound);
        port = bound.GetPort();
        // The thread captures this, so a Peer must not move once started; Run therefore holds each
        // one through a unique_ptr.
        drain = std::thread([this] {
            // Larger than any UDP payload, so no datagram is cut short.
            std::vector<uint8_t> datagram(65536);
            while (!stop) {
                Comm::PosixSocketApi::WaitEntry entry{pSocket->GetHandle(), false};
                // A wait that ends with nothing to read goes back to the loop condition, which is
                // where a stop request is noticed.
                if (Comm::PosixSocketApi::Wait(&entry, 1, false, Comm::PosixSocketApi::kInvalidHandle, 20, nullptr) <=
                    0) {
                    continue;
                }
                size_t received = 0;
                // The non-blocking flag keeps the thread from hanging here if the wait reported
                // data that is no longer there.
                if (pSocket->ReceiveFrom(datagram.data(), datagram.size(), nullptr, &received,
                                         Comm::PosixSocketApi::kFlagDontWait) == Comm::SOCKET_OK) {
                    bytes += received;
                }
            }
        });
        return true;
    }
    // stop must be set before join, or the thread would never leave its loop. A Peer whose Start
    // failed has no thread, and destroying a std::thread that is still joinable would end the
    // program.
    ~Peer() {
        stop = true;
        if (drain.joinable()) {
            drain.join();
        }
    }
};

// Stands in for a connected user with fixed answers, so that what varies between runs is the
// session's sending and not user state.
class SessionTarget final : public MediaDelivery::Target {
public:
    explicit SessionTarget(tarn::TarnUDPServerSessionImpl* pSession) : m_pSession(pSession) {}
    std::string Name() override { return "bench"; }
    std::string Address() override { return "127.0.0.1"; }
    uint32_t Status() override { return 0; }
    // Reports a pose for any frame, with the same key each time; TakePoseRecord likewise always
    // succeeds, so no frame lacks a pose.
    bool FindPoseKey(int64_t, int64_t* pKey) override {
        *pKey = 1;
        return true;
    }
    bool TakePoseRecord(int64_t, int64_t* pSensorTime) override {
        *pSensorTime = 1000;
        return true;
    }
    // The answer stays false whatever SetWaitingForKeyFrame is told, so a failed send does not
    // change how later frames are treated through this flag.
    bool IsWaitingForKeyFrame() override { return false; }
    void SetWaitingForKeyFrame(bool) override {}
    bool TakesInitAcks() override { return false; }
    int64_t AckedExtraDataId() override { return 0; }
    int64_t VideoInitSendTime() override { return 0; }
    void SetVideoInitSendTime(int64_t) override {}
    // The channel is narrowed to 8 bits, so it must be below 256. The session's own result goes
    // back to the delivery.
    bool Send(uint32_t channel, const uint8_t* pData, uint32_t size) override {
        return m_pSession->SendMessageNoWait(static_cast<uint8_t>(channel), pData, size);
    }

private:
    vemo::VemoInterfacePtr_T<tarn::TarnUDPServerSessionImpl> m_pSession;
};

// Supplies the targets and turns the other duties into no-ops. The lock calls can be empty because
// the frames of a Run are handed over by one thread.
class BenchHost final : public MediaDelivery::Host {
public:
    std::vector<MediaDelivery::TargetPtr> GetTargets() override { return targets; }
    std::vector<uint8_t> GetVideoInit() override { return {}; }
    void ForceKeyFrame() override {}
    bool ReadHardwareStats(HWStats::Readings*) override { return false; }
    void SetServerStat(const wchar_t*, float) override {}
    void UpdateQoS() override {}
    void LockSends() override {}
    void UnlockSends() override {}
    std::vector<MediaDelivery::TargetPtr> targets;
};

// One second and 500 microseconds give 1,000,500.
double Microseconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) * 1e6 + static_cast<double>(value.tv_usec);
}

// Builds everything anew for one combination of users and send mode, delivers the frames and
// prints one line. Locals are destroyed in reverse order, so the delivery goes before the host it
// refers to, and the host's targets before the peers.
void Run(size_t users, int frames, bool segmentation) {
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pServerSocket(new Comm::DatagramSocket());
    // All sessions share this one server socket, bound to a port the system picks.
    pServerSocket->Bind(Comm::Socket::IPv4Address(std::string("127.0.0.1"), 0));
    const int buffer = 4 * 1024 * 1024;
    pServerSocket->SetSocketOpt(SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    std::vector<std::unique_ptr<Peer>> peers;
    BenchHost host;
    for (size_t i = 0; i < users; ++i) {
        peers.push_back(std::make_unique<Peer>());
        // Returning early is enough to clean up: the peers already started are stopped and joined
        // by their destructors.
        if (!peers.back()->Start()) {
            std::printf("peer failed to start\n");
            return;
        }
        auto* pSession = new tarn::TarnUDPServerSessionImpl(
            nullptr, pServerSocket, Comm::Socket::IPv4Address(std::string("127.0.0.1"), peers.back()->port),
            kDatagramBytes, {}, segmentation);
        host.targets.push_back(std::make_shared<SessionTarget>(pSession));
    }
    // Simulated time, captured by reference below so that the delivery sees each step. A step of
    // 111,111 at 90 frames a second means units of 100 ns, and it does not depend on the real 2 ms
    // pause.
    int64_t now = 1'000'000'000;
    MediaDelivery delivery(host, [&now] { return now; });
    vemo::VemoInterfacePtr_T<FrameBuffer> pFrame(new FrameBuffer(kFrameBytes));
    // Matches the sensor time that SessionTarget::TakePoseRecord returns.
    pFrame->SetProperty(L"SensorPTS", vemo::VemoScopedVariant(int64_t{1000}));
    pFrame->SetProperty(L"OutputDataType", vemo::VemoScopedVariant(int64_t{1}));

    rusage before{};
    // RUSAGE_THREAD counts the calling thread alone, so the CPU time of the drain threads stays
    // out of the figures.
    getrusage(RUSAGE_THREAD, &before);
    double wallUs = 0;
    for (int i = 0; i < frames; ++i) {
        now += 111'111;  // 90 frames a second
        // The wall time covers only the OnVideoFrame call, whereas the CPU times span the whole
        // loop, including the small cost of the pauses.
        const auto start = Clock::now();
        delivery.OnVideoFrame(1, pFrame.GetPtr());
        wallUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        // Paced as an encoder would deliver: the socket drains between frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // The system's counters are running totals, hence the difference. A rise of 30,000 us over 300
    // frames prints as 100.0 us per frame.
    const double userUs = Microseconds(after.ru_utime) - Microseconds(before.ru_utime);
    const double systemUs = Microseconds(after.ru_stime) - Microseconds(before.ru_stime);
    const MediaDelivery::Counters counters = delivery.GetCounters();
    // The figures are per frame, not per user: with 4 users each one covers four deliveries.
    std::printf("%zu user%s  %s  wall %7.1f us/frame  server (user cpu) %7.1f us/frame  sends (system cpu) %7.1f "
                "us/frame  frames sent %llu  failed sends %llu\n",
                users, users == 1 ? " " : "s", segmentation ? "segmented     " : "one per dgram ", wallUs / frames,
                userUs / frames, systemUs / frames, static_cast<unsigned long long>(counters.framesSent),
                static_cast<unsigned long long>(counters.failedSends));
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int frames = quick ? 30 : 300;
    std::printf("== delivery of one %zu KiB encoded 2880x1440 frame, datagrams of %u bytes\n", kFrameBytes / 1024,
                kDatagramBytes);
    // Prints four lines, with the segmented and the per-datagram result for the same number of
    // users next to each other.
    for (size_t users : {size_t{1}, size_t{4}}) {
        for (bool segmentation : {true, false}) {
            Run(users, frames, segmentation);
        }
    }
    return 0;
}

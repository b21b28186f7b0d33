/*
 * Carries datagrams between one client and one server while losing, doubling, delaying and
 * reordering them as each direction's link says. One loop thread takes a datagram from a socket
 * through Admit, then, where the link asks for it, through the delayed queue and Release, and
 * finally to Emit. Each Emit may free held datagrams, and ReleaseDue frees those whose time has
 * come. m_Lock guards the links, statistics and queues, which other threads read or change while
 * the relay runs.
 */
#include "LossyRelay.h"

#include <algorithm>
#include <cmath>

namespace tarn::test {

namespace {

// Above the largest UDP payload over IPv4, 65507 bytes, so such a datagram is not cut.
constexpr size_t kMaxDatagramBytes = 65536;
// Caps the memory for recorded sizes at 4,194,304 entries; counting in the statistics goes on
// beyond it.
constexpr size_t kMaxRecordedSizes = 1 << 22;
constexpr std::chrono::microseconds kIdleWait{5000};
// Limits the turns, of up to two datagrams each, taken in one hold of m_Lock before Stopping() is
// looked at again and waiting callers get a chance.
constexpr int kDrainBatch = 256;

using Clock = std::chrono::steady_clock;

}  // namespace

// A fixed seed repeats the sequence of draws, but which datagram meets which draw still depends on
// arrival order.
LossyRelay::LossyRelay(LoopbackAddress server, uint64_t seed) : m_Server(server), m_Random(seed) {}

LossyRelay::~LossyRelay() {
    Stop();
}

double LossyRelay::LossProbability(double lossRate, size_t size, bool growsWithSize) {
    const double p = std::clamp(lossRate, 0.0, 1.0);
    if (!growsWithSize) {
        return p;
    }
    // Rounds up, and counts an empty datagram as one piece. At a rate of 0.1, 3000 bytes make 3
    // pieces, so the loss is 1 - 0.9^3 = 0.271.
    const size_t pieces = std::max<size_t>(1, (size + kLossPieceBytes - 1) / kLossPieceBytes);
    return 1.0 - std::pow(1.0 - p, static_cast<double>(pieces));
}

bool LossyRelay::Start() {
    if (m_Loop.Running() || !m_Server.IsLoopback()) {
        return false;
    }
    // Both sockets take the server's family, because SendTo refuses a destination of another one.
    if (!m_Front.Open(m_Server.family) || !m_Back.Open(m_Server.family)) {
        m_Front.Close();
        m_Back.Close();
        return false;
    }
    return m_Loop.Start([this] { Run(); });
}

void LossyRelay::Stop() {
    // The loop has to end before the sockets close, as Run uses them without holding m_Lock while
    // it waits.
    m_Loop.Stop();
    m_Front.Close();
    m_Back.Close();
}

// Can be called while running. Datagrams already delayed keep their due time but meet the new
// reorder settings when they are released.
void LossyRelay::SetLink(RelayDirection direction, RelayLink link) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Directions[static_cast<int>(direction)].link = std::move(link);
}

RelayStats LossyRelay::Stats(RelayDirection direction) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Directions[static_cast<int>(direction)].stats;
}

std::vector<uint32_t> LossyRelay::Sizes(RelayDirection direction) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Directions[static_cast<int>(direction)].sizes;
}

void LossyRelay::ClearSizes(RelayDirection direction) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Directions[static_cast<int>(direction)].sizes.clear();
}

bool LossyRelay::WaitForReceived(RelayDirection direction, uint64_t count, std::chrono::milliseconds bound) const {
    const int index = static_cast<int>(direction);
    std::unique_lock<std::mutex> lock(m_Lock);
    // The count runs from the relay's construction and includes dropped datagrams. Admit counts
    // and queues under the same lock, so this cannot see a datagram counted but not yet queued.
    return m_Changed.wait_for(lock, bound,
                              [&] { return m_Directions[index].stats.received >= count && IsIdle(index); });
}

bool LossyRelay::IsIdle(int direction) const {
    return m_Directions[direction].delayed.empty() && m_Directions[direction].held.empty();
}

double LossyRelay::Draw() {
    return m_Uniform(m_Random);
}

void LossyRelay::Run() {
    std::vector<uint8_t> buffer(kMaxDatagramBytes);
    // The index doubles as the RelayDirection value: what arrives at the front travels from client
    // to server.
    LoopbackUdpSocket* sockets[2] = {&m_Front, &m_Back};
    while (!m_Loop.Stopping()) {
        std::chrono::microseconds wait;
        {
            // Taken just to read the deadlines; the wait itself runs unlocked so that other
            // threads can get in.
            std::lock_guard<std::mutex> lock(m_Lock);
            wait = NextWait(Clock::now());
        }
        bool ready[2] = {false, false};
        LoopbackUdpSocket::WaitReadable(sockets, 2, ready, wait);
        std::lock_guard<std::mutex> lock(m_Lock);
        // Drain what waits, so that a burst is seen as one before it is
        // reordered; a datagram from each side in turn, as the two directions
        // of a link do not queue behind each other. Each turn looks at both
        // sides again: what arrives on the quiet side during a burst on the
        // other (a missing-data request) goes on at the next turn, not after
        // the burst, and so do delayed datagrams that fall due.
        bool any = ready[0] || ready[1];
        for (int n = 0; any && n < kDrainBatch; ++n) {
            any = false;
            for (int side = 0; side < 2; ++side) {
                LoopbackAddress from;
                const auto size = sockets[side]->ReceiveFrom(buffer.data(), buffer.size(), &from,
                                                             std::chrono::microseconds(0));
                if (!size) {
                    continue;
                }
                any = true;
                if (side == 0) {
                    // The newest sender becomes the client, so answers follow a client that
                    // changes its port.
                    m_Client = from;
                } else if (!(from == m_Server)) {
                    continue;
                }
                Admit(side, buffer.data(), *size, Clock::now());
            }
            const auto now = Clock::now();
            ReleaseDue(0, now);
            ReleaseDue(1, now);
        }
        // Also needed when no socket was ready: the wait may have ended because a datagram fell
        // due.
        const auto now = Clock::now();
        ReleaseDue(0, now);
        ReleaseDue(1, now);
        m_Changed.notify_all();
    }
}

void LossyRelay::Admit(int direction, const uint8_t* data, size_t size, Clock::time_point now) {
    Direction& d = m_Directions[direction];
    d.stats.received += 1;
    d.stats.largest = std::max(d.stats.largest, size);
    if (d.link.recordSizes && d.sizes.size() < kMaxRecordedSizes) {
        d.sizes.push_back(static_cast<uint32_t>(size));
    }
    // Runs under m_Lock, so the predicate must not call the relay's locking methods, or it
    // deadlocks.
    const bool targeted = d.link.dropIf && d.link.dropIf(data, size);
    const double lossRate = LossProbability(d.link.lossRate, size, d.link.lossGrowsWithSize);
    if (targeted || (lossRate > 0.0 && Draw() < lossRate)) {
        d.stats.dropped += 1;
        return;
    }
    int copies = 1;
    if (d.link.duplicationRate > 0.0 && Draw() < d.link.duplicationRate) {
        copies = 2;
        d.stats.duplicated += 1;
    }
    // Each copy takes its own path, so one may be held back while the other goes straight on.
    for (int i = 0; i < copies; ++i) {
        if (d.link.delay.count() > 0) {
            // While the link's delay is unchanged, due times only grow along the queue, which is
            // why ReleaseDue and NextWait look at its front alone.
            d.delayed.push_back(Pending{now + d.link.delay, 0, std::vector<uint8_t>(data, data + size)});
        } else if (d.link.reorderWindow > 1 && d.link.reorderRate > 0.0) {
            Release(direction, std::vector<uint8_t>(data, data + size), now);
        } else {
            Emit(direction, data, size);
        }
    }
}

void LossyRelay::Release(int direction, std::vector<uint8_t> data, Clock::time_point now) {
    Direction& d = m_Directions[direction];
    if (d.link.reorderWindow > 1 && d.link.reorderRate > 0.0 && Draw() < d.link.reorderRate) {
        // With a window of 8, a draw in [0, 1) times 7 gives 0 to 6, hence 1 to 7 overtakers; the
        // min below guards against rounding up to 8. If 10 have passed and 3 must overtake, it
        // goes once passed reaches 13.
        const uint64_t overtakers = 1 + static_cast<uint64_t>(Draw() * (d.link.reorderWindow - 1));
        d.held.push_back(Pending{now + kMaxHold, d.passed + std::min<uint64_t>(overtakers, d.link.reorderWindow - 1),
                                 std::move(data)});
        d.stats.reordered += 1;
        return;
    }
    Emit(direction, data.data(), data.size());
}

void LossyRelay::Emit(int direction, const uint8_t* data, size_t size) {
    Direction& d = m_Directions[direction];
    if (direction == 0) {
        m_Back.SendTo(data, size, m_Server);
    } else if (m_Client.IsSet()) {
        m_Front.SendTo(data, size, m_Client);
    }
    d.stats.forwarded += 1;
    d.passed += 1;
    // Held datagrams that enough others have overtaken go next.
    EmitHeld(direction, [&d](const Pending& pending) { return pending.releaseAfterPassed <= d.passed; });
}

void LossyRelay::EmitHeld(int direction, const std::function<bool(const Pending&)>& isDue) {
    Direction& d = m_Directions[direction];
    for (size_t i = 0; i < d.held.size();) {
        if (isDue(d.held[i])) {
            // Moved out and erased before Emit, which calls back into this method and may erase
            // other entries; a reference into held would not survive that.
            Pending pending = std::move(d.held[i]);
            d.held.erase(d.held.begin() + static_cast<std::ptrdiff_t>(i));
            Emit(direction, pending.data.data(), pending.data.size());
            i = 0;  // the emit may have released others
        } else {
            ++i;
        }
    }
}

void LossyRelay::ReleaseDue(int direction, Clock::time_point now) {
    Direction& d = m_Directions[direction];
    while (!d.delayed.empty() && d.delayed.front().due <= now) {
        std::vector<uint8_t> data = std::move(d.delayed.front().data);
        d.delayed.pop_front();
        // Goes through Release, so a delayed datagram can still be held back, for up to kMaxHold
        // more.
        Release(direction, std::move(data), now);
    }
    // A held datagram that nothing overtakes in time goes anyway.
    EmitHeld(direction, [now](const Pending& pending) { return pending.due <= now; });
}

std::chrono::microseconds LossyRelay::NextWait(Clock::time_point now) const {
    Clock::time_point next = now + kIdleWait;
    for (const Direction& d : m_Directions) {
        if (!d.delayed.empty()) {
            next = std::min(next, d.delayed.front().due);
        }
        for (const Pending& pending : d.held) {
            next = std::min(next, pending.due);
        }
    }
    // A deadline already past gives zero rather than a negative wait.
    return std::max(std::chrono::microseconds(0), std::chrono::duration_cast<std::chrono::microseconds>(next - now));
}

}  // namespace tarn::test

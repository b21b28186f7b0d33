#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "PeerDatagramSize.h"
#include "VemoEvent.h"
#include "VemoThread.h"

namespace tarn {

class TarnSession;

// Sends the client probes of decreasing size after a profiling request, so
// the client learns the largest datagram that reaches it. One per UDP
// session, on a thread of its own; probes go out through the session.
class DatagramProfiler : public vemo::VemoThread {
public:
    enum RunState : uint32_t {
        STATE_IDLE = 0,
        STATE_PROBING = 1,
        STATE_NEW_REQUEST = 2,
    };

    // The smallest probe is the one most likely to arrive: it goes out this often.
    static constexpr uint32_t kSmallestProbeRepeat = 10;
    static constexpr uint32_t kProbeDelayMs = 5;
    static constexpr uint32_t kProbeBufferBytes = TARN_MAX_DATAGRAM_SIZE;

    // Waits between two probes; tests pass one that does not sleep.
    typedef std::function<void(uint32_t milliseconds)> Sleeper;

    // The session is not counted: it owns the profiler and stops it first.
    DatagramProfiler(TarnSession& session, uint64_t serverDatagramSize, Sleeper sleeper = {});
    ~DatagramProfiler() override;

    // A new profiling run for the client's sequence number (network thread).
    void Request(uint32_t seqNum);
    // The client's acknowledgement: the run for seqNum ends after the probe
    // in flight, and out-of-order acceptance ends with it.
    void Acknowledge(uint32_t seqNum);
    // Stops and joins the thread.
    void Stop();

    uint32_t GetState() const { return m_State; }
    uint32_t GetSeqNum() const { return m_SeqNum; }

    // One pass over the probe sizes; the thread's body runs it per request.
    void RunProbes();

protected:
    void Run() override;

private:
    vemo::VemoEvent m_Event{false, false};
    TarnSession& m_Session;
    // Written by the network thread, read by the profiler thread.
    std::atomic<uint32_t> m_SeqNum{0};
    uint32_t m_DelayMs = kProbeDelayMs;
    std::atomic<uint32_t> m_State{STATE_IDLE};
    const uint64_t m_ServerDatagramSize;
    Sleeper m_Sleeper;
    std::unique_ptr<uint8_t[]> m_pProbe;
    size_t m_LastCommandSize = 0;
    // Where probes of the buffer ended: their checksums are still in it.
    std::vector<uint32_t> m_ChecksumEnds;
};

}  // namespace tarn

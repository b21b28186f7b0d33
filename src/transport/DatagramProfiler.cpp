#include "DatagramProfiler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "DatagramHeader.h"
#include "ProbeChecksum.h"
#include "ProfileNetwork.h"
#include "TarnSession.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"DatagramProfiler";
constexpr uint8_t kServiceChannel = 0;
// A probe must hold at least one byte and its checksum in one datagram.
constexpr uint32_t kSmallestProbeSize = 17;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

}  // namespace

DatagramProfiler::DatagramProfiler(TarnSession& session, uint64_t serverDatagramSize, Sleeper sleeper)
    : m_Session(session),
      m_ServerDatagramSize(serverDatagramSize),
      m_Sleeper(std::move(sleeper)),
      m_pProbe(new uint8_t[kProbeBufferBytes]) {
    if (!m_Sleeper) {
        m_Sleeper = [](uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); };
    }
    std::memset(m_pProbe.get(), 'A', kProbeBufferBytes);
}

DatagramProfiler::~DatagramProfiler() { Stop(); }

void DatagramProfiler::Request(uint32_t seqNum) {
    m_SeqNum = seqNum;
    m_State = STATE_NEW_REQUEST;
    m_Event.SetEvent();
}

void DatagramProfiler::Acknowledge(uint32_t seqNum) {
    if (seqNum != m_SeqNum || !IsRunning()) {
        return;
    }
    m_State = STATE_IDLE;
    // A finished list leaves the thread waiting: nobody else would switch it off.
    m_Session.SetAcceptOutOfOrder(false);
}

void DatagramProfiler::Stop() {
    RequestStop();
    m_Event.SetEvent();
    WaitForStop();
}

void DatagramProfiler::Run() {
    VEMO_TRACE_D(kScope, L"DatagramProfiler::Run()");
    while (true) {
        if (StopRequested()) {
            VEMO_TRACE_D(kScope, L"DatagramProfiler::Run() Exit");
            return;
        }
        m_Event.Lock(kWaitForever);
        uint32_t expected = STATE_NEW_REQUEST;
        if (m_State.compare_exchange_strong(expected, STATE_PROBING)) {
            m_Session.SetAcceptOutOfOrder(true);
        }
        if (StopRequested()) {
            VEMO_TRACE_D(kScope, L"DatagramProfiler::Run() Stop Requested");
            VEMO_TRACE_D(kScope, L"DatagramProfiler::Run() Exit");
            return;
        }
        // An acknowledgement that came before the thread woke ends the run unsent.
        if (m_State == STATE_PROBING) {
            RunProbes();
        }
    }
}

void DatagramProfiler::RunProbes() {
    const uint32_t seqNum = m_SeqNum;
    for (size_t i = 0; i < TARN_PROBE_DATAGRAM_SIZES.size(); ++i) {
        const uint32_t size = TARN_PROBE_DATAGRAM_SIZES[i];
        if (size < kSmallestProbeSize || size > m_ServerDatagramSize) {
            continue;
        }
        const ProfileNetworkUpStream command(seqNum, size);
        const uint32_t length = size - DatagramHeader::kSize;
        const size_t commandSize = command.GetSize();
        if (commandSize + kProbeChecksumBytes > length) {
            continue;
        }
        // Only the command bytes and the checksums change between probes.
        // Checksums of shorter probes (of an earlier run) lie inside this one.
        auto inside = std::remove_if(m_ChecksumEnds.begin(), m_ChecksumEnds.end(), [&](uint32_t end) {
            if (end > length) {
                return false;
            }
            std::memset(m_pProbe.get() + end - kProbeChecksumBytes, 'A', kProbeChecksumBytes);
            return true;
        });
        m_ChecksumEnds.erase(inside, m_ChecksumEnds.end());
        if (m_LastCommandSize > commandSize) {
            std::memset(m_pProbe.get() + commandSize, 'A', m_LastCommandSize - commandSize);
        }
        std::memcpy(m_pProbe.get(), command.GetData(), commandSize);
        m_LastCommandSize = commandSize;
        SetProbeChecksum(m_pProbe.get(), length);
        m_ChecksumEnds.push_back(length);

        VEMO_TRACE_D(kScope, L"ProfilingNetworkUpStream command - Client Sequence number: %u Payload size %u", seqNum,
                     size);
        const bool smallest = i + 1 == TARN_PROBE_DATAGRAM_SIZES.size();
        const uint32_t repeat = smallest ? kSmallestProbeRepeat : 1;
        for (uint32_t n = 0; n < repeat; ++n) {
            m_Session.SendMessage(kServiceChannel, m_pProbe.get(), length);
        }
        m_Sleeper(m_DelayMs);
        if (StopRequested() || m_State != STATE_PROBING) {
            m_Session.SetAcceptOutOfOrder(false);
            return;
        }
    }
}

}  // namespace tarn

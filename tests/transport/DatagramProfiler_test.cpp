#include "DatagramProfiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ProbeChecksum.h"
#include "ProfileNetwork.h"
#include "TarnSession.h"

namespace {

using tarn::DatagramProfiler;

// Records what the profiler sends through its session.
class ProbeRecorder final : public tarn::TarnSession {
public:
    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }
    void UpgradeProtocol(uint32_t) override {}
    bool HasReceiver(int32_t) override { return false; }
    void SetReceiver(int32_t, tarn::TarnReceiverCallback*) override {}
    void Terminate() override {}
    bool IsTerminated() override { return false; }

    bool SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) override {
        return SendMessage(channel, pData, size);
    }
    bool SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Probes.push_back({channel, std::vector<uint8_t>(pData, pData + size)});
        m_Changed.notify_all();
        return false;
    }
    void SetAcceptOutOfOrder(bool accept) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OutOfOrder.push_back(accept);
        m_Changed.notify_all();
    }

    // A sleeper that only records the delay it was asked for.
    DatagramProfiler::Sleeper RecordingSleeper() {
        return [this](uint32_t ms) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Delays.push_back(ms);
            m_Changed.notify_all();
        };
    }
    bool WaitForDelays(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Delays.size() >= count; });
    }
    std::vector<uint32_t> Delays() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Delays;
    }

    struct Probe {
        uint8_t channel;
        std::vector<uint8_t> bytes;
    };

    bool WaitForProbes(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Probes.size() >= count; });
    }
    bool WaitForOutOfOrder(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_OutOfOrder.size() >= count; });
    }
    std::vector<Probe> Probes() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Probes;
    }
    std::vector<bool> OutOfOrder() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_OutOfOrder;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Probe> m_Probes;
    std::vector<bool> m_OutOfOrder;
    std::vector<uint32_t> m_Delays;
};

// The probe sizes one run sends, in order, for a server datagram size.
std::vector<uint32_t> ExpectedSizes(uint64_t serverSize) {
    std::vector<uint32_t> sizes;
    for (uint32_t size : tarn::TARN_PROBE_DATAGRAM_SIZES) {
        if (size <= serverSize) {
            const uint32_t repeat = size == 508 ? DatagramProfiler::kSmallestProbeRepeat : 1;
            sizes.insert(sizes.end(), repeat, size);
        }
    }
    return sizes;
}

// A probe fills one datagram of its size: command, "A" padding, checksum.
void ExpectProbe(const ProbeRecorder::Probe& probe, uint32_t seqNum, uint32_t size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(probe.channel, 0);
    ASSERT_EQ(probe.bytes.size(), size - 15u);
    EXPECT_EQ(probe.bytes[0], tarn::SERVICE_OP_CODE_PROFILING_UPSTREAM);
    tarn::ProfileNetworkUpStream read;
    ASSERT_TRUE(read.Parse(probe.bytes.data(), probe.bytes.size()));
    EXPECT_EQ(read.SeqNum, seqNum);
    EXPECT_EQ(read.MaxDatagramSize, size);
    EXPECT_EQ(read.ProtocolVersion, 3);
    EXPECT_TRUE(tarn::VerifyProbeChecksum(probe.bytes.data(), probe.bytes.size()));
    EXPECT_NE(probe.bytes[size - 17] | probe.bytes[size - 16], 0) << "a stored checksum is never 00 00";
    const std::string text(probe.bytes.begin(), probe.bytes.end() - 2);
    const size_t end = text.rfind('}');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.find_first_not_of('A', end + 1), std::string::npos) << "padding is all A";
}

struct RunCase {
    uint64_t serverSize;
};

TEST(DatagramProfilerTest, ARequestSendsTheSizesUpToTheServersDatagramSizeWithTheSmallestTenTimes) {
    for (const RunCase& c : std::vector<RunCase>{{65507}, {1472}, {508}}) {
        SCOPED_TRACE(c.serverSize);
        ProbeRecorder session;
        DatagramProfiler profiler(session, c.serverSize, session.RecordingSleeper());
        ASSERT_TRUE(profiler.Start());
        profiler.Request(7);

        // One delay after each size, the ten smallest back to back.
        const size_t distinct = std::count_if(tarn::TARN_PROBE_DATAGRAM_SIZES.begin(),
                                              tarn::TARN_PROBE_DATAGRAM_SIZES.end(),
                                              [&](uint32_t size) { return size <= c.serverSize; });
        const std::vector<uint32_t> sizes = ExpectedSizes(c.serverSize);
        ASSERT_TRUE(session.WaitForDelays(distinct));
        EXPECT_EQ(session.Delays(), std::vector<uint32_t>(distinct, DatagramProfiler::kProbeDelayMs));
        // Out-of-order acceptance stays on after the list until the client answers.
        EXPECT_EQ(session.OutOfOrder(), std::vector<bool>{true});
        profiler.Stop();

        const auto probes = session.Probes();
        ASSERT_EQ(probes.size(), sizes.size());
        for (size_t i = 0; i < probes.size(); ++i) {
            ExpectProbe(probes[i], 7, sizes[i]);
        }
        EXPECT_EQ(profiler.GetState(), DatagramProfiler::STATE_PROBING);
    }
}

TEST(DatagramProfilerTest, TheClientsAcknowledgementEndsTheRunAndOutOfOrderAcceptance) {
    ProbeRecorder session;
    DatagramProfiler* pProfiler = nullptr;
    // The client answers while the first probe is in flight.
    DatagramProfiler profiler(session, 65507, [&](uint32_t) { pProfiler->Acknowledge(9); });
    pProfiler = &profiler;
    ASSERT_TRUE(profiler.Start());
    profiler.Request(9);
    ASSERT_TRUE(session.WaitForOutOfOrder(3));
    profiler.Stop();

    EXPECT_EQ(session.Probes().size(), 1u);
    EXPECT_EQ(profiler.GetState(), DatagramProfiler::STATE_IDLE);
    const std::vector<bool> switched = session.OutOfOrder();
    EXPECT_EQ(switched.front(), true);
    EXPECT_EQ(switched.back(), false);
}

TEST(DatagramProfilerTest, AnAcknowledgementAfterTheListSwitchesOutOfOrderOffAndAnOtherSequenceNumberIsIgnored) {
    ProbeRecorder session;
    DatagramProfiler profiler(session, 1024, session.RecordingSleeper());
    ASSERT_TRUE(profiler.Start());
    profiler.Request(3);
    // The list is done once the delay after the last size was asked for.
    ASSERT_TRUE(session.WaitForDelays(2));
    ASSERT_TRUE(session.WaitForOutOfOrder(1));

    profiler.Acknowledge(4);
    EXPECT_EQ(profiler.GetState(), DatagramProfiler::STATE_PROBING);
    EXPECT_EQ(session.OutOfOrder(), std::vector<bool>{true});
    profiler.Acknowledge(3);
    EXPECT_EQ(profiler.GetState(), DatagramProfiler::STATE_IDLE);
    // The thread may still see the end of the run after its last delay and
    // switch it off once more.
    const std::vector<bool> switched = session.OutOfOrder();
    ASSERT_GE(switched.size(), 2u);
    EXPECT_EQ(switched.back(), false);
    profiler.Stop();
}

TEST(DatagramProfilerTest, ANewRequestRestartsTheListWithCleanPadding) {
    ProbeRecorder session;
    DatagramProfiler profiler(session, 65507, [](uint32_t) {});
    ASSERT_TRUE(profiler.Start());
    profiler.Request(1);
    const size_t perRun = ExpectedSizes(65507).size();
    ASSERT_TRUE(session.WaitForProbes(perRun));
    profiler.Acknowledge(1);
    profiler.Request(2);
    ASSERT_TRUE(session.WaitForProbes(2 * perRun));
    profiler.Stop();

    const auto probes = session.Probes();
    const std::vector<uint32_t> sizes = ExpectedSizes(65507);
    for (size_t i = 0; i < perRun; ++i) {
        ExpectProbe(probes[perRun + i], 2, sizes[i]);
    }
}

TEST(DatagramProfilerTest, StopsWhileWaitingAndWithoutARequest) {
    ProbeRecorder session;
    DatagramProfiler profiler(session, 65507, [](uint32_t) {});
    ASSERT_TRUE(profiler.Start());
    profiler.Stop();
    EXPECT_FALSE(profiler.IsRunning());
    EXPECT_TRUE(session.Probes().empty());
}

}  // namespace

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ClientMedia.h"
#include "ClientSession.h"
#include "HeadsetClient.h"

namespace tarn::client {

// A headset's streaming session on a client past its hello: its display's
// caps, the START, poses at a set rate, the video and audio taken on a
// thread of its own (inits acknowledged, frames decoded and written), a
// latency report to the server every period, and the STOP at the end.
class HeadsetStream {
public:
    struct Options {
        StartFields start;
        std::chrono::microseconds posePeriod{11111};
        ClientMedia::Options media;  // its frame identifiers come from the poses sent
        std::chrono::milliseconds reportPeriod{1000};
    };

    // What one report carried, with the period's traffic.
    struct Report {
        LatencyFields latency;
        size_t framesDecoded = 0;  // in the period; no latency figures when 0
        size_t framesTimed = 0;    // of those, with the time of a pose of ours: "full" is their mean
        uint64_t videoBytes = 0;   // in the period
        double seconds = 0;        // the period's length
        ClientMedia::Stats stats;  // the totals so far
        uint64_t posesSent = 0;
        std::vector<ClientMedia::FrameRecord> records;  // the period's decoded frames
    };
    // Called on the stream's thread after each report is sent.
    using ReportListener = std::function<void(const Report&)>;

    HeadsetStream(HeadsetClient& client, Options options, ReportListener listener = nullptr);
    ~HeadsetStream();
    HeadsetStream(const HeadsetStream&) = delete;
    HeadsetStream& operator=(const HeadsetStream&) = delete;

    // Sends the caps and the START, then runs; false when the START could not go.
    bool Start();
    // Ends the poses and the media thread, sends the STOP and ends the files.
    void Stop();

    ClientMedia& Media() { return m_Media; }
    uint64_t PosesSent() const;
    uint64_t ReportsSent() const { return m_ReportsSent.load(); }
    // The frame identifier of the pose sent with that time; -1 when unknown.
    int64_t FrameOfPoseTime(int64_t time) const;

    // The latency report of decoded frames' records over a period.
    static Report Summarize(const std::vector<ClientMedia::FrameRecord>& records, const ClientMedia::Stats& stats,
                            std::chrono::duration<double> period);

private:
    void Run();
    void SendReport(std::chrono::duration<double> period);

    HeadsetClient& m_Client;
    Options m_Options;
    ReportListener m_Listener;
    ClientMedia m_Media;
    // Made before the thread starts, kept until the stream goes.
    std::unique_ptr<PoseStream> m_pPoses;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_ReportsSent{0};
    uint64_t m_ReportedBytes = 0;
    bool m_bStarted = false;
    std::thread m_Thread;
};

}  // namespace tarn::client

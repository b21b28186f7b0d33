#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HWStats.h"
#include "VemoResult.h"
#include "VemoRuntime.h"

// Turns the encoded video, the cursor and the encoded audio into messages
// for every user: who may get a frame (a user waits for a key frame after
// its video init; an acknowledging user gets only frames of the codec
// header it acknowledged), the server statistics every 3 s, and the
// latency sums. Users and the server come through faces, so its tests run
// with fake users and no pipeline.
class MediaDelivery {
public:
    static constexpr int64_t kTicksPerSecond = 10'000'000;
    static constexpr int64_t kInitAckTimeoutTicks = kTicksPerSecond;
    static constexpr int64_t kServerStatPeriodTicks = 3 * kTicksPerSecond;
    static constexpr uint64_t kLatencyResetCount = 100;
    // The joined message grows in steps of this size.
    static constexpr size_t kBufferStepBytes = 1024;

    // One user as delivery sees it. The flags and the pose records are the
    // user's own, under the user's own lock.
    class Target {
    public:
        virtual ~Target() = default;
        virtual std::string Name() = 0;
        virtual std::string Address() = 0;
        virtual uint32_t Status() = 0;
        // The pose key of a record with this sensor time stamp, if any.
        virtual bool FindPoseKey(int64_t sensorTime, int64_t* pKey) = 0;
        // The sensor time stamp of the record nearest the key; the records
        // before it go. False when there are none.
        virtual bool TakePoseRecord(int64_t key, int64_t* pSensorTime) = 0;
        virtual bool IsWaitingForKeyFrame() = 0;
        virtual void SetWaitingForKeyFrame(bool waiting) = 0;
        virtual bool TakesInitAcks() = 0;
        virtual int64_t AckedExtraDataId() = 0;
        virtual int64_t VideoInitSendTime() = 0;
        virtual void SetVideoInitSendTime(int64_t time) = 0;
        // A send that never waits for room; true when it failed.
        virtual bool Send(uint32_t channel, const uint8_t* pData, uint32_t size) = 0;
    };
    using TargetPtr = std::shared_ptr<Target>;

    class Host {
    public:
        // A copy of the user list, taken under the server lock.
        virtual std::vector<TargetPtr> GetTargets() = 0;
        virtual std::vector<uint8_t> GetVideoInit() = 0;
        virtual void ForceKeyFrame() = 0;
        // False when the hardware statistics are not initialized or not running.
        virtual bool ReadHardwareStats(HWStats::Readings* pReadings) = 0;
        virtual void SetServerStat(const wchar_t* name, float value) = 0;
        virtual void UpdateQoS() = 0;
        // Each send holds the server lock (sends to one user are ordered).
        virtual void LockSends() = 0;
        virtual void UnlockSends() = 0;

    protected:
        ~Host() = default;
    };
    using Clock = std::function<int64_t()>;

    // The averages that the latency statistics read, reset every 100 frames.
    struct LatencySums {
        int64_t frameInterval = 0;
        uint64_t intervalCount = 0;
        int64_t sendTime = 0;
        int64_t poseToRender = 0;
        int64_t serverLatency = 0;
        int64_t encoderLatency = 0;
        int64_t mutexWait = 0;
        int64_t presentLatency = 0;
        int64_t cscWait = 0;
        uint64_t count = 0;
    };
    struct Counters {
        uint64_t framesSent = 0;
        uint64_t failedSends = 0;
        uint64_t keyFramesForced = 0;
    };

    MediaDelivery(Host& host, Clock clock);

    VEMO_RESULT OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer);
    VEMO_RESULT OnCursor(vemo::VemoSurface* pCursor);
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer);

    LatencySums GetLatencySums();
    Counters GetCounters();

private:
    bool SendTo(Target& target, uint32_t channel, const std::vector<uint8_t>& message);
    void SendToAll(uint32_t channel, const std::vector<uint8_t>& message);
    void SendServerStat(int64_t now);
    // The text, one NUL and the payload, in a buffer grown in steps.
    static void Join(std::vector<uint8_t>& message, const uint8_t* pText, size_t textSize, const uint8_t* pPayload,
                     size_t payloadSize);

    Host& m_Host;
    Clock m_Clock;
    // Frame bookkeeping; OnVideoFrame runs on the video send thread only.
    uint64_t m_FrameCounter = 0;
    int64_t m_PreviousSendTime = 0;
    int64_t m_LastSensorTime = 0;
    int64_t m_LastFrameClock = 0;
    int64_t m_LastCountedFrameClock = 0;
    int64_t m_LastServerStatTime = 0;
    std::vector<uint8_t> m_Message;
    std::mutex m_StatsLock;  // the sums and counters, read by other threads
    LatencySums m_Latency;
    Counters m_Counters;
};

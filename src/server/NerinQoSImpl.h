#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "NerinQoS.h"
#include "NerinQoSCallback.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoPropertyStorageExImpl.h"

// The streaming server's built-in quality-of-service controller: from the
// users' statistics and the encoder queue it steers the video output's
// frame rate, bit rate and encoder frame rate, and arbitrates the client's
// own requests. It holds only the rules: the clock, the users and the video
// output come through its Host, so its tests drive it without a pipeline.
class NerinQoSImpl final : public vemo::VemoPropertyStorageExImpl<nerin::NerinQoS>,
                           public vemo::VemoCallbackBase<nerin::NerinQoSCallback> {
public:
    // Events passed to OnQoSEvent.
    enum Event : int32_t {
        kPanicBegins = 0,
        kPanicEnded = 1,
        kFrameRateChanging = 2,
        kFrameRateChanged = 3,
        kClientFrameRateAccepted = 4,
        kFrameRateAtMinimum = 5,
        kFrameRateAtMaximum = 6,
        kBitrateChanging = 7,
        kBitrateChanged = 8,
        kClientBitrateAccepted = 9,
        kBitrateAtMinimum = 10,
        kBitrateAtMaximum = 11,
        kEncoderFrameRateChanging = 12,
        kEncoderFrameRateChanged = 13,
        kClientResolutionAccepted = 16,
        kEncoderQueueFull = 17,
    };
    // Bits of "QoSStrategy".
    static constexpr int64_t kAdaptFrameRate = 1 << 0;
    static constexpr int64_t kAdaptBitrate = 1 << 1;
    static constexpr int64_t kHonourResolution = 1 << 2;
    static constexpr int64_t kCapAtCurrentFrameRate = 1 << 8;
    static constexpr int64_t kAcceptClientRequests = 1 << 9;

    // The owner as the controller sees it. The controller lives as long as
    // its owner and forwards its reference count there.
    class Host {
    public:
        virtual uint32_t AcquireOwner() = 0;
        virtual uint32_t ReleaseOwner() = 0;
        // One reference for the caller; null (and a failure) without one.
        virtual VEMO_RESULT GetVideoOutput(vemo::VemoPropertyStorage** ppOutput) = 0;
        // The user at index: VEMO_OUT_OF_RANGE past the last one; VEMO_OK
        // with a null storage for an empty slot. The storage is a copy of
        // the user's statistics with one reference for the caller; the id
        // is empty when the user has none.
        virtual VEMO_RESULT GetUserStatistics(int32_t index, std::optional<std::string>* pId,
                                              vemo::VemoPropertyStorage** ppStatistics) = 0;

    protected:
        ~Host() = default;
    };
    // Clock ticks of 100 ns.
    using Clock = std::function<int64_t()>;

    NerinQoSImpl(Host& host, Clock clock);
    ~NerinQoSImpl();

    uint32_t Acquire() override { return m_Host.AcquireOwner(); }
    uint32_t Release() override { return m_Host.ReleaseOwner(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    VEMO_RESULT Start() override;
    VEMO_RESULT Stop() override;
    VEMO_RESULT Update() override;
    VEMO_RESULT RegisterCallback(nerin::NerinQoSCallback* pCallback) override;
    VEMO_RESULT UnregisterCallback(nerin::NerinQoSCallback* pCallback) override;
    VEMO_RESULT OnClientFpsRequest(float frameRate) override;
    VEMO_RESULT OnClientBitrateRequest(int64_t bitrate) override;
    VEMO_RESULT OnClientResolutionRequest(vemo::VemoSize size) override;
    void OnPropertyChanged(const wchar_t*) override {}

    // A mean over the last samples, each taken at a later time than the one before.
    class MovingAverage {
    public:
        explicit MovingAverage(size_t capacity) : m_Capacity(capacity) {}
        // The mean covers up to capacity + 1 samples, then the oldest goes.
        void Take(float sample, int64_t time);
        bool Full() const { return m_Samples.size() == m_Capacity; }
        float Mean() const { return m_Mean; }
        int64_t LastTime() const { return m_LastTime; }
        void Clear();

    private:
        std::deque<float> m_Samples;
        size_t m_Capacity;
        float m_Mean = 0;
        int64_t m_LastTime = 0;
    };

private:
    static constexpr size_t kRateWindow = 4;
    static constexpr size_t kWorstSendWindow = 5;
    static constexpr size_t kBandwidthWindow = 3;
    static constexpr int64_t kDefaultPeriodTicks = 50000000;
    static constexpr float kStartingSmallestMean = 1000000.0f;

    void DeclareProperties();
    void ResetStatistics();
    void CollectStatistics(int64_t now);
    // The new rate, or 0 when nothing was written.
    float AdjustFrameRate(vemo::VemoPropertyStorage* pOutput, float current, float delta, bool cap);
    int64_t AdjustBitrate(vemo::VemoPropertyStorage* pOutput, int64_t current, int64_t delta);
    void SendEvent(int32_t code, const vemo::VemoVariant& value);
    int64_t OwnInt64(const wchar_t* name, int64_t fallback);
    float OwnFloat(const wchar_t* name);
    bool ClientRequestAllowed(int64_t bits);

    Host& m_Host;
    Clock m_Clock;
    vemo::VemoCriticalSection m_Lock;  // recursive; held for each operation's whole run

    bool m_bStarted = false;
    int64_t m_LastFrameRateTime = 0;
    int64_t m_LastBitrateTime = 0;
    int64_t m_LastEncoderTime = 0;
    int64_t m_LastResolutionRequestTime = 0;
    int64_t m_LastPanicTime = 0;
    int64_t m_FirstUpdateTime = 0;
    int64_t m_LastKeyFrameCountTime = 0;
    float m_WorstSendTime = 0;  // milliseconds, as the users report it
    MovingAverage m_WorstSend{kWorstSendWindow};
    std::map<std::string, MovingAverage> m_TransmitRates;
    std::map<std::string, MovingAverage> m_ReceiveRates;
    std::map<std::string, int64_t> m_KeyFrameRequests;
    MovingAverage m_Bandwidth{kBandwidthWindow};
    bool m_bCongestion = false;
    bool m_bPanic = false;
    float m_InitialFrameRate = 0;
    int64_t m_InitialBitrate = 0;
};

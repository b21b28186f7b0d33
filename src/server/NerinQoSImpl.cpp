/*
 * Adapts the frame rate, bitrate and encoder rate of the host's video output to what its users
 * report. Start saves the output's current rates, each Update gathers user statistics into moving
 * averages, decides whether to lower, raise or panic, and writes the result to the output, and
 * Stop puts the saved rates back. Client requests for frame rate and bitrate go through the same
 * two adjusting methods as Update, so they meet the same limits. Start, Stop, Update and the
 * client requests take m_Lock, which guards the statistics and timers they share.
 */
#include "NerinQoSImpl.h"

#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"NerinQoS";
constexpr uint32_t kReadWrite = vemo::VEMO_PROPERTY_ACCESS_READ_WRITE;

using OutputPtr = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>;

// Gives an empty pointer when the host has no output, so callers need a single test. Attach takes
// over the reference the host handed out.
OutputPtr FetchOutput(NerinQoSImpl::Host& host) {
    vemo::VemoPropertyStorage* pOutput = nullptr;
    if (host.GetVideoOutput(&pOutput) != VEMO_OK || pOutput == nullptr) {
        return OutputPtr();
    }
    OutputPtr owned;
    owned.Attach(pOutput);
    return owned;
}

// An unreadable value counts as 0.
float ReadFloat(vemo::VemoPropertyStorage* pStorage, const wchar_t* name) {
    float value = 0;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

int64_t ReadInt64(vemo::VemoPropertyStorage* pStorage, const wchar_t* name) {
    int64_t value = 0;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

}  // namespace

// Takes one sample per time stamp. Update may run more often than a user's statistics change; a
// repeated or older time is ignored, so one report cannot fill the window by itself.
void NerinQoSImpl::MovingAverage::Take(float sample, int64_t time) {
    if (time <= m_LastTime) {
        return;
    }
    m_Samples.push_back(sample);
    // The mean is taken before the oldest sample is dropped. With a capacity of 2, the samples 10,
    // 20 and 30 give a mean of 20 and leave 20 and 30 in the window.
    m_Mean = std::accumulate(m_Samples.begin(), m_Samples.end(), 0.0f) / static_cast<float>(m_Samples.size());
    if (m_Samples.size() > m_Capacity) {
        m_Samples.pop_front();
    }
    m_LastTime = time;
}

void NerinQoSImpl::MovingAverage::Clear() {
    m_Samples.clear();
    m_Mean = 0;
    m_LastTime = 0;
}

NerinQoSImpl::NerinQoSImpl(Host& host, Clock clock) : m_Host(host), m_Clock(std::move(clock)) {
    DeclareProperties();
}

NerinQoSImpl::~NerinQoSImpl() {
    VEMO_TRACE_I(kScope, L"QoS terminated");
}

// Each property gets its default, minimum and maximum. Update and the adjusting methods read them
// afresh on every use, so a changed step, period or limit works from the next pass without a
// restart. QoSStrategy is a bit mask that switches the separate adaptations on.
void NerinQoSImpl::DeclareProperties() {
    using V = vemo::VemoScopedVariant;
    const auto declare = [&](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                             const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                             const vemo::VemoVariant& maxValue) {
        m_PropertiesInfo[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(
            name, description, type, 0, defaultValue, minValue, maxValue, kReadWrite);
    };
    const auto i64 = [&](const wchar_t* name, const wchar_t* description, int64_t value, int64_t min, int64_t max) {
        declare(name, description, vemo::VEMO_VARIANT_INT64, V(value), V(min), V(max));
    };
    const auto f32 = [&](const wchar_t* name, const wchar_t* description, float value, float min, float max) {
        declare(name, description, vemo::VEMO_VARIANT_FLOAT, V(value), V(min), V(max));
    };
    i64(L"QoSStrategy", L"QoS Strategy", 515, 0, INT64_MAX);
    f32(L"QoSMinFPS", L"Minimum FPS to maintain", 15.0f, 1.0f, 10000.0f);
    f32(L"QoSMaxFPS", L"Maximum FPS to maintain", 240.0f, 1.0f, 10000.0f);
    f32(L"QoSFPSStep", L"FPS adjustment step", 5.0f, 1.0f, 10000.0f);
    i64(L"QoSMinVideoBitrate", L"Minimum video bitrate QoS can go down to", 1000000, 500000, 170000000);
    i64(L"QoSMaxVideoBitrate", L"Maximum video bitrate QoS can go up to", 50000000, 500000, 170000000);
    i64(L"QoSVideoBitrateStep", L"Video bitrate adjustment step", 5000000, 500000, 170000000);
    i64(L"QoSPeriodFPS", L"FPS adjustment period", 50000000, 10000000, INT64_MAX);
    i64(L"QoSPeriodVBitrate", L"Video bitrate adjustment period", 50000000, 10000000, INT64_MAX);
    i64(L"QoSTimeBeforePanic", L"Max time since last statistic before panic", 70000000, 10000000, INT64_MAX);
    i64(L"QoSMaxVEncQueueDepth", L"Max video encoder queue depth", 4, 0, 100);
    i64(L"QoSIDRThreshold", L"Number of IDR requests before lowering quality", 2, 1, 100);
    i64(L"QoSIDRPanicThreshold", L"Number of IDR requests before panicing", 5, 1, 100);
}

VEMO_RESULT NerinQoSImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == nerin::NerinQoS::IID()) {
        *ppInterface = static_cast<nerin::NerinQoS*>(this);
        Acquire();
        return VEMO_OK;
    }
    return QueryOwnInterface(iid, ppInterface);
}

// The fallback serves only an unreadable property; a stored 0 comes back as 0.
int64_t NerinQoSImpl::OwnInt64(const wchar_t* name, int64_t fallback) {
    int64_t value = 0;
    return vemo::GetProperty(this, name, &value) == VEMO_OK ? value : fallback;
}

float NerinQoSImpl::OwnFloat(const wchar_t* name) {
    return ReadFloat(this, name);
}

VEMO_RESULT NerinQoSImpl::RegisterCallback(nerin::NerinQoSCallback* pCallback) {
    return AddCallback(pCallback);
}

VEMO_RESULT NerinQoSImpl::UnregisterCallback(nerin::NerinQoSCallback* pCallback) {
    return RemoveCallback(pCallback);
}

// Works on a copy of the callback list. The calls below are made with m_Lock held, so a callback
// must return quickly and must not wait for another thread that needs this object.
void NerinQoSImpl::SendEvent(int32_t code, const vemo::VemoVariant& value) {
    std::vector<nerin::NerinQoSCallback*> callbacks;
    GetCallbacks(callbacks);
    for (nerin::NerinQoSCallback* pCallback : callbacks) {
        pCallback->OnQoSEvent(code, value);
    }
}

void NerinQoSImpl::ResetStatistics() {
    // The zero times mean "not yet set": the next Update then takes the clock as its first time
    // and spends that pass only on collecting.
    m_bPanic = false;
    m_LastFrameRateTime = 0;
    m_LastBitrateTime = 0;
    m_LastEncoderTime = 0;
    m_LastPanicTime = 0;
    m_FirstUpdateTime = 0;
    m_LastKeyFrameCountTime = 0;
    m_TransmitRates.clear();
    m_ReceiveRates.clear();
    m_KeyFrameRequests.clear();
    m_Bandwidth.Clear();
    m_WorstSendTime = 0;
}

VEMO_RESULT NerinQoSImpl::Start() {
    vemo::VemoLock lock(m_Lock);
    // A second Start must not read the output again, or rates already adapted would replace the
    // initial ones that Stop restores.
    if (m_bStarted) {
        return VEMO_OK;
    }
    const OutputPtr pOutput = FetchOutput(m_Host);
    if (!pOutput) {
        VEMO_TRACE_E(kScope, L"No video output");
        return VEMO_FAIL;
    }
    if (vemo::GetProperty(pOutput.GetPtr(), L"FrameRate", &m_InitialFrameRate) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to read NERIN_DISPLAY_FRAME_RATE");
        return VEMO_FAIL;
    }
    if (vemo::GetProperty(pOutput.GetPtr(), L"VideoBitrate", &m_InitialBitrate) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to read NERIN_ENCODER_VIDEO_BITRATE");
        return VEMO_FAIL;
    }
    ResetStatistics();
    m_bStarted = true;
    return VEMO_OK;
}

VEMO_RESULT NerinQoSImpl::Stop() {
    vemo::VemoLock lock(m_Lock);
    if (!m_bStarted) {
        return VEMO_OK;
    }
    ResetStatistics();
    const OutputPtr pOutput = FetchOutput(m_Host);
    // Without an output the initial rates cannot be restored; m_bStarted stays set, so a later
    // Stop can try again.
    if (!pOutput) {
        VEMO_TRACE_E(kScope, L"No video output");
        return VEMO_FAIL;
    }
    pOutput->SetProperty(L"FrameRate", vemo::VemoScopedVariant(m_InitialFrameRate));
    pOutput->SetProperty(L"VideoBitrate", vemo::VemoScopedVariant(m_InitialBitrate));
    m_bStarted = false;
    return VEMO_OK;
}

void NerinQoSImpl::CollectStatistics(int64_t now) {
    std::set<std::string> seen;
    int64_t bandwidthSum = 0;
    int64_t users = 0;
    for (int32_t index = 0;; ++index) {
        std::optional<std::string> id;
        vemo::VemoPropertyStorage* pRaw = nullptr;
        // Users are numbered from 0 and the first failing index ends the list. An index that
        // succeeds without a storage is passed over and not counted.
        if (m_Host.GetUserStatistics(index, &id, &pRaw) != VEMO_OK) {
            break;
        }
        if (pRaw == nullptr) {
            continue;
        }
        OutputPtr pStats;
        pStats.Attach(pRaw);
        users += 1;
        int64_t statsTime = 0;
        if (vemo::GetProperty(pStats.GetPtr(), L"StatsUpdateTime", &statsTime) != VEMO_OK) {
            break;
        }
        if (!id) {
            // A user without an identifier has no place in the maps, but the bandwidth below still
            // counts.
            VEMO_TRACE_E(kScope, L"QoS: Invalid user ID");
        } else {
            seen.insert(*id);
            float rate = 0;
            if (vemo::GetProperty(pStats.GetPtr(), L"VideoFpsTx", &rate) == VEMO_OK) {
                m_TransmitRates.try_emplace(*id, kRateWindow).first->second.Take(rate, statsTime);
            }
            if (vemo::GetProperty(pStats.GetPtr(), L"VideoFpsRx", &rate) == VEMO_OK) {
                m_ReceiveRates.try_emplace(*id, kRateWindow).first->second.Take(rate, statsTime);
            }
            int64_t count = 0;
            if (vemo::GetProperty(pStats.GetPtr(), L"ForceIDRReqCnt", &count) == VEMO_OK &&
                statsTime > m_LastKeyFrameCountTime) {
                m_KeyFrameRequests[*id] = count;
                m_LastKeyFrameCountTime = statsTime;
            }
            float worst = 0;
            // Keeps the highest send time of all users over many passes. Only a new peak enters
            // the average, until Update reacts to the peak and sets it back to 0.
            if (vemo::GetProperty(pStats.GetPtr(), L"WorstSendTime", &worst) == VEMO_OK && worst > m_WorstSendTime) {
                m_WorstSendTime = worst;
                m_WorstSend.Take(worst, now);
            }
            int64_t depth = 0;
            if (vemo::GetProperty(pStats.GetPtr(), L"DecoderQueueDepth", &depth) == VEMO_OK && depth >= 2) {
                // The flag outlives this pass: it stays set until an Update reaches the step that
                // answers it.
                m_bCongestion = true;
            }
        }
        int64_t bandwidth = 0;
        if (vemo::GetProperty(pStats.GetPtr(), L"BandwidthVideoOut", &bandwidth) == VEMO_OK) {
            bandwidthSum += bandwidth;
        }
    }
    // Forgets users who were not listed this time. Kept entries would hold down the smallest mean,
    // and their ageing receive times could be taken for a panic. erase returns the following
    // entry, so the loop stays valid.
    const auto dropUnseen = [&seen](auto& map) {
        for (auto entry = map.begin(); entry != map.end();) {
            entry = seen.count(entry->first) != 0 ? std::next(entry) : map.erase(entry);
        }
    };
    dropUnseen(m_TransmitRates);
    dropUnseen(m_ReceiveRates);
    dropUnseen(m_KeyFrameRequests);
    if (users > 0) {
        // The sample is the mean per user: 9000000 and 4000000 from two users give 6500000. A user
        // whose bandwidth is unreadable adds 0 but still counts in the divisor.
        m_Bandwidth.Take(static_cast<float>(bandwidthSum / users), now);
    }
}

VEMO_RESULT NerinQoSImpl::Update() {
    vemo::VemoLock lock(m_Lock);
    if (!m_bStarted) {
        return VEMO_NOT_INITIALIZED;
    }
    const OutputPtr pOutput = FetchOutput(m_Host);
    const int64_t now = m_Clock();
    if (m_FirstUpdateTime == 0) {
        m_FirstUpdateTime = now;
    }
    float displayRate = 0;
    if (!pOutput || vemo::GetProperty(pOutput.GetPtr(), L"FrameRate", &displayRate) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Failed to read NERIN_DISPLAY_FRAME_RATE");
        return VEMO_FAIL;
    }
    CollectStatistics(now);
    // The first pass after Start only collects and starts both periods, so nothing is adjusted
    // before a full period has gone by, unless a later pass is in a hurry or panics.
    if (m_LastFrameRateTime == 0 || m_LastBitrateTime == 0) {
        m_LastFrameRateTime = now;
        m_LastBitrateTime = now;
        return VEMO_OK;
    }

    const int64_t panicTime = OwnInt64(L"QoSTimeBeforePanic", 0);
    const int64_t keyFrameThreshold = OwnInt64(L"QoSIDRThreshold", 0);
    const int64_t keyFramePanicThreshold = OwnInt64(L"QoSIDRPanicThreshold", 0);
    bool panic = false;
    bool lowerBitrate = false;
    bool lowerFps = false;
    bool hurry = false;
    int64_t reason = 0;
    float smallestMean = kStartingSmallestMean;

    // Steps that find a panic jump straight to the decision.
    [&] {
        // No user has given a receive rate since the first Update, for longer than
        // QoSTimeBeforePanic. The reason stays 0, and both rates may be lowered.
        if (now - m_FirstUpdateTime > panicTime && m_ReceiveRates.empty() && !m_bPanic) {
            panic = lowerBitrate = lowerFps = true;
            return;
        }
        for (const auto& [id, count] : m_KeyFrameRequests) {
            // With the default thresholds 2 and 5, a count of 3 to 5 lowers the bitrate early, and
            // 6 or more is a panic with reason 1.
            if (count > keyFramePanicThreshold) {
                panic = lowerBitrate = true;
                reason = 1;
                return;
            }
            if (count > keyFrameThreshold) {
                lowerBitrate = hurry = true;
            }
        }
        for (const auto& [id, transmit] : m_TransmitRates) {
            // The slowest user sets the pace: the frame rate decisions below start from the lowest
            // transmit mean.
            smallestMean = std::min(smallestMean, transmit.Mean());
            const auto receive = m_ReceiveRates.find(id);
            if (receive == m_ReceiveRates.end() || !transmit.Full()) {
                continue;
            }
            // This sets m_Clock against the user's StatsUpdateTime, so both must count the same
            // ticks from the same origin.
            if (now - receive->second.LastTime() > panicTime) {
                panic = lowerBitrate = true;
                return;
            }
            // Receiving less than 80 percent of what is sent lowers the bitrate: at a transmit
            // mean of 60, a receive mean under 48. A mean of 0 is not judged.
            if (receive->second.Full() && receive->second.Mean() != 0 &&
                static_cast<double>(receive->second.Mean()) < 0.8 * static_cast<double>(transmit.Mean())) {
                lowerBitrate = true;
            }
        }
        bool slowSending = false;
        if (smallestMean != 0 && !lowerBitrate) {
            // The time between frames in milliseconds. At a mean of 50 it is 20, so a peak over
            // 40, or a full window averaging over 20, lowers both rates. The peak is then cleared
            // so that new ones can be recorded.
            const float interval = 1000.0f / smallestMean;
            if (m_WorstSendTime > 2 * interval || (m_WorstSend.Full() && m_WorstSend.Mean() > interval)) {
                lowerBitrate = lowerFps = true;
                m_WorstSendTime = 0;
                slowSending = true;
            }
        }
        // Slow sending already lowers the frame rate, so in that case the congestion flag is left
        // for a later pass.
        if (!slowSending && m_bCongestion) {
            hurry = lowerFps = true;
            m_bCongestion = false;
        }
        const int64_t queueDepth = ReadInt64(pOutput.GetPtr(), L"VideoEncQueueDepth");
        // With the default of 4, a depth of 5 triggers this. An unreadable depth counts as 0 and
        // never does. The event goes out whatever the strategy allows.
        if (queueDepth > OwnInt64(L"QoSMaxVEncQueueDepth", 0)) {
            lowerFps = hurry = true;
            SendEvent(kEncoderQueueFull, vemo::VemoScopedVariant(queueDepth));
        }
    }();

    const int64_t strategy = OwnInt64(L"QoSStrategy", 0);
    const float fpsStep = OwnFloat(L"QoSFPSStep");
    const int64_t fpsPeriod = OwnInt64(L"QoSPeriodFPS", kDefaultPeriodTicks);
    const int64_t currentBitrate = ReadInt64(pOutput.GetPtr(), L"VideoBitrate");
    const int64_t bitrateStep = OwnInt64(L"QoSVideoBitrateStep", 0);
    const int64_t bitratePeriod = OwnInt64(L"QoSPeriodVBitrate", kDefaultPeriodTicks);

    if (panic) {
        // A panic acts on entry only: while m_bPanic is set the rates are not touched again, and a
        // new panic must come more than QoSTimeBeforePanic after the last one.
        if (now - m_LastPanicTime > panicTime) {
            m_LastPanicTime = now;
            if (!m_bPanic) {
                SendEvent(kPanicBegins, vemo::VemoScopedVariant(reason));
                if ((strategy & kAdaptFrameRate) != 0 && lowerFps) {
                    // A target of 0 lies below the smallest allowed minimum, so the adjusting
                    // method clamps it: by default the frame rate falls to 15 at once, and the
                    // bitrate below to 1000000.
                    AdjustFrameRate(pOutput.GetPtr(), 0, 0, false);
                }
                if ((strategy & kAdaptBitrate) != 0 && lowerBitrate) {
                    AdjustBitrate(pOutput.GetPtr(), 0, 0);
                }
                m_bPanic = true;
            }
        }
    } else {
        if (m_bPanic) {
            m_bPanic = false;
            SendEvent(kPanicEnded, vemo::VemoScopedVariant());
        }
        // Before any statistics the smallest mean is only its starting value;
        // stepping from it would raise the rate to the maximum.
        if ((strategy & kAdaptFrameRate) != 0 && !m_TransmitRates.empty() &&
            (now - m_LastFrameRateTime > fpsPeriod || hurry)) {
            bool adjusted = false;
            if (lowerFps) {
                // Steps down from the rate really sent, not from the display rate: a mean of 50
                // with a step of 5 asks for 45. The result is 0 when nothing was changed, and that
                // 0 makes the encoder step at the end skip this pass.
                smallestMean = AdjustFrameRate(pOutput.GetPtr(), smallestMean, -fpsStep, false);
                adjusted = true;
            } else {
                // Raising needs a slowest user within one step of the display rate: at 60 with a
                // step of 5, a mean of at least 55. A step above the display rate would make the
                // bar negative and let any mean pass, so 80 percent is used instead.
                float bar = displayRate - fpsStep;
                if (bar < 0) {
                    bar = displayRate * 0.8f;
                }
                if (smallestMean >= bar) {
                    smallestMean = AdjustFrameRate(pOutput.GetPtr(), smallestMean, fpsStep,
                                                   (strategy & kCapAtCurrentFrameRate) != 0);
                    adjusted = true;
                }
            }
            if (adjusted) {
                // The period restarts only after an attempt; a mean below the bar is tested again
                // on the next pass.
                m_LastFrameRateTime = now;
            }
        }
        // Hurry only halves the wait here, whereas the frame rate skips its period altogether.
        // With the default period of 50000000, a hurried change needs more than 25000000 ticks.
        const int64_t sinceBitrate = now - m_LastBitrateTime;
        if ((strategy & kAdaptBitrate) != 0 &&
            (sinceBitrate > bitratePeriod || (hurry && sinceBitrate > bitratePeriod / 2))) {
            if (lowerBitrate) {
                AdjustBitrate(pOutput.GetPtr(), currentBitrate, -bitrateStep);
                m_LastBitrateTime = now;
            } else {
                // The bitrate rises only if the users' mean bandwidth is close to it: at 20000000
                // with a step of 5000000 it must exceed 15000000. At 4000000 the difference is
                // negative, so the bar becomes 3200000.
                int64_t bar = currentBitrate - bitrateStep;
                if (bar < 0) {
                    bar = static_cast<int64_t>(static_cast<double>(currentBitrate) * 0.8);
                }
                if (m_Bandwidth.Mean() > static_cast<float>(bar)) {
                    AdjustBitrate(pOutput.GetPtr(), currentBitrate, bitrateStep);
                    m_LastBitrateTime = now;
                }
            }
        }
    }

    if (!m_TransmitRates.empty() && smallestMean > 0 && (now - m_LastEncoderTime > bitratePeriod || hurry)) {
        const float encoderRate = ReadFloat(pOutput.GetPtr(), L"EncoderFrameRate");
        // The encoder follows only a deviation of more than a tenth: at 60, a mean of 50 is
        // written and 56 is not. An unreadable encoder rate counts as 0, so any positive mean is
        // written.
        if (std::fabs(smallestMean - encoderRate) > encoderRate / 10) {
            SendEvent(kEncoderFrameRateChanging, vemo::VemoScopedVariant(smallestMean));
            if (pOutput->SetProperty(L"EncoderFrameRate", vemo::VemoScopedVariant(smallestMean)) == VEMO_OK) {
                SendEvent(kEncoderFrameRateChanged, vemo::VemoScopedVariant(smallestMean));
            }
        }
        m_LastEncoderTime = now;
    }
    return VEMO_OK;
}

// Asks the output for current + delta, held within the limits, and returns the rate that was set,
// or 0 if the output already had it or refused it. Callers must hold m_Lock.
float NerinQoSImpl::AdjustFrameRate(vemo::VemoPropertyStorage* pOutput, float current, float delta, bool cap) {
    const float minimum = OwnFloat(L"QoSMinFPS");
    const float maximum = OwnFloat(L"QoSMaxFPS");
    const float outputMaximum = ReadFloat(pOutput, L"MaxFramerate");
    const float currentRate = ReadFloat(pOutput, L"CurFrameRate");
    const float frameRate = ReadFloat(pOutput, L"FrameRate");
    float limit = std::min(outputMaximum, maximum);
    // With cap set, the rate may not rise above the output's CurFrameRate; an unreadable or zero
    // value leaves the limit as it is.
    if (cap && currentRate != 0 && limit > currentRate) {
        limit = currentRate;
    }
    float target = current + delta;
    if (target < minimum) {
        // An output already at the bound is left alone, so the limit event is not repeated on
        // every pass.
        if (frameRate == minimum) {
            return 0;
        }
        SendEvent(kFrameRateAtMinimum, vemo::VemoScopedVariant(minimum));
        target = minimum;
    } else if (target > limit) {
        if (frameRate == limit) {
            return 0;
        }
        SendEvent(kFrameRateAtMaximum, vemo::VemoScopedVariant(limit));
        target = limit;
    }
    if (target == frameRate) {
        return 0;
    }
    // The "changing" event comes before the write and the "changed" event only after the output
    // accepts it, so a listener that sees just the first knows the write failed.
    SendEvent(kFrameRateChanging, vemo::VemoScopedVariant(target));
    if (pOutput->SetProperty(L"FrameRate", vemo::VemoScopedVariant(target)) != VEMO_OK) {
        return 0;
    }
    SendEvent(kFrameRateChanged, vemo::VemoScopedVariant(target));
    return target;
}

int64_t NerinQoSImpl::AdjustBitrate(vemo::VemoPropertyStorage* pOutput, int64_t current, int64_t delta) {
    const int64_t minimum = OwnInt64(L"QoSMinVideoBitrate", 0);
    const int64_t maximum = OwnInt64(L"QoSMaxVideoBitrate", 0);
    const int64_t outputMaximum = ReadInt64(pOutput, L"MaxVideoBitrate");
    const int64_t bitrate = ReadInt64(pOutput, L"VideoBitrate");
    // An output maximum of 0, also the result of a failed read, means that only the property
    // limits the bitrate.
    const int64_t limit = outputMaximum != 0 ? std::min(maximum, outputMaximum) : maximum;
    // The sum is signed and may go below 0: 3000000 with a step of -5000000 gives -2000000, which
    // the minimum then turns into 1000000 by default.
    int64_t target = current + delta;
    if (target < minimum) {
        if (bitrate == minimum) {
            return 0;
        }
        SendEvent(kBitrateAtMinimum, vemo::VemoScopedVariant(minimum));
        target = minimum;
    } else if (target > limit) {
        if (bitrate == limit) {
            return 0;
        }
        SendEvent(kBitrateAtMaximum, vemo::VemoScopedVariant(limit));
        target = limit;
    }
    if (target == bitrate) {
        return 0;
    }
    SendEvent(kBitrateChanging, vemo::VemoScopedVariant(target));
    if (pOutput->SetProperty(L"VideoBitrate", vemo::VemoScopedVariant(target)) != VEMO_OK) {
        return 0;
    }
    SendEvent(kBitrateChanged, vemo::VemoScopedVariant(target));
    return target;
}

// Both the accepting bit and the bit for the requested kind must be set; one alone is refused, as
// is any request before Start. Reads m_bStarted, so the caller holds m_Lock.
bool NerinQoSImpl::ClientRequestAllowed(int64_t bits) {
    const int64_t needed = bits | kAcceptClientRequests;
    return m_bStarted && (OwnInt64(L"QoSStrategy", 0) & needed) == needed;
}

VEMO_RESULT NerinQoSImpl::OnClientFpsRequest(float frameRate) {
    vemo::VemoLock lock(m_Lock);
    if (!ClientRequestAllowed(kAdaptFrameRate)) {
        return VEMO_ACCESS_DENIED;
    }
    const OutputPtr pOutput = FetchOutput(m_Host);
    if (!pOutput) {
        return VEMO_FAIL;
    }
    // Carries the rate the client asked for. The one in force after clamping comes with the frame
    // rate events that follow.
    SendEvent(kClientFrameRateAccepted, vemo::VemoScopedVariant(frameRate));
    AdjustFrameRate(pOutput.GetPtr(), frameRate, 0, false);
    // The averages were measured at the old rate and would pull the next Update back towards it.
    // With the transmit map empty, Update leaves the frame rate alone until new statistics arrive.
    m_TransmitRates.clear();
    m_ReceiveRates.clear();
    m_LastFrameRateTime = m_Clock();
    return VEMO_OK;
}

VEMO_RESULT NerinQoSImpl::OnClientBitrateRequest(int64_t bitrate) {
    vemo::VemoLock lock(m_Lock);
    // A request for 0 is refused rather than raised to the minimum.
    if (!ClientRequestAllowed(kAdaptBitrate) || bitrate == 0) {
        return VEMO_ACCESS_DENIED;
    }
    const OutputPtr pOutput = FetchOutput(m_Host);
    if (!pOutput) {
        return VEMO_FAIL;
    }
    SendEvent(kClientBitrateAccepted, vemo::VemoScopedVariant(bitrate));
    AdjustBitrate(pOutput.GetPtr(), bitrate, 0);
    // Restarts the period, so that Update does not step away from the client's choice straight
    // after it.
    m_LastBitrateTime = m_Clock();
    return VEMO_OK;
}

VEMO_RESULT NerinQoSImpl::OnClientResolutionRequest(vemo::VemoSize size) {
    vemo::VemoLock lock(m_Lock);
    if (!ClientRequestAllowed(kHonourResolution)) {
        return VEMO_ACCESS_DENIED;
    }
    // Nothing is written to the output here: the size reaches the callbacks as an event, and
    // acting on it is up to them.
    SendEvent(kClientResolutionAccepted, vemo::VemoScopedVariant(size));
    m_LastResolutionRequestTime = m_Clock();
    return VEMO_OK;
}

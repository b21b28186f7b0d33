/*
 * Places captured packets on one running time line. After Reset, OnPacket moves the next time
 * stamp on by the duration of what it makes, and CheckDrift compares such stamps with now and may
 * pull that same value back.
 */
#include "AudioCaptureClock.h"

#include "HighPrecisionClock.h"

namespace vemo {

void AudioCaptureClock::Reset(int64_t now, uint32_t sampleRate) {
    m_SampleRate = sampleRate > 0 ? sampleRate : 1;
    m_StreamPosition = -1;
    m_NextTimeStamp = now;
    m_TickRemainder = 0;
    m_DriftSum = 0;
    m_DriftPackets = 0;
}

bool AudioCaptureClock::OnPacket(uint32_t frames, bool hasData, int64_t devicePosition, bool discontinuity,
                                 int64_t now, Buffer* pBuffer) {
    // A negative position means unset, so the first packet after Reset sets it.
    if (m_StreamPosition < 0 || discontinuity) {
        m_StreamPosition = devicePosition;
    }
    int64_t dataFrames = frames;
    int64_t silenceFrames = 0;
    if (frames > 0 && !hasData) {
        silenceFrames = frames;
        dataFrames = 0;
    } else if (frames == 0) {
        const int64_t gap = now - m_NextTimeStamp;
        if (gap > kResyncGapTicks) {
            m_NextTimeStamp = now;
            m_TickRemainder = 0;
        } else if (gap > 0) {
            // A gap of 100,000 ticks at 48000 Hz gives 480 frames of silence.
            silenceFrames = gap * m_SampleRate / kVemoTicksPerSecond;
        }
    }
    const int64_t totalFrames = dataFrames + silenceFrames;
    if (totalFrames < 1) {
        return false;
    }
    m_StreamPosition += dataFrames;
    // One frame at 44100 Hz lasts 226 ticks, remainder 33400; carrying the remainder keeps
    // rounding losses from adding up.
    const int64_t scaled = totalFrames * kVemoTicksPerSecond + m_TickRemainder;
    const int64_t duration = scaled / m_SampleRate;
    m_TickRemainder = scaled % m_SampleRate;
    m_NextTimeStamp += duration;
    pBuffer->silenceFrames = silenceFrames;
    pBuffer->dataFrames = dataFrames;
    pBuffer->pts = m_NextTimeStamp;
    pBuffer->duration = duration;
    return true;
}

bool AudioCaptureClock::CheckDrift(int64_t pts, int64_t now, double* pAverageAheadMs) {
    m_DriftSum += pts - now;
    if (++m_DriftPackets < kDriftPackets) {
        return false;
    }
    // The window starts afresh here even when the average stays within the limit.
    const int64_t average = m_DriftSum / kDriftPackets;
    m_DriftSum = 0;
    m_DriftPackets = 0;
    if (average <= kDriftLimitTicks) {
        return false;
    }
    *pAverageAheadMs = static_cast<double>(average) / 10'000.0;
    m_NextTimeStamp = now;
    m_TickRemainder = 0;
    return true;
}

}  // namespace vemo

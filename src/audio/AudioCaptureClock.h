#pragma once

#include <cstdint>

namespace vemo {

// The time line of captured audio: how much silence fills a quiet spell and
// which time stamp and duration each buffer gets. It holds no clock of its
// own; the capture hands it "now" (100 ns ticks), so tests drive it directly.
class AudioCaptureClock {
public:
    // A quiet spell longer than this is not filled: the time line restarts at
    // now instead, so a stall never turns into minutes of silence at once.
    static constexpr int64_t kResyncGapTicks = 5'000'000;  // 500 ms
    // At every kDriftPackets buffers, time stamps ahead of now by more than
    // this on average are pulled back to now.
    static constexpr int64_t kDriftLimitTicks = 320'000;   // 32 ms
    static constexpr int32_t kDriftPackets = 50;

    struct Buffer {
        int64_t silenceFrames = 0;  // zeros in front of the packet's frames
        int64_t dataFrames = 0;     // the packet's frames that carry data
        int64_t pts = 0;            // the end of the buffer on the time line
        int64_t duration = 0;       // of silence and data together
    };

    // The time line starts at now; the stream position is unset.
    void Reset(int64_t now, uint32_t sampleRate);

    // One packet: its frames (all silence when it has no data), its device
    // position and discontinuity flag. False when nothing is to be made.
    bool OnPacket(uint32_t frames, bool hasData, int64_t devicePosition, bool discontinuity, int64_t now,
                  Buffer* pBuffer);

    // After a buffer was made: the drift check. True when it pulled the time
    // line back to now; pAverageAheadMs then gives how far ahead it was.
    bool CheckDrift(int64_t pts, int64_t now, double* pAverageAheadMs);

    int64_t StreamPosition() const { return m_StreamPosition; }
    int64_t NextTimeStamp() const { return m_NextTimeStamp; }

private:
    uint32_t m_SampleRate = 48000;
    int64_t m_StreamPosition = -1;
    int64_t m_NextTimeStamp = 0;
    // Frames x ticks not yet counted in a duration, so that durations add
    // up to the frames' real length.
    int64_t m_TickRemainder = 0;
    int64_t m_DriftSum = 0;
    int32_t m_DriftPackets = 0;
};

}  // namespace vemo

/*
 * Provides the one process-wide real clock, built on first use and holding no state; its sleep
 * blocks the calling thread for at least the given time.
 */
#include <chrono>
#include <thread>

#include "AudioEndpointApi.h"
#include "HighPrecisionClock.h"

namespace vemo {

namespace {

class SystemAudioClock final : public AudioClock {
public:
    int64_t Now() override { return HighPrecisionClock(); }
    void SleepMs(uint32_t milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

AudioClock& GetSystemAudioClock() {
    static SystemAudioClock clock;
    return clock;
}

}  // namespace vemo

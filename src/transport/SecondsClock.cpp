#include "SecondsClock.h"

#include <atomic>
#include <chrono>

namespace Comm {

namespace {

int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::atomic<SecondsClock::Source> s_Source{&SystemSeconds};

}  // namespace

int64_t SecondsClock::Now() { return s_Source.load(std::memory_order_acquire)(); }

void SecondsClock::SetSource(Source source) {
    s_Source.store(source != nullptr ? source : &SystemSeconds, std::memory_order_release);
}

}  // namespace Comm

#pragma once

// libx265 keeps some of its own allocations to the end of the process (the
// FFmpeg component's own HEVC tests show the same): what the current thread
// allocates while an active scope lives is left out of the leak check.
// TARN_ASAN tells whether the leak check runs.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN 1
#endif
#ifdef TARN_ASAN
#include <sanitizer/lsan_interface.h>
#endif

class ForeignLeaksIgnored {
public:
    explicit ForeignLeaksIgnored(bool active = true) : m_bActive(active) {
#ifdef TARN_ASAN
        if (m_bActive) {
            __lsan_disable();
        }
#endif
    }
    ~ForeignLeaksIgnored() {
#ifdef TARN_ASAN
        if (m_bActive) {
            __lsan_enable();
        }
#endif
    }
    ForeignLeaksIgnored(const ForeignLeaksIgnored&) = delete;
    ForeignLeaksIgnored& operator=(const ForeignLeaksIgnored&) = delete;

private:
    bool m_bActive;
};

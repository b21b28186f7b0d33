#pragma once

#include <cstdint>

namespace Comm {

// The whole-second clock of the transport's idle and refresh rules (seconds
// since 1970). Tests put their own in its place so time-outs need no waiting.
class SecondsClock {
public:
    typedef int64_t (*Source)();

    static int64_t Now();
    // Null goes back to the system clock.
    static void SetSource(Source source);
};

}  // namespace Comm

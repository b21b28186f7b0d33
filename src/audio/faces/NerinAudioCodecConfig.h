#pragma once

#include <cstdint>

namespace nerin {

// One audio codec as the microphone input knows it.
struct NerinAudioCodecConfig {
    uint64_t size = sizeof(NerinAudioCodecConfig);  // not read by the holders
    int32_t codec = 0;                               // wire audio codec number: 1 aac, 2 opus, 3 pcm
    int32_t sampleRate = 0;                          // Hz; 0 means any
};

// The roles an entry of the microphone's codec holder stands in.
enum : uint32_t {
    NERIN_SERVER_CODEC = 1,             // one of the server's codecs
    NERIN_SUPPORTED_CODEC = 2,          // the microphone's decoder takes it
    NERIN_AVAILABLE_CODEC = 4,          // one of the negotiation's available codecs
    NERIN_CURRENTLY_CHOSEN_CODEC = 8,  // the codec chosen for the session
};

struct NerinAudioCodecEntry {
    NerinAudioCodecConfig config;
    uint32_t flags = 0;
};

}  // namespace nerin

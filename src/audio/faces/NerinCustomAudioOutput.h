#pragma once

#include <cstdint>

#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace nerin {

// A client's audio request, led by its own size.
struct NerinAudioRequest {
    uint64_t size = sizeof(NerinAudioRequest);  // 40
    int64_t channels = 0;                       // 0: the source's
    int64_t channelLayout = 0;                  // speaker mask; 0: the source's
    int64_t sampleRate = 0;                     // Hz; 0: the encoder's choice
    int32_t codec = 0;                          // wire audio codec number: 1 AAC, 2 Opus, 3 PCM; 0 none
    uint8_t reserved[4] = {};
};
static_assert(sizeof(NerinAudioRequest) == 40);

// The lifecycle of the desktop-audio output, driven by the streaming server
// per session.
class NerinCustomAudioOutput : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xbf3e91ea, 0xb93c, 0x4fbb, 0xba, 0x00, 0x3d, 0xa6, 0x02, 0x78, 0x73, 0xed)

    virtual VEMO_RESULT SetContext(vemo::VemoContext* pContext) = 0;
    virtual VEMO_RESULT Init(const NerinAudioRequest* pRequest) = 0;
    virtual VEMO_RESULT Terminate() = 0;
    virtual VEMO_RESULT EnableOutput() = 0;
    virtual VEMO_RESULT DisableOutput() = 0;

protected:
    ~NerinCustomAudioOutput() = default;
};

}  // namespace nerin

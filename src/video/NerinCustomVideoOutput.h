#pragma once

#include <cstdint>

#include "VemoInterface.h"
#include "VemoResult.h"

namespace nerin {

// The client's video parameters as the streaming server hands them to
// Initialize; the pipeline keeps a copy.
struct NerinVideoClientParams {
    uint64_t size = sizeof(NerinVideoClientParams);
    int32_t codec = 0;    // "VideoCodec" enum value: 1 avc, 2 hevc, 3 av1; 0 none
    int32_t width = 0;    // requested size; applied when both are positive
    int32_t height = 0;
    int32_t reserved0 = 0;
    int64_t bitrate = 0;  // applied when greater than 0
    bool separateEye = false;
    bool nonLinearScale = false;  // the client can undo the non-linear scale
    bool resume = false;          // clears the pose manager's stopped state
    uint8_t reserved1[5] = {0, 0, 0, 0, 0};
};
static_assert(sizeof(NerinVideoClientParams) == 40);

// What the streaming server does with the video pipeline's life.
class NerinCustomVideoOutput : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xc17143c2, 0x1b74, 0x40a7, 0x83, 0x1e, 0x86, 0xd3, 0xc5, 0xe8, 0x9f, 0x1d)

    // Takes the framework context (null lets go of it) and probes the encoders.
    virtual VEMO_RESULT SetContext(vemo::VemoInterface* pContext) = 0;
    // 4 for null; 0 without change when already initialized.
    virtual VEMO_RESULT Initialize(const NerinVideoClientParams* pClientParams) = 0;
    virtual VEMO_RESULT Terminate() = 0;

protected:
    ~NerinCustomVideoOutput() = default;
};

}  // namespace nerin

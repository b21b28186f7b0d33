#pragma once

#include "VemoInterface.h"
#include "VemoResult.h"

namespace tarn {
class DeviceEvent;
}

namespace nerin {

// What the streaming server asks of the video pipeline around a session.
class VideoPipelineBase : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xac0df40c, 0x308e, 0x437d, 0x93, 0xdc, 0xac, 0xfa, 0x4c, 0x3d, 0x33, 0xde)

    // The headset pose of the active user, for the pipeline's pose manager.
    virtual VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) = 0;
    virtual VEMO_RESULT EnableStreaming() = 0;
    virtual bool IsStreamingEnabled() = 0;
    // The next submitted frame is a key frame, however recent the last one.
    virtual VEMO_RESULT ForceKeyFrame() = 0;

protected:
    ~VideoPipelineBase() = default;
};

}  // namespace nerin

#pragma once

#include <cstdint>

#include "NerinControllerCallback.h"
#include "NerinDevice.h"

namespace nerin {

// An input device of a client (controller, mouse, touch screen, keyboard,
// game controller). Its name is the device identifier ("/ctrlLeft"); its
// string property "Description" the client's description. A controller also
// answers for nerin::NerinTrackedDevice, its pose manager.
class NerinController : public NerinDevice {
public:
    VEMO_DECLARE_IID(0xb9402010, 0x16d6, 0x4850, 0x86, 0x95, 0x17, 0xa2, 0xfa, 0x8f, 0x10, 0xa9)

    // Callbacks are not owned: remove one before it goes. Null 4; already
    // present 12; absent 11.
    virtual VEMO_RESULT AddCallback(NerinControllerCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveCallback(NerinControllerCallback* pCallback) = 0;
    // Sends a device event for one of the output paths (haptics) to the client.
    virtual VEMO_RESULT SendDeviceEvent(const char* path, const vemo::VemoVariant& value, uint64_t flags) = 0;

protected:
    ~NerinController() = default;
};

}  // namespace nerin

#pragma once

#include "NerinInputImpl.h"
#include "SessionMessages.h"

namespace nerin {

// The client's other input devices: they differ from the base only in
// their class; the host driver reads them through their paths.
template <int32_t kDeviceClass>
class NerinInputDeviceImpl final : public NerinInputImpl {
public:
    explicit NerinInputDeviceImpl(NerinUserImpl* pUser) : NerinInputImpl(pUser, kDeviceClass) {}
};

using NerinMouseImpl = NerinInputDeviceImpl<tarn::TRACKABLE_DEVICE_CLASS_MOUSE>;
using NerinTouchScreenImpl = NerinInputDeviceImpl<tarn::TRACKABLE_DEVICE_CLASS_TOUCHSCREEN>;
using NerinKeyboardImpl = NerinInputDeviceImpl<tarn::TRACKABLE_DEVICE_CLASS_KEYBOARD>;
using NerinGameControllerImpl = NerinInputDeviceImpl<tarn::TRACKABLE_DEVICE_CLASS_GAME_CONTROLLER>;

}  // namespace nerin

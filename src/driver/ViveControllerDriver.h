#pragma once

#include "ControllerDriver.h"

// A controller of the HTC Vive family: system, menu, grip and trigger
// buttons, the trigger's travel and the trackpad.
class ViveControllerDriver final : public ControllerDriver {
public:
    using ControllerDriver::ControllerDriver;

protected:
    Identity MakeIdentity(vr::ETrackedControllerRole role) override;
};

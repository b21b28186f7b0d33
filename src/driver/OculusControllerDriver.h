#pragma once

#include "ControllerDriver.h"

// A controller of the Oculus Touch family: A and B (right) or X and Y
// (left) with their touch sensors, the menu button, trigger and grip with
// their travel, the thumbstick and the thumb rest.
class OculusControllerDriver final : public ControllerDriver {
public:
    using ControllerDriver::ControllerDriver;

protected:
    Identity MakeIdentity(vr::ETrackedControllerRole role) override;
};

#pragma once

namespace nerin {

class NerinTrackedDevice;

// Told of every pose a pose manager publishes, after the manager has let go
// of its pose lock: the observer may call back into the manager.
class NerinTrackedDeviceCallback {
public:
    virtual void OnPoseUpdated(NerinTrackedDevice* pDevice) = 0;

protected:
    ~NerinTrackedDeviceCallback() = default;
};

}  // namespace nerin

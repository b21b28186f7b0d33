#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "NerinTrackedDevice.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"

namespace vemo {
struct Pose;
}

// The pose manager of one client device: keeps the recent poses of the
// "<path>/pose" elements of the client's device events, fills in what the
// client leaves out and tells its observers of every new pose. Reference
// counting is the concrete class's (the video pipeline, a controller, or
// vemo::VemoInterfaceImpl<TrackableDeviceBase>).
class TrackableDeviceBase : public nerin::NerinTrackedDevice {
public:
    // About a second of poses at 90 Hz: frames are matched against poses of
    // the last few tens of milliseconds, and the bound keeps a flood of
    // events from growing the list.
    static constexpr size_t kMaxRecentPoses = 100;

    explicit TrackableDeviceBase(const char* path, vemo::VemoClockFunction clock = nullptr);
    virtual ~TrackableDeviceBase() = default;
    TrackableDeviceBase(const TrackableDeviceBase&) = delete;
    TrackableDeviceBase& operator=(const TrackableDeviceBase&) = delete;

    VEMO_RESULT AddCallback(nerin::NerinTrackedDeviceCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinTrackedDeviceCallback* pCallback) override;
    VEMO_RESULT GetPose(nerin::NerinPose* pPose) override;
    VEMO_RESULT Init() override;
    VEMO_RESULT InitWithPath(const char* path) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT CopyLatestPose(nerin::NerinTrackedPose* pPose) override;
    VEMO_RESULT CopyPoseAt(size_t index, nerin::NerinTrackedPose* pPose) override;
    VEMO_RESULT FindPose(const nerin::NerinPoseQuery& query, nerin::NerinTrackedPose* pPose) override;
    VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) override;

    std::string GetDevicePath();
    void SetDevicePath(const char* path);
    // Set by Terminate; cleared by ClearStopped (a resumed session).
    bool IsStopped();
    uint32_t GetDeviceStatus();
    void ClearStopped();
    size_t GetPoseCount();

protected:
    // Stores one client pose taken at clock time now; false when refused.
    bool StorePose(const vemo::Pose& clientPose, int64_t sensorTime, int64_t now);

private:
    void NotifyPoseUpdated();

    vemo::VemoCriticalSection m_PoseLock;
    std::string m_DevicePath;
    std::string m_PoseId;  // "<path>/pose"
    std::deque<nerin::NerinTrackedPose> m_Poses;  // oldest first
    bool m_bStopped = false;
    uint32_t m_DeviceStatus = 0;
    bool m_bZeroOrientationTraced = false;
    vemo::VemoClockFunction m_Clock;
    vemo::VemoCallbackBase<nerin::NerinTrackedDeviceCallback> m_Callbacks;
};

// A pose manager of its own with the framework's reference count, for the
// devices that carry one without being another interface object.
class TrackableDevice final : public TrackableDeviceBase, public vemo::VemoInterfaceBase {
public:
    explicit TrackableDevice(const char* path, vemo::VemoClockFunction clock = nullptr)
        : TrackableDeviceBase(path, clock) {}

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinTrackedDevice::IID()) {
            *ppInterface = static_cast<nerin::NerinTrackedDevice*>(this);
            Acquire();
            return VEMO_OK;
        }
        return VEMO_NO_INTERFACE;
    }
};

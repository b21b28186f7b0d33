#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "NerinController.h"
#include "NerinControllerCallback.h"
#include "NerinTrackedDevice.h"
#include "NerinTrackedDeviceCallback.h"
#include "PoseCorrector.h"
#include "VRDriverInterfaces.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"

// The base of every device the host sees: it binds the host device to one
// client device's pose manager, hands the host each new pose corrected by
// the room set-up, and reports the battery.
//
// Lock order: a subclass's own lock (the display lock), then the driver
// lock, then the pose manager's pose lock. Host calls that may call back
// (pose updates) are made without the driver lock.
class TrackableDeviceDriver : public vr::ITrackedDeviceServerDriver,
                              public nerin::NerinControllerCallback,
                              public nerin::NerinTrackedDeviceCallback {
public:
    // Frames are matched against the poses of the last half second at 90 Hz.
    static constexpr size_t kMaxRecentPoses = 50;
    static constexpr uint32_t kInvalidObjectId = vr::k_unTrackedDeviceIndexInvalid;

    // A pose as the host received it: the pose manager's record and the
    // corrected position (x, y, z, 0) and orientation (x, y, z, w).
    struct RecentPose {
        nerin::NerinPose pose;
        float position[4];
        float orientation[4];
    };

    TrackableDeviceDriver(nerin::NerinTrackedDevice* pDevice, vr::ETrackedDeviceClass deviceClass,
                          PoseCorrector* pPoseCorrector);
    TrackableDeviceDriver(const TrackableDeviceDriver&) = delete;
    TrackableDeviceDriver& operator=(const TrackableDeviceDriver&) = delete;

    // vr::ITrackedDeviceServerDriver
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;
    void DebugRequest(const char* pchRequest, char* pchResponseBuffer, uint32_t unResponseBufferSize) override;
    vr::DriverPose_t GetPose() override;

    virtual ~TrackableDeviceDriver();
    virtual int Init() = 0;
    virtual void Terminate() = 0;
    virtual void OnConnected();
    virtual void OnDisconnected();
    // Moves both callbacks to the new device.
    virtual void SetTrackedDevice(nerin::NerinTrackedDevice* pDevice);
    virtual bool IsDisplayDevice() = 0;
    virtual void ProcessEvent(const vr::VREvent_t& event);
    // Pushes the current pose to the host; nothing while not activated.
    virtual void UpdatePose();

    // nerin::NerinControllerCallback
    void OnControllerInput(const char* path, const vemo::VemoVariant& value) override;
    // nerin::NerinTrackedDeviceCallback
    void OnPoseUpdated(nerin::NerinTrackedDevice* pDevice) override;

    // The client device's name ("/hmd", "/ctrlLeft"); empty without a device.
    std::string QueryDeviceName();
    vr::ETrackedDeviceClass GetDeviceClass() const { return m_DeviceClass; }
    uint32_t GetObjectId();
    vr::PropertyContainerHandle_t GetPropertyContainer();
    bool IsConnected();
    const std::string& GetResourceRoot() const { return m_ResourceRoot; }
    size_t GetRecentPoseCount();
    // The index-th recent pose, oldest first; false past the end.
    bool CopyRecentPose(size_t index, RecentPose* pPose);

protected:
    // Each as a batch of one; not checked, as the host gives no answer that
    // would change what the driver does.
    static void WriteStringProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                    const std::string& value);
    static void WriteFloatProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                   float value);
    static void WriteInt32Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                   int32_t value);
    static void WriteUint64Property(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                    uint64_t value);
    static void WriteBoolProperty(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                  bool value);

    // The bound device, referenced for the caller.
    vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> GetTrackedDevice();

    vemo::VemoCriticalSection m_DriverLock;  // recursive
    std::deque<RecentPose> m_RecentPoses;     // oldest first; display devices only
    PoseCorrector* const m_pPoseCorrector;    // the provider's

private:
    void Bind(nerin::NerinTrackedDevice* pDevice);
    void Unbind();
    vr::DriverPose_t ReadPose();

    vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> m_pTrackedDevice;
    const vr::ETrackedDeviceClass m_DeviceClass;
    uint32_t m_ObjectId = kInvalidObjectId;
    vr::PropertyContainerHandle_t m_PropertyContainer = vr::k_ulInvalidPropertyContainer;
    bool m_bConnected = false;
    nerin::NerinPose m_PoseBuffer;
    std::string m_InstallFolder;
    std::string m_ResourceRoot;
    std::string m_BatteryPath;
};

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "VRDriverInterfaces.h"
#include "VRHostInterfaces.h"

// A host that records what the driver asks of it: the devices added, every
// pose pushed, the properties written, input components and their updates,
// vendor events, host settings, log lines and watchdog wake-ups. It answers
// every interface version the driver fetches unless a test withholds one,
// and hands out the events a test queues.
//
// Every operation is safe from any thread; none calls back into the driver
// while holding the host's lock. Devices are activated only when a test (or
// the host program) asks: ActivateDevice.
class FakeVRHost final : public vr::IVRDriverContext,
                         public vr::IVRServerDriverHost,
                         public vr::IVRSettings,
                         public vr::IVRProperties,
                         public vr::IVRDriverInput,
                         public vr::IVRDriverLog,
                         public vr::IVRDriverManager,
                         public vr::IVRResources,
                         public vr::IVRWatchdogHost {
public:
    // Object identifier i has the property container kContainerBase + i.
    static constexpr vr::PropertyContainerHandle_t kContainerBase = 0x1000;

    struct Device {
        std::string serial;
        vr::ETrackedDeviceClass deviceClass = vr::TrackedDeviceClass_Invalid;
        vr::ITrackedDeviceServerDriver* pDriver = nullptr;
        uint32_t objectId = 0;
    };
    struct PoseUpdate {
        uint32_t objectId = 0;
        vr::DriverPose_t pose{};
        uint32_t size = 0;
        // When the driver pushed it: the pose road's end for the benchmarks.
        std::chrono::steady_clock::time_point at{};
    };
    struct VendorEvent {
        uint32_t objectId = 0;
        vr::EVREventType type = vr::VREvent_None;
        vr::VREvent_Data_t data{};
        double timeOffset = 0;
    };
    enum class ComponentKind { kBoolean, kScalar, kHaptic };
    struct Component {
        vr::PropertyContainerHandle_t container = 0;
        std::string name;
        ComponentKind kind = ComponentKind::kBoolean;
        vr::EVRScalarType scalarType = vr::VRScalarType_Absolute;
        vr::EVRScalarUnits scalarUnits = vr::VRScalarUnits_NormalizedOneSided;
        vr::VRInputComponentHandle_t handle = 0;
    };
    struct ComponentUpdate {
        vr::VRInputComponentHandle_t handle = 0;
        ComponentKind kind = ComponentKind::kBoolean;
        bool boolValue = false;
        float scalarValue = 0;
        double timeOffset = 0;
    };
    struct Property {
        vr::PropertyTypeTag_t tag = vr::k_unInvalidPropertyTag;
        std::vector<uint8_t> bytes;
    };
    struct PropertyWrite {
        vr::PropertyContainerHandle_t container = 0;
        vr::ETrackedDeviceProperty prop = vr::Prop_Invalid;
        Property value;
    };

    FakeVRHost();
    FakeVRHost(const FakeVRHost&) = delete;
    FakeVRHost& operator=(const FakeVRHost&) = delete;

    // What the driver is given as its context.
    vr::IVRDriverContext* Context() { return this; }

    // GetGenericInterface answers null (105) for this version from now on.
    void Withhold(const std::string& version);
    // Answers it again.
    void Offer(const std::string& version);
    // TrackedDeviceAdded answers false (and records nothing) while set.
    void SetRefuseDevices(bool refuse);
    // Events handed out by PollNextEvent, oldest first.
    void QueueEvent(const vr::VREvent_t& event);
    // A haptic pulse for an output component, as the host sends it.
    void QueueHapticEvent(uint32_t objectId, vr::PropertyContainerHandle_t container,
                          vr::VRInputComponentHandle_t component, float duration, float frequency, float amplitude);
    // A property as if the host held it already (ReadPropertyBatch answers it).
    void PresetFloat(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, float value);

    // Calls Activate on the device added under the serial; its result, or
    // 105 when no such device was added.
    vr::EVRInitError ActivateDevice(const std::string& serial);
    // Calls Deactivate on it; false when there is none.
    bool DeactivateDevice(const std::string& serial);

    std::vector<Device> Devices();
    std::optional<Device> FindDevice(const std::string& serial);
    std::vector<PoseUpdate> PoseUpdates();
    std::vector<PoseUpdate> PoseUpdatesOf(uint32_t objectId);
    // The object's newest pose and the count of all it got, also of those
    // no longer kept.
    std::optional<PoseUpdate> LatestPoseOf(uint32_t objectId);
    uint64_t PoseCountOf(uint32_t objectId);
    // From now on only about the newest count poses, component updates and
    // vendor events are kept (a host program runs for hours); 0 keeps all.
    void KeepOnlyNewest(size_t count);
    // Waits until at least count poses of the object arrived, or the bound passes.
    bool WaitForPoseUpdates(uint32_t objectId, size_t count,
                            std::chrono::milliseconds bound = std::chrono::seconds(10));
    std::vector<VendorEvent> VendorEvents();
    std::vector<Component> Components();
    std::optional<Component> FindComponent(vr::PropertyContainerHandle_t container, const std::string& name);
    std::vector<ComponentUpdate> ComponentUpdates();
    std::vector<ComponentUpdate> UpdatesOf(vr::VRInputComponentHandle_t handle);
    // Waits until the handle has at least count updates, or the bound passes.
    bool WaitForComponentUpdates(vr::VRInputComponentHandle_t handle, size_t count,
                                 std::chrono::milliseconds bound = std::chrono::seconds(10));
    std::vector<PropertyWrite> PropertyWrites();
    // The property's latest value; empty when never written or of another type.
    std::optional<std::string> GetString(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop);
    std::optional<float> GetFloat(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop);
    std::optional<int32_t> GetInt32(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop);
    std::optional<uint64_t> GetUint64(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop);
    std::optional<bool> GetBool(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop);
    // The host settings ("section/key") with their values as text.
    std::map<std::string, std::string> HostSettings();
    int SyncCount();
    std::vector<std::string> LogLines();
    int WatchdogWakeUps();
    // Versions the driver asked for, in order.
    std::vector<std::string> FetchedVersions();

    // vr::IVRDriverContext
    void* GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) override;

    // vr::IVRServerDriverHost
    bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                            vr::ITrackedDeviceServerDriver* pDriver) override;
    void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                  uint32_t unPoseStructSize) override;
    void VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType, const vr::VREvent_Data_t& eventData,
                             double eventTimeOffset) override;
    bool PollNextEvent(vr::VREvent_t* pEvent, uint32_t uncbVREvent) override;

    // vr::IVRSettings
    bool Sync(bool bForce, vr::EVRSettingsError* peError) override;
    void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                 vr::EVRSettingsError* peError) override;
    void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                  vr::EVRSettingsError* peError) override;
    bool GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;

    // vr::IVRProperties
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                vr::PropertyRead_t* pBatch, uint32_t unBatchEntryCount) override;
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                 vr::PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) override;
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) override;

    // vr::IVRDriverInput
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                             vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                             double fTimeOffset) override;
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle, vr::EVRScalarType eType,
                                            vr::EVRScalarUnits eUnits) override;
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue,
                                            double fTimeOffset) override;
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle) override;

    // vr::IVRDriverLog
    void Log(const char* pchLogMessage) override;

    // vr::IVRWatchdogHost
    void WatchdogWakeUp() override;

private:
    vr::EVRInputError CreateComponent(Component component, vr::VRInputComponentHandle_t* pHandle);
    vr::EVRInputError RecordUpdate(const ComponentUpdate& update);
    std::optional<Property> Latest(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                                   vr::PropertyTypeTag_t tag);

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::set<std::string> m_Withheld;
    std::vector<std::string> m_Fetched;
    bool m_RefuseDevices = false;
    std::deque<vr::VREvent_t> m_Events;
    std::vector<Device> m_Devices;
    std::vector<PoseUpdate> m_Poses;
    std::map<uint32_t, PoseUpdate> m_LatestPoses;
    std::map<uint32_t, uint64_t> m_PoseCounts;
    size_t m_Keep = 0;
    std::vector<VendorEvent> m_VendorEvents;
    std::vector<Component> m_Components;
    std::vector<ComponentUpdate> m_Updates;
    std::vector<PropertyWrite> m_Writes;
    std::map<std::pair<vr::PropertyContainerHandle_t, vr::ETrackedDeviceProperty>, Property> m_Properties;
    std::map<std::string, std::string> m_Settings;
    int m_SyncCount = 0;
    std::vector<std::string> m_Log;
    int m_WakeUps = 0;
    vr::VRInputComponentHandle_t m_NextHandle = 1;
};

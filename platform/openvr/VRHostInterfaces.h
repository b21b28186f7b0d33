#pragma once

// The host interfaces the driver calls, with the version strings under which
// it fetches them from the driver context. Only the operations the driver
// uses are declared; slot order is the host's binary interface.

#include "VRTypes.h"

namespace vr {

class ITrackedDeviceServerDriver;

inline constexpr const char* IVRServerDriverHost_Version = "IVRServerDriverHost_005";
inline constexpr const char* IVRSettings_Version = "IVRSettings_002";
inline constexpr const char* IVRProperties_Version = "IVRProperties_001";
inline constexpr const char* IVRDriverInput_Version = "IVRDriverInput_002";
inline constexpr const char* IVRDriverLog_Version = "IVRDriverLog_001";
inline constexpr const char* IVRDriverManager_Version = "IVRDriverManager_001";
inline constexpr const char* IVRResources_Version = "IVRResources_001";
inline constexpr const char* IVRWatchdogHost_Version = "IVRWatchdogHost_001";

// The host's side of one loaded driver: every other interface comes from it.
class IVRDriverContext {
public:
    // Null with 105 in *peError for a version the host does not offer.
    virtual void* GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError = nullptr) = 0;

protected:
    ~IVRDriverContext() = default;
};

class IVRServerDriverHost {
public:
    // The host activates the device (ITrackedDeviceServerDriver::Activate)
    // once it has taken it; false when it refuses it.
    virtual bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, ETrackedDeviceClass eDeviceClass,
                                    ITrackedDeviceServerDriver* pDriver) = 0;
    virtual void TrackedDevicePoseUpdated(uint32_t unWhichDevice, const DriverPose_t& newPose,
                                          uint32_t unPoseStructSize) = 0;
    virtual void VendorSpecificEvent(uint32_t unWhichDevice, EVREventType eventType, const VREvent_Data_t& eventData,
                                     double eventTimeOffset) = 0;
    // The next event for the driver; false when none is pending.
    virtual bool PollNextEvent(VREvent_t* pEvent, uint32_t uncbVREvent) = 0;

protected:
    ~IVRServerDriverHost() = default;
};

// The host's own settings.
class IVRSettings {
public:
    virtual bool Sync(bool bForce = false, EVRSettingsError* peError = nullptr) = 0;
    virtual void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                         EVRSettingsError* peError = nullptr) = 0;
    virtual void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                          EVRSettingsError* peError = nullptr) = 0;
    virtual bool GetBool(const char* pchSection, const char* pchSettingsKey, EVRSettingsError* peError = nullptr) = 0;

protected:
    ~IVRSettings() = default;
};

// Device properties, read and written in batches of typed values.
class IVRProperties {
public:
    virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                    PropertyRead_t* pBatch, uint32_t unBatchEntryCount) = 0;
    virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                     PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) = 0;
    virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice) = 0;

protected:
    ~IVRProperties() = default;
};

// Input components of a device: the host binds them to applications' actions.
class IVRDriverInput {
public:
    virtual EVRInputError CreateBooleanComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                 VRInputComponentHandle_t* pHandle) = 0;
    virtual EVRInputError UpdateBooleanComponent(VRInputComponentHandle_t ulComponent, bool bNewValue,
                                                 double fTimeOffset) = 0;
    virtual EVRInputError CreateScalarComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                VRInputComponentHandle_t* pHandle, EVRScalarType eType,
                                                EVRScalarUnits eUnits) = 0;
    virtual EVRInputError UpdateScalarComponent(VRInputComponentHandle_t ulComponent, float fNewValue,
                                                double fTimeOffset) = 0;
    // Haptic pulses arrive as VREvent_Input_HapticVibration events naming the handle.
    virtual EVRInputError CreateHapticComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                VRInputComponentHandle_t* pHandle) = 0;

protected:
    ~IVRDriverInput() = default;
};

class IVRDriverLog {
public:
    virtual void Log(const char* pchLogMessage) = 0;

protected:
    ~IVRDriverLog() = default;
};

// Fetched at start as the host requires; the driver calls none of its operations.
class IVRDriverManager {
protected:
    ~IVRDriverManager() = default;
};

// Fetched at start as the host requires; the driver calls none of its operations.
class IVRResources {
protected:
    ~IVRResources() = default;
};

// The watchdog process's host: wakes the host's server.
class IVRWatchdogHost {
public:
    virtual void WatchdogWakeUp() = 0;

protected:
    ~IVRWatchdogHost() = default;
};

}  // namespace vr

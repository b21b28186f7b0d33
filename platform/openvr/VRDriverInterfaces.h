#pragma once

// The interfaces the driver implements for the host, with the version
// strings under which the host asks for them. Slot order is the host's
// binary interface.

#include "VRTypes.h"

namespace vr {

class IVRDriverContext;

inline constexpr const char* ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";
inline constexpr const char* IVRDisplayComponent_Version = "IVRDisplayComponent_002";
inline constexpr const char* IVRDriverDirectModeComponent_Version = "IVRDriverDirectModeComponent_005";
inline constexpr const char* IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";
inline constexpr const char* IVRWatchdogProvider_Version = "IVRWatchdogProvider_001";

// One device the driver presents to the host.
class ITrackedDeviceServerDriver {
public:
    virtual EVRInitError Activate(uint32_t unObjectId) = 0;
    virtual void Deactivate() = 0;
    virtual void EnterStandby() = 0;
    // The device's component of that version, or null.
    virtual void* GetComponent(const char* pchComponentNameAndVersion) = 0;
    virtual void DebugRequest(const char* pchRequest, char* pchResponseBuffer, uint32_t unResponseBufferSize) = 0;
    virtual DriverPose_t GetPose() = 0;

protected:
    ~ITrackedDeviceServerDriver() = default;
};

// The display of a head-mounted device.
class IVRDisplayComponent {
public:
    virtual void GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) = 0;
    virtual bool IsDisplayOnDesktop() = 0;
    virtual bool IsDisplayRealDisplay() = 0;
    virtual void GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) = 0;
    virtual void GetEyeOutputViewport(EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth,
                                      uint32_t* pnHeight) = 0;
    // Tangents of the half angles of the eye's frustum.
    virtual void GetProjectionRaw(EVREye eEye, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) = 0;
    virtual DistortionCoordinates_t ComputeDistortion(EVREye eEye, float fU, float fV) = 0;

protected:
    ~IVRDisplayComponent() = default;
};

// The host's compositor hands its finished frames over in the driver's
// shared textures.
class IVRDriverDirectModeComponent {
public:
    virtual void CreateSwapTextureSet(uint32_t unPid, const SwapTextureSetDesc_t* pSwapTextureSetDesc,
                                      SharedTextureHandle_t (*pSharedTextureHandles)[3]) = 0;
    virtual void DestroySwapTextureSet(SharedTextureHandle_t sharedTextureHandle) = 0;
    virtual void DestroyAllSwapTextureSets(uint32_t unPid) = 0;
    virtual void GetNextSwapTextureSetIndex(SharedTextureHandle_t sharedTextureHandles[2],
                                            uint32_t (*pIndices)[2]) = 0;
    virtual void SubmitLayer(const SubmitLayerPerEye_t (&perEye)[2], const HmdMatrix34_t* pPose) = 0;
    virtual void Present(SharedTextureHandle_t syncTexture) = 0;
    virtual void PostPresent() = 0;
    virtual void GetFrameTiming(DriverDirectMode_FrameTiming* pFrameTiming) = 0;

protected:
    ~IVRDriverDirectModeComponent() = default;
};

// What the host's server process asks the driver for first.
class IServerTrackedDeviceProvider {
public:
    virtual EVRInitError Init(IVRDriverContext* pDriverContext) = 0;
    virtual void Cleanup() = 0;
    // A null-terminated list of the interface versions the driver was built with.
    virtual const char* const* GetInterfaceVersions() = 0;
    virtual void RunFrame() = 0;
    virtual bool ShouldBlockStandbyMode() = 0;
    virtual void EnterStandby() = 0;
    virtual void LeaveStandby() = 0;

protected:
    ~IServerTrackedDeviceProvider() = default;
};

// What the host's watchdog process asks the driver for.
class IVRWatchdogProvider {
public:
    virtual EVRInitError Init(IVRDriverContext* pDriverContext) = 0;
    virtual void Cleanup() = 0;

protected:
    ~IVRWatchdogProvider() = default;
};

}  // namespace vr

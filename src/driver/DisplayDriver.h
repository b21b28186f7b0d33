#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "D3D11Ref.h"
#include "NerinVideoCompositor.h"
#include "SwapTextureMap.h"
#include "TrackableDeviceDriver.h"
#include "VRDriverInterfaces.h"
#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"
#include "VemoPropertyStorage.h"
#include "VemoRuntime.h"

// The client's headset as the host sees it ("/hmd": display and direct
// mode), or the passive display-redirect device ("/redirect": display
// only). Both follow the video pipeline's pose manager.
//
// Direct mode: the host's compositor renders into shared textures made
// here; each submitted layer is matched against the poses handed to the
// host to learn the client frame it shows, a layer older than the last one
// is dropped, and the video pipeline composes the frame on Present while
// the host's keyed mutex is held and encodes it on PostPresent.
//
// The display lock (recursive) guards the components' operations and the
// swap-texture map; it is taken before the driver lock.
class DisplayDriver final : public TrackableDeviceDriver,
                            public vr::IVRDisplayComponent,
                            public vr::IVRDriverDirectModeComponent {
public:
    // The host's keyed mutex is waited for at most this long per frame.
    static constexpr uint32_t kKeyedMutexTimeoutMs = 100;
    static constexpr uint64_t kUniverseId = 10;

    // The application settings (AppSettings) are read for "HeadsetProfile" only.
    DisplayDriver(PoseCorrector* pPoseCorrector, vemo::VemoInterface* pContext, vemo::VemoInterface* pVideoPipeline,
                  vemo::VemoPropertyStorage* pAppSettings, vemo::VemoCurrentTime* pCurrentTime, bool redirect);
    ~DisplayDriver() override;

    // vr::ITrackedDeviceServerDriver
    vr::EVRInitError Activate(uint32_t unObjectId) override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;

    // TrackableDeviceDriver
    int Init() override;
    void Terminate() override;
    void OnConnected() override;
    void OnDisconnected() override;
    bool IsDisplayDevice() override { return true; }
    void ProcessEvent(const vr::VREvent_t&) override {}

    // vr::IVRDisplayComponent
    void GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) override;
    bool IsDisplayOnDesktop() override;
    bool IsDisplayRealDisplay() override;
    void GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) override;
    void GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth,
                              uint32_t* pnHeight) override;
    void GetProjectionRaw(vr::EVREye eEye, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) override;
    vr::DistortionCoordinates_t ComputeDistortion(vr::EVREye eEye, float fU, float fV) override;

    // vr::IVRDriverDirectModeComponent
    void CreateSwapTextureSet(uint32_t unPid, const vr::SwapTextureSetDesc_t* pSwapTextureSetDesc,
                              vr::SharedTextureHandle_t (*pSharedTextureHandles)[3]) override;
    void DestroySwapTextureSet(vr::SharedTextureHandle_t sharedTextureHandle) override;
    void DestroyAllSwapTextureSets(uint32_t unPid) override;
    void GetNextSwapTextureSetIndex(vr::SharedTextureHandle_t sharedTextureHandles[2],
                                    uint32_t (*pIndices)[2]) override;
    void SubmitLayer(const vr::SubmitLayerPerEye_t (&perEye)[2], const vr::HmdMatrix34_t* pPose) override;
    void Present(vr::SharedTextureHandle_t syncTexture) override;
    void PostPresent() override;
    void GetFrameTiming(vr::DriverDirectMode_FrameTiming* pFrameTiming) override;

    // Writes the icon's bytes over each of its copies ("<stem>.*<ext>" beside
    // it) that was written after it; returns the path.
    static std::string RefreshIconCopies(const std::string& path);

    bool IsRedirect() const { return m_bRedirect; }
    // What the direct-mode component holds, for the host program and tests.
    size_t GetSwapTextureCount();
    bool HasSwapTexture(vr::SharedTextureHandle_t handle);
    uint32_t GetLayerCount();
    uint64_t GetLastFrameId();
    // Frames composed without the keyed mutex (a time-out or an abandoned holder).
    uint64_t GetKeyedMutexMisses() const { return m_KeyedMutexMisses.load(); }

private:
    struct KeyedMutexHolder {
        D3D11Ref<IDXGIKeyedMutex> mutex;
        vr::SharedTextureHandle_t handle = 0;
        uint32_t count = 0;
    };

    // Under the display lock.
    void ApplyDisplayProperties(vr::PropertyContainerHandle_t container);
    void WriteHeadsetIdentity(vr::PropertyContainerHandle_t container);
    void WriteCommonProperties(vr::PropertyContainerHandle_t container);
    void ReleaseKeyedMutex();
    ID3D11Device* GetDevice();

    // The compositor's values; zeros when they cannot be read.
    template <class T>
    T ReadValue(const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, T vemo::VemoVariant::*field);
    float ReadFloat(const wchar_t* name);
    vemo::VemoSize ReadSize(const wchar_t* name);
    vemo::VemoFloatSize ReadFloatSize(const wchar_t* name);
    vemo::VemoFloatVector4D ReadVector4(const wchar_t* name);

    vemo::VemoCriticalSection m_DisplayLock;  // recursive
    SwapTextureMap m_SwapTextures;
    KeyedMutexHolder m_KeyedMutex;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> m_pCompositor;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> m_pAppSettings;
    vemo::VemoInterfacePtr_T<vemo::VemoCurrentTime> m_pCurrentTime;
    float m_DisplayFrequency = 0.0f;
    const bool m_bRedirect;
    uint32_t m_LayerCounter = 0;
    uint64_t m_LastFrameId = 0;
    vr::VRInputComponentHandle_t m_ProximityHandle = vr::k_ulInvalidInputComponentHandle;
    std::atomic<uint64_t> m_KeyedMutexMisses{0};
};

#include "DisplayDriver.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FileUtils.h"
#include "HostContext.h"
#include "LayerPose.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoPropertyStorage.h"

namespace {

constexpr const wchar_t* kScope = L"DisplayDriver";
constexpr float kPi = 3.1415927f;
constexpr double kQuarterPi = 0.7853982;
constexpr const char* kProximityComponent = "/proximity";
// The layer record's size the compositor checks.
constexpr uint64_t kLayerRecordSize = 152;
// Headset profiles 0 to 3 are HTC headsets, 4 to 7 Oculus ones.
constexpr int64_t kLastHtcProfile = 3;
constexpr int64_t kLastProfile = 7;

struct IconRow {
    vr::ETrackedDeviceProperty prop;
    const char* file;
};
constexpr IconRow kIcons[] = {
    {vr::Prop_NamedIconPathDeviceOff_String, "/icons/headset_status_ready.png"},
    {vr::Prop_NamedIconPathDeviceReady_String, "/icons/headset_status_ready.png"},
    {vr::Prop_NamedIconPathDeviceReadyAlert_String, "/icons/headset_status_ready_alert.png"},
    {vr::Prop_NamedIconPathDeviceNotReady_String, "/icons/headset_status_error.png"},
    {vr::Prop_NamedIconPathDeviceStandby_String, "/icons/headset_status_off.png"},
    {vr::Prop_NamedIconPathDeviceAlertLow_String, "/icons/headset_status_ready_low.png"},
};

// One row of the identity: the value for HTC and for Oculus profiles; null
// where the row is not written for that maker.
struct IdentityRow {
    vr::ETrackedDeviceProperty prop;
    const char* htc;
    const char* oculus;
};
constexpr IdentityRow kIdentity[] = {
    {vr::Prop_ManufacturerName_String, "HTC", "Oculus"},
    {vr::Prop_ModelNumber_String, "Vive MV", "Oculus Rift S"},
    {vr::Prop_RenderModelName_String, "generic_hmd", "generic_hmd"},
    {vr::Prop_SerialNumber_String, "LHR-ABCCDE96", "WMHD316Q512X13"},
    {vr::Prop_RegisteredDeviceType_String, nullptr, "oculus/WMHD316Q512X13"},
    {vr::Prop_TrackingSystemName_String, "lighthouse", "oculus"},
    {vr::Prop_ControllerType_String, "vive", "rift"},
    {vr::Prop_LegacyInputProfile_String, "vive", "rift"},
    {vr::Prop_ResourceRoot_String, "htc", "oculus"},
    {vr::Prop_InputProfilePath_String, "{htc}/input/vive_profile.json", "{oculus}/input/rift_profile.json"},
    {vr::Prop_ExpectedControllerType_String, "vive_controller", nullptr},
};

vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> PoseManagerOf(vemo::VemoInterface* pVideoPipeline) {
    return vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pVideoPipeline);
}

// The host's current value of a float property; 0.0 when it has none.
float ReadHostFloat(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) {
    vr::IVRProperties* pProperties = HostContext::Properties();
    float value = 0.0f;
    if (pProperties == nullptr) {
        return value;
    }
    vr::PropertyRead_t read{};
    read.prop = prop;
    read.pvBuffer = &value;
    read.unBufferSize = sizeof(value);
    pProperties->ReadPropertyBatch(container, &read, 1);
    if (read.eError != vr::TrackedProp_Success || read.unTag != vr::k_unFloatPropertyTag) {
        return 0.0f;
    }
    return value;
}

}  // namespace

DisplayDriver::DisplayDriver(PoseCorrector* pPoseCorrector, vemo::VemoInterface* pContext,
                             vemo::VemoInterface* pVideoPipeline, vemo::VemoPropertyStorage* pAppSettings,
                             vemo::VemoCurrentTime* pCurrentTime, bool redirect)
    : TrackableDeviceDriver(PoseManagerOf(pVideoPipeline).GetPtr(),
                            redirect ? vr::TrackedDeviceClass_DisplayRedirect : vr::TrackedDeviceClass_HMD,
                            pPoseCorrector),
      m_pContext(vemo::VemoInterfacePtr_T<vemo::VemoContext>::QueryFrom(pContext)),
      m_pCompositor(vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor>::QueryFrom(pVideoPipeline)),
      m_pAppSettings(pAppSettings),
      m_pCurrentTime(pCurrentTime),
      m_bRedirect(redirect) {}

DisplayDriver::~DisplayDriver() {
    vemo::VemoLock lock(m_DisplayLock);
    ReleaseKeyedMutex();
    m_SwapTextures.Clear();
}

// ---- device

vr::EVRInitError DisplayDriver::Activate(uint32_t unObjectId) {
    const vr::EVRInitError result = TrackableDeviceDriver::Activate(unObjectId);
    if (result == vr::VRInitError_None) {
        vemo::VemoLock lock(m_DisplayLock);
        const vr::PropertyContainerHandle_t container = GetPropertyContainer();
        if (m_bRedirect) {
            WriteInt32Property(container, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_DisplayRedirect);
            WriteStringProperty(container, vr::Prop_RenderModelName_String, "generic_hmd");
            WriteStringProperty(container, vr::Prop_ManufacturerName_String, "Quorva");
            WriteStringProperty(container, vr::Prop_ModelNumber_String, "Quorva Mirra for VR Redirect");
        } else {
            ApplyDisplayProperties(container);
            WriteInt32Property(container, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_HMD);
            WriteBoolProperty(container, vr::Prop_ContainsProximitySensor_Bool, true);
            WriteBoolProperty(container, vr::Prop_WillDriftInYaw_Bool, false);
            WriteFloatProperty(container, vr::Prop_UserHeadToEyeDepthMeters_Float, 0.0f);
            WriteFloatProperty(container, vr::Prop_SecondsFromVsyncToPhotons_Float, 0.0f);
            WriteBoolProperty(container, vr::Prop_DeviceProvidesBatteryStatus_Bool, true);
            for (const IconRow& icon : kIcons) {
                WriteStringProperty(container, icon.prop, RefreshIconCopies(GetResourceRoot() + icon.file));
            }
            WriteHeadsetIdentity(container);
        }
        WriteCommonProperties(container);
    }
    UpdatePose();
    vemo::VemoLock lock(m_DisplayLock);
    m_LayerCounter = 0;
    return result;
}

void DisplayDriver::WriteHeadsetIdentity(vr::PropertyContainerHandle_t container) {
    vemo::VemoScopedVariant value;
    if (!m_pAppSettings || m_pAppSettings->GetProperty(L"HeadsetProfile", &value) != VEMO_OK ||
        value.type != vemo::VEMO_VARIANT_INT64) {
        return;
    }
    const int64_t profile = value.int64Value;
    if (profile < 0 || profile > kLastProfile) {
        VEMO_TRACE_E(kScope, L"Invalid OPENVR_HEADSET_PROFILE value encountered (%ld)", static_cast<long>(profile));
        return;
    }
    const bool htc = profile <= kLastHtcProfile;
    for (const IdentityRow& row : kIdentity) {
        const char* text = htc ? row.htc : row.oculus;
        if (text != nullptr) {
            WriteStringProperty(container, row.prop, text);
        }
    }
}

void DisplayDriver::WriteCommonProperties(vr::PropertyContainerHandle_t container) {
    WriteUint64Property(container, vr::Prop_CurrentUniverseId_Uint64, kUniverseId);
    WriteUint64Property(container, vr::Prop_PreviousUniverseId_Uint64, kUniverseId);
    if (m_pPoseCorrector != nullptr) {
        m_pPoseCorrector->ReadCorrectionFromChaperoneSetup(kUniverseId);
    }
    WriteBoolProperty(container, vr::Prop_CanUnifyCoordinateSystemWithHmd_Bool, false);
    WriteBoolProperty(container, vr::Prop_DeviceIsWireless_Bool, true);
    WriteBoolProperty(container, vr::Prop_HasDisplayComponent_Bool, true);
    WriteBoolProperty(container, vr::Prop_DoNotApplyPrediction_Bool, true);
    WriteBoolProperty(container, vr::Prop_HasDriverDirectModeComponent_Bool, true);
    WriteBoolProperty(container, vr::Prop_HasVirtualDisplayComponent_Bool, false);
    WriteBoolProperty(container, vr::Prop_DriverDirectModeSendsVsyncEvents_Bool, true);
    WriteFloatProperty(container, vr::Prop_SecondsFromVsyncToPhotons_Float, 0.01f);
    VEMO_TRACE_I(kScope, L"DeviceID = %S", QueryDeviceName().c_str());
    WriteBoolProperty(container, vr::Prop_IsOnDesktop_Bool, false);
    if (vr::IVRServerDriverHost* pHost = HostContext::ServerDriverHost()) {
        const vr::VREvent_Data_t data{};
        pHost->VendorSpecificEvent(GetObjectId(), vr::VREvent_WirelessDisconnect, data, 0.0);
    }
    if (vr::IVRDriverInput* pInput = HostContext::DriverInput()) {
        pInput->CreateBooleanComponent(container, kProximityComponent, &m_ProximityHandle);
    }
}

void DisplayDriver::ApplyDisplayProperties(vr::PropertyContainerHandle_t container) {
    const vemo::VemoFloatSize fov = ReadFloatSize(L"FOV");
    WriteFloatProperty(container, vr::Prop_ScreenshotHorizontalFieldOfViewDegrees_Float, fov.width * 180.0f / kPi);
    WriteFloatProperty(container, vr::Prop_ScreenshotVerticalFieldOfViewDegrees_Float, fov.height * 180.0f / kPi);
    m_DisplayFrequency = ReadFloat(L"FrameRate");
    WriteFloatProperty(container, vr::Prop_DisplayFrequency_Float, m_DisplayFrequency);
    const float ipd = ReadFloat(L"IPD");
    if (ReadHostFloat(container, vr::Prop_UserIpdMeters_Float) != ipd) {
        WriteFloatProperty(container, vr::Prop_UserIpdMeters_Float, ipd);
    }
}

void* DisplayDriver::GetComponent(const char* pchComponentNameAndVersion) {
    vemo::VemoLock lock(m_DisplayLock);
    const char* name = pchComponentNameAndVersion != nullptr ? pchComponentNameAndVersion : "";
    VEMO_TRACE_D(kScope, L"GetComponent(%S) this=X%08llX", name,
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    if (std::strcmp(name, vr::IVRDisplayComponent_Version) == 0) {
        return static_cast<vr::IVRDisplayComponent*>(this);
    }
    if (std::strcmp(name, vr::IVRDriverDirectModeComponent_Version) == 0 && !m_bRedirect) {
        return static_cast<vr::IVRDriverDirectModeComponent*>(this);
    }
    return nullptr;
}

int DisplayDriver::Init() {
    VEMO_TRACE_D(kScope, L"Init() - Display driver initialized id=%S", QueryDeviceName().c_str());
    return 0;
}

void DisplayDriver::Terminate() {
    vemo::VemoLock lock(m_DisplayLock);
    // A held keyed mutex whose texture goes would be left abandoned to the host.
    ReleaseKeyedMutex();
    m_SwapTextures.Clear();
    VEMO_TRACE_I(kScope, L"Terminate() - Display driver terminated id=%S", QueryDeviceName().c_str());
}

void DisplayDriver::OnConnected() {
    TrackableDeviceDriver::OnConnected();
    vemo::VemoLock lock(m_DisplayLock);
    ApplyDisplayProperties(GetPropertyContainer());
    vr::IVRDriverInput* pInput = HostContext::DriverInput();
    if (pInput != nullptr) {
        pInput->UpdateBooleanComponent(m_ProximityHandle, true, 0.0);
    }
    VEMO_TRACE_I(kScope, L"Display '%S' connected.", QueryDeviceName().c_str());
}

void DisplayDriver::OnDisconnected() {
    TrackableDeviceDriver::OnDisconnected();
    vemo::VemoLock lock(m_DisplayLock);
    vr::IVRDriverInput* pInput = HostContext::DriverInput();
    if (pInput != nullptr) {
        pInput->UpdateBooleanComponent(m_ProximityHandle, false, 0.0);
    }
    VEMO_TRACE_I(kScope, L"Display '%S' disconnected.", QueryDeviceName().c_str());
}

std::string DisplayDriver::RefreshIconCopies(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
        return path;
    }
    const std::wstring folder = vemo::ConvertUtf8ToUtf16(path.substr(0, slash + 1));
    const std::wstring stem = vemo::ConvertUtf8ToUtf16(path.substr(slash + 1, dot - slash - 1));
    const std::wstring extension = vemo::ConvertUtf8ToUtf16(path.substr(dot));
    std::vector<vemo::VemoFindRecord> icons;
    if (!vemo::ListDirectorySorted(folder + stem + extension, icons) || icons.size() != 1) {
        return path;
    }
    const vemo::VemoFindRecord icon = icons.front();
    std::vector<vemo::VemoFindRecord> copies;
    vemo::ListDirectorySorted(folder + stem + L".*" + extension, copies);
    for (const vemo::VemoFindRecord& copy : copies) {
        if ((copy.attrib & vemo::kVemoFindAttributeFolder) != 0 || copy.time_write <= icon.time_write) {
            continue;
        }
        FILE* pIn = std::fopen(path.c_str(), "rb");
        FILE* pOut = std::fopen(vemo::ConvertUtf16ToUtf8((folder + copy.name).c_str()).c_str(), "wb");
        if (pIn != nullptr && pOut != nullptr) {
            std::vector<uint8_t> bytes(icon.size);
            const size_t read = std::fread(bytes.data(), 1, bytes.size(), pIn);
            std::fwrite(bytes.data(), 1, read, pOut);
        }
        if (pIn != nullptr) {
            std::fclose(pIn);
        }
        if (pOut != nullptr) {
            std::fclose(pOut);
        }
    }
    return path;
}

// ---- compositor values

template <class T>
T DisplayDriver::ReadValue(const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, T vemo::VemoVariant::*field) {
    vemo::VemoScopedVariant value;
    if (!m_pCompositor || m_pCompositor->GetProperty(name, &value) != VEMO_OK || value.type != type) {
        return T{};
    }
    return value.*field;
}

float DisplayDriver::ReadFloat(const wchar_t* name) {
    return ReadValue(name, vemo::VEMO_VARIANT_FLOAT, &vemo::VemoVariant::floatValue);
}

vemo::VemoSize DisplayDriver::ReadSize(const wchar_t* name) {
    return ReadValue(name, vemo::VEMO_VARIANT_SIZE, &vemo::VemoVariant::sizeValue);
}

vemo::VemoFloatSize DisplayDriver::ReadFloatSize(const wchar_t* name) {
    return ReadValue(name, vemo::VEMO_VARIANT_FLOAT_SIZE, &vemo::VemoVariant::floatSizeValue);
}

vemo::VemoFloatVector4D DisplayDriver::ReadVector4(const wchar_t* name) {
    return ReadValue(name, vemo::VEMO_VARIANT_FLOAT_VECTOR4D, &vemo::VemoVariant::floatVector4DValue);
}

// ---- display component

void DisplayDriver::GetWindowBounds(int32_t* pnX, int32_t* pnY, uint32_t* pnWidth, uint32_t* pnHeight) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pnX == nullptr || pnY == nullptr || pnWidth == nullptr || pnHeight == nullptr) {
        VEMO_TRACE_E(kScope, L"GetWindowBounds(%p, %p, %p, %p) - invalid parameters", static_cast<void*>(pnX),
                     static_cast<void*>(pnY), static_cast<void*>(pnWidth), static_cast<void*>(pnHeight));
        return;
    }
    const vemo::VemoSize eye = ReadSize(L"EyeResolution");
    *pnX = 0;
    *pnY = 0;
    *pnWidth = 2 * static_cast<uint32_t>(eye.width);
    *pnHeight = static_cast<uint32_t>(eye.height);
    VEMO_TRACE_I(kScope, L"GetWindowBounds(%d, %d, %d, %d)", *pnX, *pnY, static_cast<int32_t>(*pnWidth),
                 static_cast<int32_t>(*pnHeight));
}

bool DisplayDriver::IsDisplayOnDesktop() {
    VEMO_TRACE_I(kScope, L"IsDisplayOnDesktop() = false");
    return false;
}

bool DisplayDriver::IsDisplayRealDisplay() {
    VEMO_TRACE_I(kScope, L"IsDisplayRealDisplay() = false");
    return false;
}

void DisplayDriver::GetRecommendedRenderTargetSize(uint32_t* pnWidth, uint32_t* pnHeight) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pnWidth == nullptr || pnHeight == nullptr) {
        VEMO_TRACE_E(kScope, L"GetRecommendedRenderTargetSize(%p, %p) - invalid parameters",
                     static_cast<void*>(pnWidth), static_cast<void*>(pnHeight));
        return;
    }
    const vemo::VemoSize eye = ReadSize(L"EyeResolution");
    *pnWidth = static_cast<uint32_t>(eye.width);
    *pnHeight = static_cast<uint32_t>(eye.height);
    VEMO_TRACE_I(kScope, L"GetRecommendedRenderTargetSize(%d, %d)", eye.width, eye.height);
}

void DisplayDriver::GetEyeOutputViewport(vr::EVREye eEye, uint32_t* pnX, uint32_t* pnY, uint32_t* pnWidth,
                                         uint32_t* pnHeight) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pnX == nullptr || pnY == nullptr || pnWidth == nullptr || pnHeight == nullptr) {
        VEMO_TRACE_E(kScope, L"GetEyeOutputViewport(%d, %p, %p, %p, %p) - invalid parameters",
                     static_cast<int32_t>(eEye), static_cast<void*>(pnX), static_cast<void*>(pnY),
                     static_cast<void*>(pnWidth), static_cast<void*>(pnHeight));
        return;
    }
    const vemo::VemoSize eye = ReadSize(L"EyeResolution");
    *pnX = eEye == vr::Eye_Left ? 0 : static_cast<uint32_t>(eye.width);
    *pnY = 0;
    *pnWidth = static_cast<uint32_t>(eye.width);
    *pnHeight = static_cast<uint32_t>(eye.height);
    VEMO_TRACE_I(kScope, L"GetEyeOutputViewport(%d, %u, %u, %u, %u)", static_cast<int32_t>(eEye), *pnX, *pnY,
                 *pnWidth, *pnHeight);
}

void DisplayDriver::GetProjectionRaw(vr::EVREye eEye, float* pfLeft, float* pfRight, float* pfTop,
                                     float* pfBottom) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pfLeft == nullptr || pfRight == nullptr || pfTop == nullptr || pfBottom == nullptr) {
        VEMO_TRACE_E(kScope, L"GetProjectionRaw(%d, %p, %p, %p, %p) - invalid parameters",
                     static_cast<int32_t>(eEye), static_cast<void*>(pfLeft), static_cast<void*>(pfRight),
                     static_cast<void*>(pfTop), static_cast<void*>(pfBottom));
        return;
    }
    const vemo::VemoFloatVector4D f = ReadVector4(eEye == vr::Eye_Left ? L"FrustumLeft" : L"FrustumRight");
    if (f.x == 0.0f && f.y == 0.0f && f.z == 0.0f && f.w == 0.0f) {
        const vemo::VemoFloatSize fov = ReadFloatSize(L"FOV");
        const double reference = std::tan(kQuarterPi);
        const auto half = static_cast<float>(std::tan(fov.width / 2.0) / reference);
        const auto halfHeight = static_cast<float>(std::tan(fov.height / 2.0) / reference);
        *pfLeft = -half;
        *pfRight = half;
        *pfTop = -halfHeight;
        *pfBottom = halfHeight;
    } else {
        *pfLeft = f.w;
        *pfRight = f.x;
        *pfTop = f.y;
        *pfBottom = f.z;
    }
    VEMO_TRACE_I(kScope, L"GetProjectionRaw(%d, %f, %f, %f, %f)", static_cast<int32_t>(eEye),
                 static_cast<double>(*pfLeft), static_cast<double>(*pfRight), static_cast<double>(*pfTop),
                 static_cast<double>(*pfBottom));
}

vr::DistortionCoordinates_t DisplayDriver::ComputeDistortion(vr::EVREye, float fU, float fV) {
    vr::DistortionCoordinates_t coordinates{};
    coordinates.rfRed[0] = coordinates.rfGreen[0] = coordinates.rfBlue[0] = fU;
    coordinates.rfRed[1] = coordinates.rfGreen[1] = coordinates.rfBlue[1] = fV;
    return coordinates;
}

// ---- direct-mode component

ID3D11Device* DisplayDriver::GetDevice() {
    return m_pContext ? static_cast<ID3D11Device*>(m_pContext->GetDX11Device(vemo::VEMO_DX11_0)) : nullptr;
}

void DisplayDriver::CreateSwapTextureSet(uint32_t unPid, const vr::SwapTextureSetDesc_t* pSwapTextureSetDesc,
                                         vr::SharedTextureHandle_t (*pSharedTextureHandles)[3]) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pSwapTextureSetDesc == nullptr || pSharedTextureHandles == nullptr) {
        VEMO_TRACE_E(kScope, L"CreateSwapTextureSet() - invalid parameters");
        return;
    }
    const vr::SwapTextureSetDesc_t& desc = *pSwapTextureSetDesc;
    uint64_t setId = 0;
    std::wstring error;
    if (!m_SwapTextures.CreateSet(GetDevice(), m_pContext, unPid, desc, *pSharedTextureHandles, &setId, &error)) {
        VEMO_TRACE_E(kScope, L"CreateSwapTextureSet() failed process=%d size=%dx%d format=%d sampleCount=%d: %s",
                     static_cast<int32_t>(unPid), static_cast<int32_t>(desc.nWidth),
                     static_cast<int32_t>(desc.nHeight), static_cast<int32_t>(desc.nFormat),
                     static_cast<int32_t>(desc.nSampleCount), error.c_str());
        return;
    }
    VEMO_TRACE_I(kScope, L"CreateSwapTextureSet() succeded process=%d size=%dx%d format=%d sampleCount=%d id=%lld",
                 static_cast<int32_t>(unPid), static_cast<int32_t>(desc.nWidth), static_cast<int32_t>(desc.nHeight),
                 static_cast<int32_t>(desc.nFormat), static_cast<int32_t>(desc.nSampleCount),
                 static_cast<long long>(setId));
}

void DisplayDriver::DestroySwapTextureSet(vr::SharedTextureHandle_t sharedTextureHandle) {
    vemo::VemoLock lock(m_DisplayLock);
    uint64_t setId = 0;
    if (!m_SwapTextures.DestroySet(sharedTextureHandle, &setId)) {
        VEMO_TRACE_E(kScope, L"DestroySwapTextureSet()shared handle not found 0x%08X",
                     static_cast<uint32_t>(sharedTextureHandle));
        return;
    }
    VEMO_TRACE_I(kScope, L"DestroySwapTextureSet() succeded id=%lld", static_cast<long long>(setId));
}

void DisplayDriver::DestroyAllSwapTextureSets(uint32_t unPid) {
    vemo::VemoLock lock(m_DisplayLock);
    m_SwapTextures.DestroyProcess(unPid);
    VEMO_TRACE_I(kScope, L"DestroyAllSwapTextureSets() succeded process=%d", static_cast<int32_t>(unPid));
}

void DisplayDriver::GetNextSwapTextureSetIndex(vr::SharedTextureHandle_t[2], uint32_t (*pIndices)[2]) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pIndices == nullptr) {
        return;
    }
    for (uint32_t& index : *pIndices) {
        index = (index + 1) % SwapTextureMap::kTexturesPerSet;
    }
}

void DisplayDriver::SubmitLayer(const vr::SubmitLayerPerEye_t (&perEye)[2], const vr::HmdMatrix34_t* pPose) {
    vemo::VemoLock lock(m_DisplayLock);
    if (!m_pCompositor || m_pCompositor->GetStatus() != 0) {
        return;
    }
    nerin::NerinLayer layer;
    layer.size = kLayerRecordSize;
    layer.layerIndex = m_LayerCounter;
    layer.pose.orient[3] = 0.0f;  // all zero until a pose matches
    const int64_t now = m_pCurrentTime ? m_pCurrentTime->Get() : 0;

    // Held to the end of the call, whatever the host destroys meanwhile;
    // the compositor takes its own references.
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> surfaces[nerin::NERIN_EYE_COUNT];
    D3D11Ref<ID3D11Texture2D> textures[nerin::NERIN_EYE_COUNT];
    for (int32_t eye = 0; eye < nerin::NERIN_EYE_COUNT; ++eye) {
        const SwapTextureMap::Entry* pEntry = m_SwapTextures.Find(perEye[eye].hTexture);
        if (pEntry == nullptr || !pEntry->surface) {
            VEMO_TRACE_E(kScope, L"SubmitLayer() shared handle not found 0x%08X",
                         static_cast<uint32_t>(perEye[eye].hTexture));
            return;
        }
        surfaces[eye] = pEntry->surface;
        textures[eye] = pEntry->texture;
        layer.pEyeSurface[eye] = surfaces[eye];
        surfaces[eye]->SetPts(now);
        const vr::VRTextureBounds_t& bounds = perEye[eye].bounds;
        layer.eyeBounds[eye][0] = bounds.uMin;
        layer.eyeBounds[eye][1] = bounds.vMin;
        layer.eyeBounds[eye][2] = bounds.uMax;
        layer.eyeBounds[eye][3] = bounds.vMax;
    }

    bool found = false;
    if (pPose != nullptr) {
        const LayerPose rendered = LayerPose::FromMatrix(*pPose);
        vemo::VemoLock driverLock(m_DriverLock);
        // Newest first: a headset at rest sends the same pose many times, and
        // the host renders with the latest one it was given.
        for (auto recent = m_RecentPoses.rbegin(); recent != m_RecentPoses.rend(); ++recent) {
            if (rendered.Matches(recent->position, recent->orientation)) {
                layer.pose = recent->pose;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        VEMO_TRACE_I(kScope, L"SubmitLayer() FindID failed");
    }
    const uint64_t frameId = layer.pose.frameId;
    const uint64_t lastId = m_LastFrameId;
    m_LastFrameId = frameId;
    if (lastId != 0 && lastId > frameId) {
        VEMO_TRACE_I(kScope, L"SubmitLayer() layer=%d came with old id=%lld, lastid=%lld",
                     static_cast<int32_t>(m_LayerCounter), static_cast<long long>(frameId),
                     static_cast<long long>(lastId));
        return;
    }
    const VEMO_RESULT result = m_pCompositor->SubmitLayer(&layer);
    if (result != VEMO_OK) {
        std::wstring text;
        vemo::FormatResult(text, result);
        VEMO_TRACE_E(kScope, L"SubmitLayer() refused by the compositor: %s", text.c_str());
    }
    ++m_LayerCounter;
}

void DisplayDriver::ReleaseKeyedMutex() {
    if (m_KeyedMutex.mutex && m_KeyedMutex.count > 0 && --m_KeyedMutex.count == 0) {
        m_KeyedMutex.mutex->ReleaseSync(0);
    }
    m_KeyedMutex.count = 0;
    m_KeyedMutex.mutex.Reset();
    m_KeyedMutex.handle = 0;
}

void DisplayDriver::Present(vr::SharedTextureHandle_t syncTexture) {
    vemo::VemoLock lock(m_DisplayLock);
    if (m_bRedirect || !m_pCompositor || m_pCompositor->GetStatus() != 0) {
        return;
    }
    const float frameRate = ReadFloat(L"FrameRate");
    if (frameRate != m_DisplayFrequency) {
        WriteFloatProperty(GetPropertyContainer(), vr::Prop_DisplayFrequency_Float, frameRate);
        m_DisplayFrequency = frameRate;
        VEMO_TRACE_D(kScope, L"Frame rate changed %f", static_cast<double>(frameRate));
    }
    if (m_SwapTextures.Find(syncTexture) == nullptr) {
        ID3D11Device* pDevice = GetDevice();
        D3D11Ref<ID3D11Texture2D> texture;
        const HRESULT hr = pDevice != nullptr
                               ? pDevice->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t{syncTexture}),
                                                             ID3D11Texture2D::IID(),
                                                             reinterpret_cast<void**>(texture.Receive()))
                               : E_FAIL;
        if (FAILED(hr) || !texture) {
            VEMO_TRACE_E(kScope, L"Failed to open shared resource, hr=0x%X", static_cast<uint32_t>(hr));
        } else {
            m_SwapTextures.AddSyncTexture(syncTexture, std::move(texture));
        }
    }
    if (m_LayerCounter == 0) {
        VEMO_TRACE_D(kScope, L"Present() called with 0 layers");
        return;
    }
    // A Present without PostPresent would leave the previous frame's mutex held.
    ReleaseKeyedMutex();
    if (const SwapTextureMap::Entry* pSync = m_SwapTextures.Find(syncTexture)) {
        m_KeyedMutex.mutex = pSync->texture.Query<IDXGIKeyedMutex>();
        m_KeyedMutex.handle = syncTexture;
    }
    if (m_KeyedMutex.mutex) {
        const HRESULT hr = m_KeyedMutex.mutex->AcquireSync(0, kKeyedMutexTimeoutMs);
        if (hr == S_OK) {
            m_KeyedMutex.count = 1;
        } else {
            ++m_KeyedMutexMisses;
            VEMO_TRACE_W(kScope, L"Present() keyed mutex not acquired, hr=0x%X; composing without it",
                         static_cast<uint32_t>(hr));
        }
    }
    const VEMO_RESULT result = m_pCompositor->Compose();
    if (result != VEMO_OK) {
        std::wstring text;
        vemo::FormatResult(text, result);
        VEMO_TRACE_E(kScope, L"m_pDisplay->Compose() fail err=%s", text.c_str());
    }
    m_pCompositor->SubmitInput();
    m_LayerCounter = 0;
}

void DisplayDriver::PostPresent() {
    vemo::VemoLock lock(m_DisplayLock);
    if (m_bRedirect || !m_pCompositor) {
        return;
    }
    m_pCompositor->WaitForNextFrame();
    ReleaseKeyedMutex();
    m_pCompositor->SubmitToEncoder();
}

void DisplayDriver::GetFrameTiming(vr::DriverDirectMode_FrameTiming* pFrameTiming) {
    vemo::VemoLock lock(m_DisplayLock);
    if (pFrameTiming == nullptr || pFrameTiming->m_nSize < sizeof(vr::DriverDirectMode_FrameTiming)) {
        return;
    }
    pFrameTiming->m_nNumFramePresents = 1;
    pFrameTiming->m_nNumMisPresented = 0;
    pFrameTiming->m_nNumDroppedFrames = 0;
    pFrameTiming->m_nReprojectionFlags = 0;
}

// ---- state for the host program and tests

size_t DisplayDriver::GetSwapTextureCount() {
    vemo::VemoLock lock(m_DisplayLock);
    return m_SwapTextures.Size();
}

bool DisplayDriver::HasSwapTexture(vr::SharedTextureHandle_t handle) {
    vemo::VemoLock lock(m_DisplayLock);
    return m_SwapTextures.Find(handle) != nullptr;
}

uint32_t DisplayDriver::GetLayerCount() {
    vemo::VemoLock lock(m_DisplayLock);
    return m_LayerCounter;
}

uint64_t DisplayDriver::GetLastFrameId() {
    vemo::VemoLock lock(m_DisplayLock);
    return m_LastFrameId;
}

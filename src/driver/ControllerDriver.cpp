#include "ControllerDriver.h"

#include <cstring>

#include "HostContext.h"
#include "OculusControllerDriver.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoVariant.h"
#include "ViveControllerDriver.h"

namespace {

constexpr const wchar_t* kScope = L"ControllerDriver";
constexpr const char* kInputPrefix = "/input";

vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> PoseManagerOf(nerin::NerinController* pController) {
    return vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pController);
}

// An input's value as a number: a bool is 0 or 1; false for other types.
bool ReadNumber(const vemo::VemoVariant& value, float* pNumber) {
    switch (value.type) {
        case vemo::VEMO_VARIANT_BOOL:
            *pNumber = value.boolValue ? 1.0f : 0.0f;
            return true;
        case vemo::VEMO_VARIANT_INT64:
            *pNumber = static_cast<float>(value.int64Value);
            return true;
        case vemo::VEMO_VARIANT_DOUBLE:
            *pNumber = static_cast<float>(value.doubleValue);
            return true;
        case vemo::VEMO_VARIANT_FLOAT:
            *pNumber = value.floatValue;
            return true;
        default:
            return false;
    }
}

}  // namespace

ControllerDriver::Family ControllerDriver::ChooseFamily(const std::optional<int64_t>& headsetProfile,
                                                       const std::string& description) {
    if (!headsetProfile) {
        if (description == "Oculus6DoF") {
            VEMO_TRACE_I(kScope, L"Added Oculus Touch controller driver");
            return Family::kOculusTouch;
        }
        VEMO_TRACE_I(kScope, L"Added Vive controller driver");
        return Family::kVive;
    }
    if (*headsetProfile >= 0 && *headsetProfile <= 3) {
        VEMO_TRACE_I(kScope, L"Added Vive controller driver");
        return Family::kVive;
    }
    if (*headsetProfile >= 4 && *headsetProfile <= 7) {
        VEMO_TRACE_I(kScope, L"Added Oculus Touch controller driver");
        return Family::kOculusTouch;
    }
    VEMO_TRACE_I(kScope, L"Defaulted to a Touch controller driver");
    return Family::kOculusTouch;
}

std::shared_ptr<ControllerDriver> ControllerDriver::Create(nerin::NerinController* pController,
                                                           PoseCorrector* pPoseCorrector, AppSettings* pAppSettings) {
    std::optional<int64_t> profile;
    vemo::VemoScopedVariant value;
    if (pAppSettings != nullptr && pAppSettings->GetProperty(L"HeadsetProfile", &value) == VEMO_OK &&
        value.type == vemo::VEMO_VARIANT_INT64) {
        profile = value.int64Value;
    }
    std::string description;
    if (!profile && pController != nullptr) {
        vemo::VemoScopedVariant text;
        if (pController->GetProperty(L"Description", &text) == VEMO_OK) {
            if (text.type == vemo::VEMO_VARIANT_STRING && text.stringValue != nullptr) {
                description = text.stringValue;
            } else if (text.type == vemo::VEMO_VARIANT_WSTRING && text.wstringValue != nullptr) {
                description = vemo::ConvertUtf16ToUtf8(text.wstringValue);
            }
        }
    }
    if (ChooseFamily(profile, description) == Family::kVive) {
        return std::make_shared<ViveControllerDriver>(pController, pPoseCorrector, pAppSettings);
    }
    return std::make_shared<OculusControllerDriver>(pController, pPoseCorrector, pAppSettings);
}

ControllerDriver::ControllerDriver(nerin::NerinController* pController, PoseCorrector* pPoseCorrector,
                                   AppSettings* pAppSettings)
    : TrackableDeviceDriver(PoseManagerOf(pController).GetPtr(), vr::TrackedDeviceClass_Controller, pPoseCorrector),
      m_pAppSettings(pAppSettings) {}

ControllerDriver::~ControllerDriver() = default;

vr::ETrackedControllerRole ControllerDriver::GetRole() {
    const std::string name = QueryDeviceName();
    if (name == "/ctrlLeft") {
        return vr::TrackedControllerRole_LeftHand;
    }
    if (name == "/ctrlRight") {
        return vr::TrackedControllerRole_RightHand;
    }
    return vr::TrackedControllerRole_Invalid;
}

int ControllerDriver::Init() {
    const std::string name = QueryDeviceName();
    const vr::ETrackedControllerRole role = GetRole();
    vemo::VemoLock lock(m_DriverLock);
    const vr::PropertyContainerHandle_t container = GetPropertyContainer();
    if (container == vr::k_ulInvalidPropertyContainer || container == m_ComponentsContainer) {
        return 0;  // not activated yet, or done for this activation
    }
    const Identity identity = MakeIdentity(role);
    for (const StringProperty& property : identity.strings) {
        WriteStringProperty(container, property.prop, property.value);
    }
    WriteInt32Property(container, vr::Prop_DeviceClass_Int32, vr::TrackedDeviceClass_Controller);
    WriteInt32Property(container, vr::Prop_ControllerRoleHint_Int32, role);
    WriteBoolProperty(container, vr::Prop_DeviceIsWireless_Bool, true);
    WriteBoolProperty(container, vr::Prop_DeviceProvidesBatteryStatus_Bool, true);

    m_Components.clear();
    m_HapticHandle = vr::k_ulInvalidInputComponentHandle;
    m_ComponentsContainer = container;
    vr::IVRDriverInput* pInput = HostContext::DriverInput();
    if (pInput == nullptr) {
        VEMO_TRACE_W(kScope, L"Init() - no driver input, %S has no input components", name.c_str());
        return 0;
    }
    for (const Input& input : identity.inputs) {
        vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
        vr::EVRInputError error;
        switch (input.kind) {
            case InputKind::kBoolean:
                error = pInput->CreateBooleanComponent(container, input.component, &handle);
                break;
            case InputKind::kScalarOneSided:
                error = pInput->CreateScalarComponent(container, input.component, &handle, vr::VRScalarType_Absolute,
                                                      vr::VRScalarUnits_NormalizedOneSided);
                break;
            default:
                error = pInput->CreateScalarComponent(container, input.component, &handle, vr::VRScalarType_Absolute,
                                                      vr::VRScalarUnits_NormalizedTwoSided);
                break;
        }
        if (error != vr::VRInputError_None) {
            VEMO_TRACE_E(kScope, L"Init() - failed to create %S for %S, %d", input.component, name.c_str(), error);
            continue;
        }
        const char* suffix = input.component + std::strlen(kInputPrefix);
        m_Components.push_back({name + suffix, input.kind, handle});
    }
    if (pInput->CreateHapticComponent(container, kHapticComponent, &m_HapticHandle) != vr::VRInputError_None) {
        VEMO_TRACE_E(kScope, L"Init() - failed to create %S for %S", kHapticComponent, name.c_str());
        m_HapticHandle = vr::k_ulInvalidInputComponentHandle;
    }
    VEMO_TRACE_I(kScope, L"Init() - controller %S has %zu input components", name.c_str(), m_Components.size());
    return 0;
}

void ControllerDriver::Terminate() {
    vemo::VemoLock lock(m_DriverLock);
    m_Components.clear();
    m_HapticHandle = vr::k_ulInvalidInputComponentHandle;
    m_ComponentsContainer = vr::k_ulInvalidPropertyContainer;
}

vr::VRInputComponentHandle_t ControllerDriver::GetHapticHandle() {
    vemo::VemoLock lock(m_DriverLock);
    return m_HapticHandle;
}

std::optional<ControllerDriver::Component> ControllerDriver::FindComponent(const std::string& clientPath) {
    vemo::VemoLock lock(m_DriverLock);
    for (const Component& component : m_Components) {
        if (component.clientPath == clientPath) {
            return component;
        }
    }
    return std::nullopt;
}

void ControllerDriver::Update(const Component& component, float value) {
    vr::IVRDriverInput* pInput = HostContext::DriverInput();
    if (pInput == nullptr) {
        return;
    }
    if (component.kind == InputKind::kBoolean) {
        pInput->UpdateBooleanComponent(component.handle, value != 0.0f, 0.0);
    } else {
        pInput->UpdateScalarComponent(component.handle, value, 0.0);
    }
}

void ControllerDriver::OnControllerInput(const char* path, const vemo::VemoVariant& value) {
    TrackableDeviceDriver::OnControllerInput(path, value);
    if (path == nullptr) {
        return;
    }
    const std::string name = path;
    if (value.type == vemo::VEMO_VARIANT_FLOAT_POINT2D) {
        const std::optional<Component> x = FindComponent(name + "/x");
        const std::optional<Component> y = FindComponent(name + "/y");
        if (x) {
            Update(*x, value.floatPoint2DValue.x);
        }
        if (y) {
            Update(*y, value.floatPoint2DValue.y);
        }
        return;
    }
    float number = 0.0f;
    if (!ReadNumber(value, &number)) {
        return;  // a value of no input's type
    }
    std::optional<Component> component = FindComponent(name);
    if (!component) {
        component = FindComponent(name + (value.type == vemo::VEMO_VARIANT_BOOL ? "/click" : "/value"));
    }
    if (component) {
        Update(*component, number);
    }
}

void ControllerDriver::ProcessEvent(const vr::VREvent_t& event) {
    if (event.eventType != vr::VREvent_Input_HapticVibration) {
        return;
    }
    const vr::VREvent_HapticVibration_t& haptic = event.data.hapticVibration;
    {
        vemo::VemoLock lock(m_DriverLock);
        if (m_HapticHandle == vr::k_ulInvalidInputComponentHandle || haptic.componentHandle != m_HapticHandle) {
            return;
        }
    }
    const auto pController = vemo::VemoInterfacePtr_T<nerin::NerinController>::QueryFrom(GetTrackedDevice());
    if (!pController) {
        return;
    }
    const vemo::VemoScopedVariant pulse(
        vemo::VemoFloatPoint3D{haptic.fDurationSeconds, haptic.fFrequency, haptic.fAmplitude});
    const std::string path = QueryDeviceName() + kHapticPath;
    const VEMO_RESULT result = pController->SendDeviceEvent(path.c_str(), pulse, 0);
    if (result != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"ProcessEvent() - haptic pulse for %S not sent, %d", path.c_str(), result);
    }
}

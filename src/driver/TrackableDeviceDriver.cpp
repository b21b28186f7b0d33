#include "TrackableDeviceDriver.h"

#include <cmath>
#include <cstring>

#include "HostContext.h"
#include "LibraryLoader.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"TrackableDeviceDriver";
// Where a headset stands before its first pose: eye height of an adult.
constexpr double kDefaultHeight = 1.7;
// Below this a quaternion carries no rotation.
constexpr double kMinQuaternionNorm = 1e-6;

void WriteOne(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag,
              const void* pValue, uint32_t size) {
    vr::IVRProperties* pProperties = HostContext::Properties();
    if (pProperties == nullptr) {
        return;
    }
    vr::PropertyWrite_t write{};
    write.prop = prop;
    write.writeType = vr::PropertyWrite_Set;
    write.pvBuffer = const_cast<void*>(pValue);
    write.unBufferSize = size;
    write.unTag = tag;
    pProperties->WritePropertyBatch(container, &write, 1);
}

// The client's orientation as the host must get it: a unit quaternion, the
// identity where none arrived.
void SetRotation(vr::HmdQuaternion_t& rotation, const float* orient) {
    const double x = orient[0], y = orient[1], z = orient[2], w = orient[3];
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(norm >= kMinQuaternionNorm)) {
        rotation = {1, 0, 0, 0};
        return;
    }
    rotation = {w / norm, x / norm, y / norm, z / norm};
}

void Widen(double* out, const float* in) {
    for (int i = 0; i < 3; ++i) {
        out[i] = in[i];
    }
}

}  // namespace

TrackableDeviceDriver::TrackableDeviceDriver(nerin::NerinTrackedDevice* pDevice, vr::ETrackedDeviceClass deviceClass,
                                             PoseCorrector* pPoseCorrector)
    : m_pPoseCorrector(pPoseCorrector), m_DeviceClass(deviceClass) {
    static const int kAddressInThisLibrary = 0;
    m_InstallFolder = vemo::GetModuleFolder(&kAddressInThisLibrary);
    m_ResourceRoot = m_InstallFolder + "/../../resources";
    vemo::VemoLock lock(m_DriverLock);
    Bind(pDevice);
}

TrackableDeviceDriver::~TrackableDeviceDriver() {
    vemo::VemoLock lock(m_DriverLock);
    Unbind();
}

void TrackableDeviceDriver::Bind(nerin::NerinTrackedDevice* pDevice) {
    m_pTrackedDevice = pDevice;
    if (!m_pTrackedDevice) {
        return;
    }
    m_pTrackedDevice->AddCallback(static_cast<nerin::NerinTrackedDeviceCallback*>(this));
    const auto pController = vemo::VemoInterfacePtr_T<nerin::NerinController>::QueryFrom(m_pTrackedDevice);
    if (pController) {
        pController->AddCallback(static_cast<nerin::NerinControllerCallback*>(this));
    }
}

void TrackableDeviceDriver::Unbind() {
    if (!m_pTrackedDevice) {
        return;
    }
    m_pTrackedDevice->RemoveCallback(static_cast<nerin::NerinTrackedDeviceCallback*>(this));
    const auto pController = vemo::VemoInterfacePtr_T<nerin::NerinController>::QueryFrom(m_pTrackedDevice);
    if (pController) {
        pController->RemoveCallback(static_cast<nerin::NerinControllerCallback*>(this));
    }
    m_pTrackedDevice.Reset();
}

vr::EVRInitError TrackableDeviceDriver::Activate(uint32_t unObjectId) {
    const std::string name = QueryDeviceName();
    VEMO_TRACE_I(kScope, L"Activate(%u), DeviceID=%S", unObjectId, name.c_str());
    vemo::VemoLock lock(m_DriverLock);
    m_ObjectId = unObjectId;
    vr::IVRProperties* pProperties = HostContext::Properties();
    m_PropertyContainer = pProperties != nullptr ? pProperties->TrackedDeviceToPropertyContainer(unObjectId)
                                                 : vr::k_ulInvalidPropertyContainer;
    WriteStringProperty(m_PropertyContainer, vr::Prop_ResourceRoot_String, m_ResourceRoot);
    VEMO_TRACE_I(kScope, L"Activate(%u), DeviceID=%S, resource root set to %S", unObjectId, name.c_str(),
                 m_ResourceRoot.c_str());
    WriteUint64Property(m_PropertyContainer, vr::Prop_CurrentUniverseId_Uint64, 1);
    WriteUint64Property(m_PropertyContainer, vr::Prop_PreviousUniverseId_Uint64, 1);
    WriteFloatProperty(m_PropertyContainer, vr::Prop_DeviceBatteryPercentage_Float, 1.0f);
    Init();
    return vr::VRInitError_None;
}

void TrackableDeviceDriver::Deactivate() {
    VEMO_TRACE_I(kScope, L"TrackableDeviceDriver::Deactivate()");
    Terminate();  // without the driver lock: a subclass's lock comes first
    vemo::VemoLock lock(m_DriverLock);
    m_ObjectId = kInvalidObjectId;
    m_PropertyContainer = vr::k_ulInvalidPropertyContainer;
}

void TrackableDeviceDriver::EnterStandby() { VEMO_TRACE_I(kScope, L"EnterStandby()"); }

void* TrackableDeviceDriver::GetComponent(const char*) { return nullptr; }

void TrackableDeviceDriver::DebugRequest(const char* pchRequest, char* pchResponseBuffer,
                                         uint32_t unResponseBufferSize) {
    VEMO_TRACE_I(kScope, L"DebugRequest(%S)", pchRequest != nullptr ? pchRequest : "");
    if (pchResponseBuffer != nullptr && unResponseBufferSize != 0) {
        pchResponseBuffer[0] = '\0';
    }
}

vr::DriverPose_t TrackableDeviceDriver::GetPose() {
    vemo::VemoLock lock(m_DriverLock);
    return ReadPose();
}

vr::DriverPose_t TrackableDeviceDriver::ReadPose() {
    vr::DriverPose_t pose{};
    pose.poseIsValid = true;
    pose.deviceIsConnected = true;
    pose.result = vr::TrackingResult_Running_OK;
    pose.qWorldFromDriverRotation.w = 1.0;
    pose.qDriverFromHeadRotation.w = 1.0;
    pose.qRotation.w = 1.0;  // a valid pose carries a unit quaternion
    pose.vecPosition[1] = kDefaultHeight;

    const bool display = IsDisplayDevice();
    if (!m_bConnected) {
        if (!display) {
            pose.deviceIsConnected = false;
        }
        return pose;
    }
    if (m_pTrackedDevice) {
        m_pTrackedDevice->GetPose(&m_PoseBuffer);
    }
    const nerin::NerinPose& buffer = m_PoseBuffer;
    if ((buffer.valid & nerin::NERIN_POSE_ORIENT) != 0) {
        SetRotation(pose.qRotation, buffer.orient);
    }
    if ((buffer.valid & nerin::NERIN_POSE_POS) != 0) {
        Widen(pose.vecPosition, buffer.pos);
    }
    if (!display) {  // the headset's motion is the host's to predict
        if ((buffer.valid & nerin::NERIN_POSE_ORIENT_V) != 0) {
            Widen(pose.vecAngularVelocity, buffer.orientV);
        }
        if ((buffer.valid & nerin::NERIN_POSE_POS_V) != 0) {
            Widen(pose.vecVelocity, buffer.posV);
        }
        if ((buffer.valid & nerin::NERIN_POSE_ORIENT_A) != 0) {
            Widen(pose.vecAngularAcceleration, buffer.orientA);
        }
        if ((buffer.valid & nerin::NERIN_POSE_POS_A) != 0) {
            Widen(pose.vecAcceleration, buffer.posA);
        }
    }
    if (m_pPoseCorrector != nullptr) {
        m_pPoseCorrector->ApplyToDriverPose(pose);
    }
    pose.deviceIsConnected = true;

    if (display) {
        RecentPose recent{};
        recent.pose = buffer;
        for (int i = 0; i < 3; ++i) {
            recent.position[i] = static_cast<float>(pose.vecPosition[i]);
        }
        recent.orientation[0] = static_cast<float>(pose.qRotation.x);
        recent.orientation[1] = static_cast<float>(pose.qRotation.y);
        recent.orientation[2] = static_cast<float>(pose.qRotation.z);
        recent.orientation[3] = static_cast<float>(pose.qRotation.w);
        if (m_pPoseCorrector != nullptr) {
            m_pPoseCorrector->TransformPose(recent.position, recent.orientation);
        }
        recent.position[3] = 0.0f;
        m_RecentPoses.push_back(recent);
        while (m_RecentPoses.size() > kMaxRecentPoses) {
            m_RecentPoses.pop_front();
        }
    }
    return pose;
}

void TrackableDeviceDriver::UpdatePose() {
    uint32_t objectId = kInvalidObjectId;
    vr::DriverPose_t pose;
    {
        vemo::VemoLock lock(m_DriverLock);
        objectId = m_ObjectId;
        if (objectId == kInvalidObjectId) {
            return;  // not activated: the host knows no such object
        }
        pose = ReadPose();
    }
    vr::IVRServerDriverHost* pHost = HostContext::ServerDriverHost();
    if (pHost != nullptr) {
        pHost->TrackedDevicePoseUpdated(objectId, pose, sizeof(pose));
    }
}

void TrackableDeviceDriver::OnPoseUpdated(nerin::NerinTrackedDevice*) { UpdatePose(); }

void TrackableDeviceDriver::OnControllerInput(const char* path, const vemo::VemoVariant& value) {
    if (path == nullptr) {
        return;
    }
    vr::PropertyContainerHandle_t container;
    {
        vemo::VemoLock lock(m_DriverLock);
        if (m_PropertyContainer == vr::k_ulInvalidPropertyContainer || m_BatteryPath != path) {
            return;
        }
        container = m_PropertyContainer;
    }
    float level = 0.0f;
    switch (value.type) {
        case vemo::VEMO_VARIANT_FLOAT:
            level = value.floatValue;
            break;
        case vemo::VEMO_VARIANT_DOUBLE:
            level = static_cast<float>(value.doubleValue);
            break;
        case vemo::VEMO_VARIANT_INT64:
            level = static_cast<float>(value.int64Value);
            break;
        default:
            return;
    }
    WriteFloatProperty(container, vr::Prop_DeviceBatteryPercentage_Float, level);
    VEMO_TRACE_I(kScope, L"Device (%S) battery level is %5.2f", QueryDeviceName().c_str(), level);
}

void TrackableDeviceDriver::OnConnected() {
    const std::string name = QueryDeviceName();
    vemo::VemoLock lock(m_DriverLock);
    m_bConnected = true;
    m_BatteryPath = name + "/battery";
}

void TrackableDeviceDriver::OnDisconnected() {
    {
        vemo::VemoLock lock(m_DriverLock);
        m_bConnected = false;
    }
    UpdatePose();
}

void TrackableDeviceDriver::SetTrackedDevice(nerin::NerinTrackedDevice* pDevice) {
    vemo::VemoLock lock(m_DriverLock);
    vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> pKeep(pDevice);  // it may be the bound one
    Unbind();
    Bind(pKeep.GetPtr());
}

void TrackableDeviceDriver::ProcessEvent(const vr::VREvent_t&) {}

std::string TrackableDeviceDriver::QueryDeviceName() {
    vemo::VemoLock lock(m_DriverLock);
    const auto pDevice = vemo::VemoInterfacePtr_T<nerin::NerinDevice>::QueryFrom(m_pTrackedDevice);
    if (!pDevice) {
        return std::string();
    }
    const wchar_t* pName = pDevice->GetName();
    return pName != nullptr ? vemo::ConvertUtf16ToUtf8(pName) : std::string();
}

uint32_t TrackableDeviceDriver::GetObjectId() {
    vemo::VemoLock lock(m_DriverLock);
    return m_ObjectId;
}

vr::PropertyContainerHandle_t TrackableDeviceDriver::GetPropertyContainer() {
    vemo::VemoLock lock(m_DriverLock);
    return m_PropertyContainer;
}

bool TrackableDeviceDriver::IsConnected() {
    vemo::VemoLock lock(m_DriverLock);
    return m_bConnected;
}

size_t TrackableDeviceDriver::GetRecentPoseCount() {
    vemo::VemoLock lock(m_DriverLock);
    return m_RecentPoses.size();
}

bool TrackableDeviceDriver::CopyRecentPose(size_t index, RecentPose* pPose) {
    vemo::VemoLock lock(m_DriverLock);
    if (pPose == nullptr || index >= m_RecentPoses.size()) {
        return false;
    }
    *pPose = m_RecentPoses[index];
    return true;
}

vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice> TrackableDeviceDriver::GetTrackedDevice() {
    vemo::VemoLock lock(m_DriverLock);
    return m_pTrackedDevice;
}

void TrackableDeviceDriver::WriteStringProperty(vr::PropertyContainerHandle_t container,
                                                vr::ETrackedDeviceProperty prop, const std::string& value) {
    WriteOne(container, prop, vr::k_unStringPropertyTag, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

void TrackableDeviceDriver::WriteFloatProperty(vr::PropertyContainerHandle_t container,
                                               vr::ETrackedDeviceProperty prop, float value) {
    WriteOne(container, prop, vr::k_unFloatPropertyTag, &value, sizeof(value));
}

void TrackableDeviceDriver::WriteInt32Property(vr::PropertyContainerHandle_t container,
                                               vr::ETrackedDeviceProperty prop, int32_t value) {
    WriteOne(container, prop, vr::k_unInt32PropertyTag, &value, sizeof(value));
}

void TrackableDeviceDriver::WriteUint64Property(vr::PropertyContainerHandle_t container,
                                                vr::ETrackedDeviceProperty prop, uint64_t value) {
    WriteOne(container, prop, vr::k_unUint64PropertyTag, &value, sizeof(value));
}

void TrackableDeviceDriver::WriteBoolProperty(vr::PropertyContainerHandle_t container,
                                              vr::ETrackedDeviceProperty prop, bool value) {
    WriteOne(container, prop, vr::k_unBoolPropertyTag, &value, sizeof(value));
}

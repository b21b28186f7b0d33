/*
 * Defines the plain data that passes between driver and host: handles, numbered enums and records
 * without methods. Properties travel in batches of PropertyWrite_t or PropertyRead_t, where a tag
 * tells the type of an untyped buffer. Poses go out as DriverPose_t, and events come in as
 * VREvent_t, whose eventType selects the union member to read. The enums have a fixed 32-bit base,
 * so their size inside the records does not depend on the compiler. Static asserts stop the build
 * when the size of the pose or event record changes; the other records have no such check.
 */
#pragma once

// The records and numbers of the host's driver interface that this driver
// exchanges with the host. Layouts and numbers are part of the host's binary
// interface: they must not change.

#include <cstddef>
#include <cstdint>

namespace vr {

typedef uint32_t TrackedDeviceIndex_t;
typedef uint64_t PropertyContainerHandle_t;
typedef uint32_t PropertyTypeTag_t;
typedef uint64_t VRInputComponentHandle_t;
typedef uint64_t SharedTextureHandle_t;

// All bits set, because 0 is a real device index, the headset's. A zero-filled index therefore
// does not mean "no device", unlike the two handle types below, where 0 is the invalid value.
constexpr TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFF;
constexpr PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;
constexpr VRInputComponentHandle_t k_ulInvalidInputComponentHandle = 0;

enum EVRInitError : int32_t {
    VRInitError_None = 0,
    VRInitError_Init_InterfaceNotFound = 105,
    VRInitError_Init_InvalidInterfaceName = 106,
    VRInitError_Driver_Failed = 200,
};

enum ETrackedDeviceClass : int32_t {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
    TrackedDeviceClass_Controller = 2,
    TrackedDeviceClass_GenericTracker = 3,
    TrackedDeviceClass_TrackingReference = 4,
    TrackedDeviceClass_DisplayRedirect = 5,
};

enum ETrackedControllerRole : int32_t {
    TrackedControllerRole_Invalid = 0,
    TrackedControllerRole_LeftHand = 1,
    TrackedControllerRole_RightHand = 2,
};

// No state has the number 0, so the result of a zero-filled pose names none of them and has to be
// set explicitly.
enum ETrackingResult : int32_t {
    TrackingResult_Uninitialized = 1,
    TrackingResult_Running_OK = 200,
};

enum EVREye : int32_t {
    Eye_Left = 0,
    Eye_Right = 1,
};

// ---- poses

struct HmdQuaternion_t {
    // The scalar part comes first: no rotation is {1, 0, 0, 0}. All zeros is not a rotation, so
    // the quaternions of a pose must be set even where they change nothing.
    double w, x, y, z;
};

// Stored row by row: columns 0 to 2 hold the rotation and column 3 the translation, so m[1][3] is
// the offset along y.
struct HmdMatrix34_t {
    float m[3][4];
};

struct HmdMatrix44_t {
    float m[4][4];
};

// One pose of a device as the driver reports it. The host composes
// world-from-driver, then driver-from-head, with the device's own pose.
struct DriverPose_t {
    double poseTimeOffset;  // seconds
    HmdQuaternion_t qWorldFromDriverRotation;
    double vecWorldFromDriverTranslation[3];
    HmdQuaternion_t qDriverFromHeadRotation;
    double vecDriverFromHeadTranslation[3];
    double vecPosition[3];  // metres
    double vecVelocity[3];
    double vecAcceleration[3];
    HmdQuaternion_t qRotation;
    double vecAngularVelocity[3];  // rad/s
    double vecAngularAcceleration[3];
    ETrackingResult result;
    bool poseIsValid;
    bool willDriftInYaw;
    bool shouldApplyHeadModel;
    bool deviceIsConnected;
};
// 34 doubles take 272 bytes; the 4-byte result and four one-byte flags fill the rest without
// padding. Only the total is checked: swapping two fields of equal size would pass and still break
// the exchange.
static_assert(sizeof(DriverPose_t) == 280, "the host reads 280 bytes");

// ---- properties

enum ETrackedDeviceProperty : int32_t {
    Prop_Invalid = 0,
    Prop_TrackingSystemName_String = 1000,
    Prop_ModelNumber_String = 1001,
    Prop_SerialNumber_String = 1002,
    Prop_RenderModelName_String = 1003,
    Prop_WillDriftInYaw_Bool = 1004,
    Prop_ManufacturerName_String = 1005,
    Prop_DeviceIsWireless_Bool = 1010,
    Prop_DeviceBatteryPercentage_Float = 1012,
    Prop_CanUnifyCoordinateSystemWithHmd_Bool = 1024,
    Prop_ContainsProximitySensor_Bool = 1025,
    Prop_DeviceProvidesBatteryStatus_Bool = 1026,
    Prop_DeviceClass_Int32 = 1029,
    Prop_ResourceRoot_String = 1035,
    Prop_RegisteredDeviceType_String = 1036,
    Prop_InputProfilePath_String = 1037,
    Prop_SecondsFromVsyncToPhotons_Float = 2001,
    Prop_DisplayFrequency_Float = 2002,
    Prop_UserIpdMeters_Float = 2003,
    Prop_CurrentUniverseId_Uint64 = 2004,
    Prop_PreviousUniverseId_Uint64 = 2005,
    Prop_IsOnDesktop_Bool = 2007,
    Prop_UserHeadToEyeDepthMeters_Float = 2026,
    Prop_ScreenshotHorizontalFieldOfViewDegrees_Float = 2034,
    Prop_ScreenshotVerticalFieldOfViewDegrees_Float = 2035,
    Prop_DriverDirectModeSendsVsyncEvents_Bool = 2043,
    Prop_DoNotApplyPrediction_Bool = 2054,
    Prop_ExpectedControllerType_String = 2074,
    Prop_ControllerRoleHint_Int32 = 3007,
    Prop_NamedIconPathDeviceOff_String = 5001,
    Prop_NamedIconPathDeviceReady_String = 5004,
    Prop_NamedIconPathDeviceReadyAlert_String = 5005,
    Prop_NamedIconPathDeviceNotReady_String = 5006,
    Prop_NamedIconPathDeviceStandby_String = 5007,
    Prop_NamedIconPathDeviceAlertLow_String = 5008,
    Prop_HasDisplayComponent_Bool = 6002,
    Prop_HasDriverDirectModeComponent_Bool = 6005,
    Prop_HasVirtualDisplayComponent_Bool = 6006,
    Prop_ControllerType_String = 7000,
    Prop_LegacyInputProfile_String = 7001,
};

// The type of a property's bytes.
constexpr PropertyTypeTag_t k_unInvalidPropertyTag = 0;
// The tag has to agree with the suffix of the property's name: Prop_DisplayFrequency_Float goes
// with k_unFloatPropertyTag and a 4-byte buffer.
constexpr PropertyTypeTag_t k_unFloatPropertyTag = 1;
constexpr PropertyTypeTag_t k_unInt32PropertyTag = 2;
constexpr PropertyTypeTag_t k_unUint64PropertyTag = 3;
constexpr PropertyTypeTag_t k_unBoolPropertyTag = 4;
constexpr PropertyTypeTag_t k_unStringPropertyTag = 5;

enum ETrackedPropertyError : int32_t {
    TrackedProp_Success = 0,
    TrackedProp_WrongDataType = 1,
    TrackedProp_WrongDeviceClass = 2,
    TrackedProp_BufferTooSmall = 3,
    TrackedProp_UnknownProperty = 4,
    TrackedProp_InvalidDevice = 5,
    TrackedProp_ValueNotProvidedByDevice = 7,
    TrackedProp_InvalidContainer = 12,
};

enum EPropertyWriteType : int32_t {
    PropertyWrite_Set = 0,
    PropertyWrite_Erase = 1,
    PropertyWrite_SetError = 2,
};

// One entry of a write batch. The buffer is passed by address, so it must stay alive until
// WritePropertyBatch returns. eSetError matters only with PropertyWrite_SetError; eError is the
// outcome of this one entry.
struct PropertyWrite_t {
    ETrackedDeviceProperty prop;
    EPropertyWriteType writeType;
    ETrackedPropertyError eSetError;
    void* pvBuffer;
    uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    ETrackedPropertyError eError;
};

struct PropertyRead_t {
    ETrackedDeviceProperty prop;
    void* pvBuffer;
    uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    // Filled by the host with the size the value needs, so that after TrackedProp_BufferTooSmall
    // the read can be repeated with a larger buffer.
    uint32_t unRequiredBufferSize;
    ETrackedPropertyError eError;
};

// ---- events

enum EVREventType : uint32_t {
    VREvent_None = 0,
    VREvent_WirelessDisconnect = 112,
    VREvent_Input_HapticVibration = 1700,
};

struct VREvent_Reserved_t {
    uint64_t reserved0;
    uint64_t reserved1;
    uint64_t reserved2;
    uint64_t reserved3;
};

// A haptic pulse the host asks of an output component.
struct VREvent_HapticVibration_t {
    uint64_t containerHandle;
    uint64_t componentHandle;
    float fDurationSeconds;
    float fFrequency;  // Hz
    float fAmplitude;  // 0 to 1
};

// Holds no mark of its own for the active member. The reserved member fixes the size at 32 bytes;
// the haptic one has only 28 bytes of fields.
union VREvent_Data_t {
    VREvent_Reserved_t reserved;
    VREvent_HapticVibration_t hapticVibration;
};

struct VREvent_t {
    uint32_t eventType;  // EVREventType
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};
// Three 4-byte fields make 12 bytes, 4 bytes of padding align the union's 64-bit members at offset
// 16, and the union adds 32.
static_assert(sizeof(VREvent_t) == 48, "the host's event record is 48 bytes");

// ---- input

enum EVRInputError : int32_t {
    VRInputError_None = 0,
    VRInputError_NameNotFound = 1,
    VRInputError_WrongType = 2,
    VRInputError_InvalidHandle = 3,
};

enum EVRScalarType : int32_t {
    VRScalarType_Absolute = 0,
    VRScalarType_Relative = 1,
};

enum EVRScalarUnits : int32_t {
    VRScalarUnits_NormalizedOneSided = 0,  // 0 to 1
    VRScalarUnits_NormalizedTwoSided = 1,  // -1 to 1
};

// ---- settings

enum EVRSettingsError : int32_t {
    VRSettingsError_None = 0,
    VRSettingsError_IPCFailed = 1,
    VRSettingsError_WriteFailed = 2,
    VRSettingsError_ReadFailed = 3,
    VRSettingsError_JsonParseFailed = 4,
    VRSettingsError_UnsetSettingHasNoDefault = 5,
};

// ---- display and direct mode

struct DistortionCoordinates_t {
    // Each colour has its own {u, v}, because a lens bends the colours differently. Three pairs
    // equal to the input point mean no distortion.
    float rfRed[2];
    float rfGreen[2];
    float rfBlue[2];
};

struct VRTextureBounds_t {
    float uMin, vMin;
    float uMax, vMax;
};

struct SwapTextureSetDesc_t {
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nFormat;  // DXGI format
    uint32_t nSampleCount;
};

// One eye of a submitted layer.
struct SubmitLayerPerEye_t {
    SharedTextureHandle_t hTexture;
    SharedTextureHandle_t hDepthTexture;
    VRTextureBounds_t bounds;
    HmdMatrix44_t mProjection;
};

struct DriverDirectMode_FrameTiming {
    uint32_t m_nSize;  // bytes of the record the host passes
    uint32_t m_nNumFramePresents;
    uint32_t m_nNumMisPresented;
    uint32_t m_nNumDroppedFrames;
    uint32_t m_nReprojectionFlags;
};

}  // namespace vr

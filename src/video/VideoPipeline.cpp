/*
 * Composes host layers into one picture, converts it to the encoder format, encodes it with one
 * engine or one per eye, and hands the results to the registered callbacks. A frame passes through
 * SubmitLayer, Compose, SubmitInput and SubmitToEncoder in that order. The poller thread then
 * moves finished buffers from the engines to m_SendQueue, and the send thread empties that queue
 * into the callbacks. m_SetupLock covers set-up and tear-down and is taken before m_Lock, which
 * guards the frame state. Property changes are parked under m_PendingLock until the next frame
 * applies them.
 */
#include "VideoPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "D3D11StandIn.h"
#include "HighPrecisionClock.h"
#include "PropertyStorageExJSON.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"
#include "WideFormatter.h"

namespace {

constexpr const wchar_t* kScope = L"VideoPipeline";
constexpr uint32_t kAccessFull = vemo::VEMO_PROPERTY_ACCESS_FULL;
// Run-time values, never written to the settings file.
constexpr uint32_t kAccessRunTime = vemo::VEMO_PROPERTY_ACCESS_FULL | PropertyStorageExJSON::kAccessNotSaved;
// Typed int64_t so that the integer properties get 64-bit limits. SizeValue takes int32_t, and the
// value still fits there exactly.
constexpr int64_t kMaxInt32 = 2147483647;
constexpr int64_t kSlowCallbackTicks = 1000000;  // 100 ms
// Used where a rate property cannot be read. The declared default of FrameRate is 75, so a rate of
// 90 that nobody set points to a failed read.
constexpr float kFallbackFrameRate = 90.0f;
// DXGI formats of sRGB textures: 8-bit RGBA, BGRA and BGRX.
constexpr uint32_t kSrgbTextureFormats[] = {29, 91, 93};
constexpr vemo::VEMO_MEMORY_TYPE kMemoryTypeVulkan = vemo::VEMO_MEMORY_VULKAN;

// Several names may share a number: avc and h264 both mean 1. These numbers are the same ones used
// by the probe order, the name functions and the HDR test in Initialize. The entry with a null
// name ends the table.
const vemo::VemoEnumDescriptionEntry kVideoCodecEnum[] = {
    {0, L"default"}, {0, L""}, {1, L"avc"}, {1, L"h264"}, {2, L"hevc"}, {2, L"h265"}, {3, L"av1"}, {0, nullptr},
};
const vemo::VemoEnumDescriptionEntry kEncoderTypeEnum[] = {
    {0, L"GPU"}, {1, L"CPU"}, {2, L"ZUNDA"}, {3, L"NETINT"}, {0, nullptr},
};

// The probe order and the names traced for the found encoders.
struct ProbedEncoder {
    int32_t codec;
    const wchar_t* name;
};
// The order is a preference. SetContext stores the codecs it finds in this order, and
// InitializeEncoderLocked takes the first one when no codec was chosen, so AV1 wins over HEVC and
// HEVC over h.264.
constexpr ProbedEncoder kProbeOrder[] = {{3, L"AV1"}, {2, L"HEVC"}, {1, L"h.264"}};

const wchar_t* CodecEnumName(int32_t codec) {
    switch (codec) {
        case 1:
            return L"avc";
        case 2:
            return L"hevc";
        case 3:
            return L"av1";
        default:
            return L"default";
    }
}

const wchar_t* CodecTitle(int32_t codec) {
    switch (codec) {
        case 1:
            return L"AVC";
        case 2:
            return L"HEVC";
        case 3:
            return L"AV1";
        default:
            return L"Default";
    }
}

const wchar_t* YesNo(bool value) { return value ? L"yes" : L"no"; }
const wchar_t* YesNoUpper(bool value) { return value ? L"YES" : L"NO"; }

// Falls back to the plain number when there is no trace object or the format has no name. The
// string is returned by value, so a caller that passes c_str() must use it within the same
// statement.
std::wstring FormatName(vemo::VEMO_SURFACE_FORMAT format) {
    if (vemo::VemoTrace* pTrace = vemo::GetTrace()) {
        if (const wchar_t* name = pTrace->SurfaceGetFormatName(format)) {
            return name;
        }
    }
    return vemo::FormatWide(L"%d", format);
}

vemo::VemoScopedVariant SizeValue(int32_t width, int32_t height) {
    return vemo::VemoScopedVariant(vemo::VemoSize{width, height});
}

void SetInt64(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t value) {
    vemo::SetProperty(pStorage, name, value);
}

}  // namespace

// ---- construction

VideoPipeline::VideoPipeline() : VideoPipeline(Options{}) {}

// Null options select the built-in clock, waiter and factory. Members are initialized in the order
// the class declares them, not in the order of this list, and m_Pacer reads m_Clock, so m_Clock
// has to be declared first.
VideoPipeline::VideoPipeline(const Options& options)
    : TrackableDeviceBase("/hmd", options.clock),
      m_Clock(options.clock != nullptr ? options.clock : vemo::HighPrecisionClock),
      m_Pacer(m_Clock, options.pFrameWaiter != nullptr ? *options.pFrameWaiter : m_DefaultWaiter),
      m_ComponentFactory(options.pComponentFactory != nullptr ? *options.pComponentFactory
                                                               : GetRuntimeComponentFactory()),
      m_TextureFormat(options.textureFormat),
      m_InputFullWait(options.inputFullWait),
      m_KeyFrames(options.clock) {
    if (!m_TextureFormat) {
        // Yields 0 for a surface outside Direct3D 11 memory or without a texture. SubmitInput
        // reads 0 as "no format known", so such a surface does not count as an sRGB texture.
        m_TextureFormat = [](vemo::VemoSurface* pSurface) -> uint32_t {
            vemo::VemoPlane* pPlane = pSurface->GetMemoryType() == vemo::VEMO_MEMORY_DX11 ? pSurface->GetPlaneAt(0)
                                                                                           : nullptr;
            auto* pTexture = pPlane != nullptr ? static_cast<ID3D11Texture2D*>(pPlane->GetNative()) : nullptr;
            if (pTexture == nullptr) {
                return 0;
            }
            D3D11_TEXTURE2D_DESC description{};
            pTexture->GetDesc(&description);
            return static_cast<uint32_t>(description.Format);
        };
    }
    if (!m_InputFullWait) {
        // The pause between two attempts in SubmitToEncoder while an encoder is full. Without it
        // that loop would spin on the host's present thread.
        m_InputFullWait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    }
    DeclareProperties();
    // Calls the base version, which skips the path update done by VideoPipeline::SetName.
    // TrackableDeviceBase already received the same path as a constructor argument.
    NerinBaseImpl::SetName(L"/hmd");
}

// Both threads work on this object through m_Owner, so they have to be stopped before the members
// are destroyed. Terminate also stops them on its way; the stop calls after it find them already
// ended.
VideoPipeline::~VideoPipeline() {
    Terminate();
    m_SendThread.RequestStop();
    m_SendThread.WaitForStop();
    m_OutputPoller.RequestStop();
    m_OutputPoller.WaitForStop();
}

VEMO_RESULT VideoPipeline::Create(nerin::NerinVideoCompositor** ppPipeline) { return Create(ppPipeline, Options{}); }

VEMO_RESULT VideoPipeline::Create(nerin::NerinVideoCompositor** ppPipeline, const Options& options) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppPipeline);
    VideoPipeline* pPipeline = new VideoPipeline(options);
    return vemo::VemoCreateAcquired(pPipeline, ppPipeline);
}

void VideoPipeline::DeclareProperties() {
    const vemo::VemoVariant none{};
    // Entries are keyed by name, so declaring a name twice would replace the first entry.
    // Booleans, strings and enumerations pass an empty variant for both limits.
    const auto declare = [&](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                             const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                             const vemo::VemoVariant& maxValue, uint32_t access,
                             const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
        m_PropertiesInfo[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(name, description, type, 0, defaultValue,
                                                                             minValue, maxValue, access, pEnum);
    };
    using vemo::VemoScopedVariant;
    const VemoScopedVariant falseValue(false);
    const VemoScopedVariant trueValue(true);
    const VemoScopedVariant rateMin(10.0f);
    const VemoScopedVariant rateMax(10000.0f);
    const VemoScopedVariant defaultRate(75.0f);
    const VemoScopedVariant halfPi(1.5707964f);
    const VemoScopedVariant minusHalfPi(-1.5707964f);

    declare(L"EyeResolution", L"Eye resolution", vemo::VEMO_VARIANT_SIZE, SizeValue(1440, 1440), SizeValue(64, 64),
            SizeValue(kMaxInt32, kMaxInt32), kAccessFull);
    declare(L"EncoderResolution", L"Encoder resolution", vemo::VEMO_VARIANT_SIZE, SizeValue(0, 0), SizeValue(0, 0),
            SizeValue(kMaxInt32, kMaxInt32), kAccessFull);
    // This range is the second test a new value meets. ValidateProperty first passes it through
    // ClampFrameRate with the current MinFramerate and MaxFramerate.
    declare(L"FrameRate", L"Frame rate", vemo::VEMO_VARIANT_FLOAT, defaultRate, rateMin, rateMax, kAccessRunTime);
    declare(L"EncoderFrameRate", L"Encoder frame rate", vemo::VEMO_VARIANT_FLOAT, defaultRate, rateMin, rateMax,
            kAccessRunTime);
    declare(L"CurFrameRate", L"Client frame rate", vemo::VEMO_VARIANT_FLOAT, defaultRate, rateMin, rateMax,
            kAccessRunTime);
    declare(L"MinFramerate", L"Minimum frame rate", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(30.0f),
            VemoScopedVariant(1.0f), rateMax, kAccessFull);
    declare(L"MaxFramerate", L"Maximum frame rate", vemo::VEMO_VARIANT_FLOAT, rateMax, VemoScopedVariant(1.0f),
            rateMax, kAccessFull);
    declare(L"FOV", L"FOV in radians", vemo::VEMO_VARIANT_FLOAT_SIZE,
            VemoScopedVariant(vemo::VemoFloatSize{1.7453293f, 1.7453293f}), VemoScopedVariant(vemo::VemoFloatSize{0, 0}),
            VemoScopedVariant(vemo::VemoFloatSize{3.4028235e38f, 3.4028235e38f}), kAccessFull);
    const VemoScopedVariant frustumMin(vemo::VemoFloatVector4D{-1.5707964f, -1.5707964f, -1.5707964f, -1.5707964f});
    const VemoScopedVariant frustumMax(vemo::VemoFloatVector4D{1.5707964f, 1.5707964f, 1.5707964f, 1.5707964f});
    const VemoScopedVariant frustumZero(vemo::VemoFloatVector4D{0, 0, 0, 0});
    declare(L"FrustumLeft", L"Left eye frustum", vemo::VEMO_VARIANT_FLOAT_VECTOR4D, frustumZero, frustumMin,
            frustumMax, kAccessRunTime);
    declare(L"FrustumRight", L"Right eye frustum", vemo::VEMO_VARIANT_FLOAT_VECTOR4D, frustumZero, frustumMin,
            frustumMax, kAccessRunTime);
    declare(L"IPD", L"Interpupillary distance in metres", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(0.064f),
            VemoScopedVariant(0.0f), VemoScopedVariant(10000.0f), kAccessFull);
    // In bits per second for the whole stream, so the default is 50 Mbps. PerEncoderBitrate
    // divides it when each eye has an encoder of its own.
    declare(L"VideoBitrate", L"Video bitrate", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{50000000}),
            VemoScopedVariant(int64_t{1000000}), VemoScopedVariant(int64_t{170000000}), kAccessFull);
    // 0 means that no cap is set yet. Initialize then fills it with the value VideoBitrate has at
    // that moment.
    declare(L"MaxVideoBitrate", L"Maximum video bitrate", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}),
            VemoScopedVariant(int64_t{0}), VemoScopedVariant(int64_t{170000000}), kAccessRunTime);
    declare(L"DOF", L"Degrees of freedom", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{6}),
            VemoScopedVariant(int64_t{0}), VemoScopedVariant(kMaxInt32), kAccessFull);
    // 0 leaves the choice open: a codec asked for by the client is used, or else the first one
    // that SetContext found.
    declare(L"VideoCodec", L"Video codec", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none, none,
            kAccessFull, kVideoCodecEnum);
    declare(L"DumpPath", L"Encoder dump folder", vemo::VEMO_VARIANT_WSTRING, VemoScopedVariant(L""), none, none,
            kAccessFull);
    declare(L"EnableDump", L"Enable encoder dumps", vemo::VEMO_VARIANT_BOOL, falseValue, none, none, kAccessFull);
    declare(L"EnableTraceHDR", L"Trace HDR information", vemo::VEMO_VARIANT_BOOL, falseValue, none, none,
            kAccessRunTime);
    declare(L"10BitSRGB", L"10-bit sRGB", vemo::VEMO_VARIANT_BOOL, falseValue, none, none, kAccessFull);
    declare(L"NonLinearScale", L"Non-linear scale", vemo::VEMO_VARIANT_BOOL, falseValue, none, none, kAccessFull);
    declare(L"KeepAspectRatio", L"Keep aspect ratio", vemo::VEMO_VARIANT_BOOL, trueValue, none, none, kAccessFull);
    declare(L"EncoderStereo", L"One side-by-side picture for both eyes", vemo::VEMO_VARIANT_BOOL, trueValue, none,
            none, kAccessFull);
    declare(L"VideoSliceCount", L"Video slice count", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{1}),
            VemoScopedVariant(int64_t{1}), VemoScopedVariant(int64_t{1000}), kAccessFull);
    declare(L"VideoSliceOutput", L"Video slice output", vemo::VEMO_VARIANT_BOOL, falseValue, none, none, kAccessFull);
    declare(L"VideoEncQueueDepth", L"Video encoder queue depth", vemo::VEMO_VARIANT_INT64,
            VemoScopedVariant(int64_t{0}), VemoScopedVariant(int64_t{0}), VemoScopedVariant(kMaxInt32),
            kAccessRunTime);
    declare(L"VideoEnableHDR", L"Enable HDR", vemo::VEMO_VARIANT_BOOL, falseValue, none, none, kAccessFull);
    declare(L"VideoEncoderType", L"Video encoder type", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none,
            none, vemo::VEMO_PROPERTY_ACCESS_READ_WRITE, kEncoderTypeEnum);
    declare(L"IDRPeriod", L"IDR period", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}),
            VemoScopedVariant(int64_t{-1}), VemoScopedVariant(int64_t{100000}), kAccessRunTime);
}

// ---- framework interface

VEMO_RESULT VideoPipeline::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The result leaves as void*, so each branch has to cast to the very base that the caller will
    // cast back to; with several bases their addresses can differ. The ids grouped here share one
    // pointer because NerinVideoCompositor stands for all of them. A new interface outside that
    // chain needs its own branch.
    if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinDevice::IID() ||
        iid == nerin::NerinVideoOutput::IID() || iid == nerin::NerinVideoCompositor::IID() ||
        iid == vemo::VemoPropertyStorage::IID() || iid == vemo::VemoPropertyStorageEx::IID()) {
        *ppInterface = static_cast<nerin::NerinVideoCompositor*>(this);
    } else if (iid == VideoPipeline::IID()) {
        *ppInterface = this;
    } else if (iid == nerin::NerinCustomVideoOutput::IID()) {
        *ppInterface = static_cast<nerin::NerinCustomVideoOutput*>(this);
    } else if (iid == nerin::VideoPipelineBase::IID()) {
        *ppInterface = static_cast<nerin::VideoPipelineBase*>(this);
    } else if (iid == nerin::NerinTrackedDevice::IID()) {
        *ppInterface = static_cast<nerin::NerinTrackedDevice*>(this);
    } else if (iid == tarn::VideoCodecSource::IID()) {
        *ppInterface = static_cast<tarn::VideoCodecSource*>(this);
    } else {
        *ppInterface = nullptr;
        return VEMO_NO_INTERFACE;
    }
    // A successful query adds one reference, which the caller has to release. The failing paths
    // return earlier and add none.
    Acquire();
    return VEMO_OK;
}

// ---- properties

VEMO_RESULT VideoPipeline::SetProperty(const wchar_t* name, vemo::VemoVariant value) {
    // The lock is still held when OnPropertyChanged runs, and the Read functions called there take
    // it again on the same thread. m_PropertyLock therefore has to allow nested locking.
    vemo::VemoLock lock(m_PropertyLock);
    return NerinBaseImpl::SetProperty(name, value);
}

VEMO_RESULT VideoPipeline::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    vemo::VemoLock lock(m_PropertyLock);
    return NerinBaseImpl::GetProperty(name, pValue);
}

VEMO_RESULT VideoPipeline::ValidateProperty(const wchar_t* name, const vemo::VemoVariant& value,
                                            vemo::VemoVariant* pOutValidated) {
    // The clamp applies to float variants alone, because floatValue has no meaning for another
    // type; other values go to the base unchanged. Holding the lock across both reads takes the
    // minimum and the maximum from the same state. The base then checks the bounded copy against
    // the declared range.
    if (name != nullptr && std::wstring_view(name) == L"FrameRate" && value.type == vemo::VEMO_VARIANT_FLOAT) {
        vemo::VemoLock lock(m_PropertyLock);
        const float clamped =
            ClampFrameRate(value.floatValue, ReadFloat(L"MinFramerate", 1.0f), ReadFloat(L"MaxFramerate", 1.0f));
        vemo::VemoVariant bounded = value;
        bounded.floatValue = clamped;
        return NerinBaseImpl::ValidateProperty(name, bounded, pOutValidated);
    }
    return NerinBaseImpl::ValidateProperty(name, value, pOutValidated);
}

// False when the property is unknown or holds an empty variant, and the typed readers below then
// return their fallback. A stored 0 or false is a real value and comes back as it is.
bool VideoPipeline::ReadValue(const wchar_t* name, vemo::VemoScopedVariant& value) {
    vemo::VemoLock lock(m_PropertyLock);
    return GetPrivateProperty(name, &value) == VEMO_OK && value.type != vemo::VEMO_VARIANT_EMPTY;
}

float VideoPipeline::ReadFloat(const wchar_t* name, float fallback) {
    vemo::VemoScopedVariant value;
    return ReadValue(name, value) ? vemo::VariantToFloat(&value) : fallback;
}

int64_t VideoPipeline::ReadInt64(const wchar_t* name, int64_t fallback) {
    vemo::VemoScopedVariant value;
    return ReadValue(name, value) ? vemo::VariantToInt64(&value) : fallback;
}

bool VideoPipeline::ReadBool(const wchar_t* name, bool fallback) {
    vemo::VemoScopedVariant value;
    return ReadValue(name, value) ? vemo::VariantToBool(&value) : fallback;
}

vemo::VemoSize VideoPipeline::ReadSize(const wchar_t* name, vemo::VemoSize fallback) {
    vemo::VemoScopedVariant value;
    return ReadValue(name, value) ? vemo::VariantToSize(&value) : fallback;
}

void VideoPipeline::WritePrivate(const wchar_t* name, const vemo::VemoVariant& value) {
    vemo::VemoLock lock(m_PropertyLock);
    SetPrivateProperty(name, value);
}

void VideoPipeline::OnPropertyChanged(const wchar_t* name) {
    // Runs under the property lock on the thread that set the value: only
    // the pending lock is taken here; the present thread applies the change.
    const std::wstring_view changed(name != nullptr ? name : L"");
    // The frame functions read properties while they hold m_Lock, so the order is m_Lock before
    // m_PropertyLock. Taking m_Lock here would reverse that order and could deadlock. Before
    // Initialize, codec, size and frame rate changes are not queued, because Initialize reads
    // those properties itself.
    const bool initialized = m_bInitialized.load();
    if (changed == L"VideoCodec" && initialized) {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        m_bCodecPending = true;
        m_PendingCodec = static_cast<int32_t>(ReadInt64(L"VideoCodec", 0));
        m_bReinitRequested = true;
    } else if (changed == L"EncoderResolution" && initialized) {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        m_bSizePending = true;
        m_PendingSize = ReadSize(L"EncoderResolution", vemo::VemoSize{0, 0});
        m_bReinitRequested = true;
    } else if ((changed == L"FrameRate" || changed == L"EncoderFrameRate") && initialized) {
        const float rate = ReadFloat(name, kFallbackFrameRate);
        if (changed == L"FrameRate") {
            // The callbacks hear of the new rate through the send thread, so they do not run under
            // the property lock. EncoderFrameRate changes the encoders alone and sends no message.
            SendItem item;
            item.kind = SendItem::FrameRate;
            item.frameRate = rate;
            Post(item);
        }
        std::lock_guard<std::mutex> pending(m_PendingLock);
        m_bFrameRatePending = true;
        m_PendingFrameRate = rate;
        m_bRatesPending = true;
    } else if (changed == L"VideoBitrate") {
        // This case does not ask whether the pipeline is initialized. A change queued too early
        // does no harm, since Initialize clears the pending flags and reads the property afresh.
        const int64_t overall = ReadInt64(L"VideoBitrate", 0);
        const int64_t perEncoder = PerEncoderBitrate();
        VEMO_TRACE_I(kScope, L"Video bitrate (overall) changed to %5.2f Mbps", static_cast<double>(overall) / 1e6);
        std::lock_guard<std::mutex> pending(m_PendingLock);
        m_bBitratePending = true;
        m_PendingBitrate = perEncoder;
        m_bRatesPending = true;
    }
}

// Caps the overall bitrate, then shares it between the encoders. With VideoBitrate 50000000 and
// MaxVideoBitrate 30000000 the result is 30000000, or 15000000 for each encoder with separate
// eyes. A maximum of 0 means no cap, and a result below 1 is replaced by the last bitrate noted.
int64_t VideoPipeline::PerEncoderBitrate() {
    const int64_t bitrate = ReadInt64(L"VideoBitrate", 0);
    const int64_t maximum = ReadInt64(L"MaxVideoBitrate", 0);
    int64_t result = maximum != 0 ? std::min(bitrate, maximum) : bitrate;
    if (result < 1) {
        result = m_LastBitrate;
    }
    return m_bSeparateEye ? result / 2 : result;
}

// ---- device

VEMO_RESULT VideoPipeline::OnDeviceEvent(const tarn::DeviceEvent& event) {
    TrackableDeviceBase::OnDeviceEvent(event);
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::SetName(const wchar_t* name) {
    vemo::VemoLock lock(m_Lock);
    NerinBaseImpl::SetName(name);
    std::string path;
    // The device path is kept in UTF-8, so the wide name is converted first. A null name leaves
    // the path empty.
    if (name != nullptr) {
        vemo::AppendWideAsUtf8(path, name, std::wcslen(name));
    }
    SetDevicePath(path.c_str());
    return VEMO_OK;
}

// 0 while the pipeline is initialized and not stopped, otherwise 1. Unlike IsRunningLocked it does
// not look at the streaming flag, so 0 does not yet mean that frames are accepted.
VEMO_RESULT VideoPipeline::GetStatus() { return m_bInitialized.load() && !IsStopped() ? 0 : 1; }

VEMO_RESULT VideoPipeline::GetSupportedCodecs(int32_t* peCodecs, uint32_t* pSizeInEnums) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pSizeInEnums);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, peCodecs);
    return VEMO_OK;
}

// Leaves a note in m_KeyFrames and returns without taking m_Lock. SubmitToEncoder collects the
// note with TakeKeyFrame when it next has a picture to submit.
VEMO_RESULT VideoPipeline::RequestKeyFrame() {
    m_KeyFrames.Request();
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::ForceKeyFrame() {
    m_KeyFrames.Force();
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::SetDefaultComputeType(uint32_t computeType) {
    vemo::VemoLock lock(m_Lock);
    m_DefaultComputeType = computeType;
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::SetComputeType(uint32_t computeType) {
    vemo::VemoLock lock(m_Lock);
    m_ComputeType = computeType;
    return VEMO_OK;
}

// Layers and frames are ignored until this has been called, because IsRunningLocked tests the
// flag. Terminate clears it, so a later Initialize needs this call again, while Reinitialize sets
// it by itself.
VEMO_RESULT VideoPipeline::EnableStreaming() {
    vemo::VemoLock lock(m_Lock);
    m_bStreamingEnabled = true;
    return VEMO_OK;
}

bool VideoPipeline::IsStreamingEnabled() {
    vemo::VemoLock lock(m_Lock);
    return m_bStreamingEnabled;
}

VideoSizes VideoPipeline::GetSizes() {
    vemo::VemoLock lock(m_Lock);
    return m_Sizes;
}

int32_t VideoPipeline::GetCodec() {
    vemo::VemoLock lock(m_Lock);
    return m_Codec;
}

vemo::VEMO_MEMORY_TYPE VideoPipeline::GetMemoryType() {
    vemo::VemoLock lock(m_Lock);
    return m_MemoryType;
}

// The caller holds m_Lock, which guards the streaming flag. While Reinitialize swaps the
// components m_bInitialized is false, so the frame functions that test this return early with
// VEMO_OK instead of touching components that are going away.
bool VideoPipeline::IsRunningLocked() { return m_bInitialized.load() && !IsStopped() && m_bStreamingEnabled; }

// ---- codecs

VEMO_RESULT VideoPipeline::SetContext(vemo::VemoInterface* pContext) {
    vemo::VemoLock lock(m_Lock);
    m_pContext = vemo::VemoInterfacePtr_T<vemo::VemoContext>::QueryFrom(pContext);
    m_MemoryType = vemo::VEMO_MEMORY_DX11;
    // A null context, or an object that is not a VemoContext, is accepted: the codec list is
    // emptied and the call still succeeds.
    if (!m_pContext) {
        m_ProbedCodecs.clear();
        return VEMO_OK;
    }
    // Linux has no Vulkan device; the Direct3D 11 stand-in is the path here.
    if (m_pContext->GetDX11Device(vemo::VEMO_DX11_0) == nullptr && m_pContext->GetVulkanDevice() != nullptr) {
        m_MemoryType = kMemoryTypeVulkan;
    }
    m_ProbedCodecs.clear();
    vemo::VemoTrace* pTrace = vemo::GetTrace();
    const wchar_t* writers[] = {VEMO_TRACE_WRITER_DEBUG_OUTPUT, VEMO_TRACE_WRITER_CONSOLE, VEMO_TRACE_WRITER_FILE};
    bool enabled[3] = {false, false, false};
    if (pTrace != nullptr) {
        for (size_t i = 0; i < 3; ++i) {
            // A codec that cannot be created is an expected answer of the probe, so the trace
            // writers are switched off meanwhile. The value returned here is kept as the earlier
            // state and put back after the loop. A return added between the two loops would leave
            // tracing off.
            enabled[i] = pTrace->EnableWriter(writers[i], false);
        }
    }
    const int64_t encoderType = ReadInt64(L"VideoEncoderType", 0);
    std::wstring found;
    for (const ProbedEncoder& probe : kProbeOrder) {
        std::unique_ptr<VideoEncoderEngine> pEngine = VideoEncoderEngine::Create(probe.codec);
        // Null when the engine names no component for this encoder type; the codec is then passed
        // over without an attempt.
        const wchar_t* component = pEngine ? pEngine->ComponentName(encoderType) : nullptr;
        if (component == nullptr) {
            continue;
        }
        vemo::VemoInterfacePtr_T<vemo::VemoComponent> pComponent;
        if (m_ComponentFactory.CreateComponent(m_pContext, component, &pComponent) == VEMO_OK && pComponent) {
            // Creating the component is the whole test. It is released before the next probe, so
            // the probe keeps no encoder open.
            pComponent.Reset();
            m_ProbedCodecs.push_back(probe.codec);
            if (!found.empty()) {
                found += L", ";
            }
            found += probe.name;
        }
    }
    if (pTrace != nullptr) {
        for (size_t i = 0; i < 3; ++i) {
            pTrace->EnableWriter(writers[i], enabled[i]);
        }
    }
    VEMO_TRACE_I(kScope, L"Encoders detected: [ %s ]", found.c_str());
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::GetCodecAt(uint32_t index, tarn::VideoCodecRecord* pCodec) {
    if (pCodec == nullptr) {
        return VEMO_INVALID_ARG;
    }
    const int64_t forced = ReadInt64(L"VideoCodec", 0);
    vemo::VemoLock lock(m_Lock);
    // Without a forced codec the index walks the probed list until it runs out. With one, the list
    // shrinks to that single entry, provided it was found. For probed codecs 3 and 1 and
    // VideoCodec 1, index 0 gives 1 and index 1 is out of range; with VideoCodec 2, index 0 is
    // already out of range.
    if (forced < 1 || forced > 3) {
        if (index >= m_ProbedCodecs.size()) {
            return VEMO_OUT_OF_RANGE;
        }
        pCodec->codec = m_ProbedCodecs[index];
        return VEMO_OK;
    }
    const int32_t codec = static_cast<int32_t>(forced);
    if (index != 0 || std::find(m_ProbedCodecs.begin(), m_ProbedCodecs.end(), codec) == m_ProbedCodecs.end()) {
        return VEMO_OUT_OF_RANGE;
    }
    VEMO_TRACE_I(kScope, L"Server-side forced video codec: %s", CodecEnumName(codec));
    pCodec->codec = codec;
    return VEMO_OK;
}

// ---- set-up

VEMO_RESULT VideoPipeline::ComputeSizesLocked() {
    // Reads m_bStereo, m_bSeparateEye, m_Codec and m_ClientParams, so these have to be settled
    // before the call. The default values of VideoSizeInputs serve as fallbacks for the two size
    // properties.
    VideoSizeInputs inputs;
    inputs.eyeResolution = ReadSize(L"EyeResolution", inputs.eyeResolution);
    inputs.encoderResolution = ReadSize(L"EncoderResolution", inputs.encoderResolution);
    inputs.requested = vemo::VemoSize{m_ClientParams.width, m_ClientParams.height};
    inputs.keepAspectRatio = ReadBool(L"KeepAspectRatio", true);
    inputs.encoderStereo = m_bStereo;
    inputs.separateEye = m_bSeparateEye;
    inputs.codec = m_Codec;
    return ComputeVideoSizes(inputs, &m_Sizes);
}

VEMO_RESULT VideoPipeline::Initialize(const nerin::NerinVideoClientParams* pClientParams) {
    VEMO_RETURN_IF_FALSE(kScope, pClientParams != nullptr, VEMO_INVALID_ARG, L"pClientParams != nullptr %s",
                         L"pClientParams == NULL");
    // m_SetupLock is held to the end, even where m_Lock is given up for a shutdown, so two set-ups
    // or a set-up and a Terminate cannot overlap. Terminate and Reinitialize take the two locks in
    // the same order.
    vemo::VemoLock setup(m_SetupLock);
    vemo::VemoLock lock(m_Lock);
    // A second call succeeds but changes nothing: the new client parameters are not looked at
    // until Terminate has run.
    VEMO_RETURN_IF_FALSE(kScope, !m_bInitialized.load(), VEMO_OK, L"m_Initialized == false %s",
                         L"Already Initialized");
    m_Layers.clear();
    m_ClientParams = *pClientParams;
    m_ClientParams.size = sizeof(nerin::NerinVideoClientParams);
    {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        // Changes queued for an earlier session are dropped. The current property values are read
        // further down, so applying the queue as well would bring back old ones.
        m_bCodecPending = m_bSizePending = m_bReinitRequested = false;
        m_bRatesPending = m_bFrameRatePending = m_bBitratePending = false;
    }
    m_Codec = static_cast<int32_t>(ReadInt64(L"VideoCodec", 0));
    // A codec named by the client overrides the VideoCodec property; 0 keeps the property. If both
    // are 0, m_Codec stays 0 and InitializeEncoderLocked chooses.
    if (m_ClientParams.codec != 0) {
        m_Codec = m_ClientParams.codec;
        VEMO_TRACE_I(kScope, L"Client-requested video codec: %s ", CodecEnumName(m_Codec));
    }
    m_bSeparateEye = m_ClientParams.separateEye;
    m_bClientNonLinearScale = m_ClientParams.nonLinearScale;
    m_bStereo = ReadBool(L"EncoderStereo", true);
    m_InputFormat = kInputFormatStereo;
    // With stereo off there is no second half to cut from the picture, so separate eyes are
    // switched off even if the client asked for them.
    if (!m_bStereo) {
        m_bSeparateEye = false;
        m_InputFormat = kInputFormatMono;
    }
    // HDR needs codec 2 or 3 chosen by name. The automatic choice, codec 0, leaves it off whatever
    // the property says.
    m_bHDR = (m_Codec == 2 || m_Codec == 3) && ReadBool(L"VideoEnableHDR", false);
    VEMO_RESULT result = ComputeSizesLocked();
    if (result != VEMO_OK) {
        return result;
    }
    m_LastBitrate = ReadInt64(L"VideoBitrate", 0);
    // The cap is fixed before the client's bitrate is stored, so a client cannot raise it. With
    // VideoBitrate 50000000 and no cap, the cap becomes 50000000; a client asking for 80000000
    // changes VideoBitrate, yet PerEncoderBitrate still yields at most 50000000.
    if (ReadInt64(L"MaxVideoBitrate", 0) == 0) {
        WritePrivate(L"MaxVideoBitrate", vemo::VemoScopedVariant(m_LastBitrate));
    }
    if (m_ClientParams.bitrate > 0) {
        WritePrivate(L"VideoBitrate", vemo::VemoScopedVariant(m_ClientParams.bitrate));
    }
    TrackableDeviceBase::Init();
    m_Pacer.Reset();
    // 0 means "nothing seen yet" in these fields. The first frame then skips the pose order test,
    // and its texture and colour values are judged as those of a new stream.
    m_LastQueryTimestamp = 0;
    m_LastSensorTimestamp = 0;
    m_LastTextureFormat = 0;
    m_ColorPrimaries = 0;
    m_TransferChar = 0;
    m_b10BitSRGB = ReadBool(L"10BitSRGB", false);

    result = InitComponentsLocked();
    // A failed step may leave some components built. They are taken out under the lock and shut
    // down without it. m_bInitialized is still false, so Initialize can be called again.
    if (result != VEMO_OK) {
        Components failed = TakeComponentsLocked();
        lock.Unlock();
        ShutdownComponents(failed);
        return result;
    }
    if (m_ClientParams.resume) {
        ClearStopped();
    }
    m_bInitialized = true;
    StartThreads();
    TraceConfiguration();
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::InitComponentsLocked() {
    // The encoders come first because InitializeEncoderLocked sets m_OutputFormat, which the
    // converter step reads. After a failure the later steps are skipped, so the text in failed
    // names the step that went wrong. Whatever was built stays in m_Components for the caller to
    // take out.
    VEMO_RESULT result = InitializeEncoderLocked(true);
    const wchar_t* failed = L"InitializeEncoder(true) failed";
    if (result == VEMO_OK && m_bSeparateEye) {
        result = InitializeEncoderLocked(false);
        failed = L"InitializeEncoder(false) failed";
    }
    if (result == VEMO_OK) {
        result = InitializeConverterLocked();
        failed = L"InitializeConverter() failed";
    }
    if (result == VEMO_OK) {
        result = InitializeCompositorKernelLocked();
        failed = L"InitializeCompositorKernel() failed";
    }
    if (result != VEMO_OK) {
        std::wstring line;
        vemo::FormatResult(line, result);
        line += failed;
        vemo::Trace(VEMO_WFILE, __LINE__, vemo::VEMO_TRACE_ERROR, kScope, 0, line.c_str());
        VEMO_TRACE_E(kScope, L"InitComponents() failed");
        return result;
    }
    // The codec header goes out through the send thread ahead of every frame
    // that uses it.
    m_pExtradata = m_Components.left->GetExtraData();
    // The clock value serves as the header's id. PollForEncoder puts the same id on the frames, so
    // a receiver can tell which header a frame belongs to. The left engine supplies the header for
    // both eyes.
    m_ExtradataId = m_Clock();
    if (m_pExtradata) {
        SetInt64(m_pExtradata, L"NerinExtraDataID", m_ExtradataId);
    }
    PostExtraData();
    // The poller reads these fields without a lock. That works because they are written while its
    // thread is not running: Initialize starts it afterwards, and Reinitialize stops it before
    // coming here. The raw pointers stay valid because ShutdownComponents ends the poller before
    // it releases the engines.
    m_pPollLeft = m_Components.left.get();
    m_pPollRight = m_Components.right.get();
    m_bPollSeparateEye = m_bSeparateEye;
    // The counters have to restart together. The poller compares the right eye's count with the
    // left one, and the queue depth is submitted minus received, so one stale count would distort
    // both.
    for (EyeCounters& eye : m_Eye) {
        eye.submitted = 0;
        eye.received = 0;
        eye.pieces = 0;
        eye.intervalSum = 0;
    }
    m_FramesSubmitted = 0;
    m_FramesReceived = 0;
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::InitializeEncoderLocked(bool left) {
    int32_t codec = m_Codec;
    if (codec < 1 || codec > 3) {
        // No codec asked for: the first the encoders offer, else AVC.
        codec = m_ProbedCodecs.empty() ? 1 : m_ProbedCodecs.front();
    }
    std::shared_ptr<VideoEncoderEngine> pEngine(VideoEncoderEngine::Create(codec));
    VEMO_RETURN_IF_FALSE(kScope, pEngine != nullptr, VEMO_NOT_SUPPORTED, L"No encoder engine for codec %d", codec);
    const float frameRate = ReadFloat(L"FrameRate", kFallbackFrameRate);
    WritePrivate(L"EncoderFrameRate", vemo::VemoScopedVariant(frameRate));
    VideoEncoderConfig config;
    // Ten-bit pictures need P010, everything else goes as NV12, and bitDepth below follows from
    // that choice. m_OutputFormat is kept for the converter set-up, for the stream information and
    // for error texts.
    config.inputFormat = m_OutputFormat = (m_bHDR || m_b10BitSRGB) ? vemo::VEMO_SURFACE_P010 : vemo::VEMO_SURFACE_NV12;
    config.width = static_cast<int32_t>(m_Sizes.encoderWidth);
    config.height = static_cast<int32_t>(m_Sizes.encoderHeight);
    config.bitrate = PerEncoderBitrate();
    config.frameRate = frameRate;
    config.idrPeriod = ReadInt64(L"IDRPeriod", 0);
    config.bitDepth = config.inputFormat == vemo::VEMO_SURFACE_P010 ? 10 : 8;
    config.hdr = m_bHDR;
    // The engine is stored after Init has succeeded, so m_Components holds no half-built encoder.
    // On failure the shared pointer drops it here.
    VEMO_RESULT result = pEngine->Init(m_ComponentFactory, m_pContext, ReadInt64(L"VideoEncoderType", 0), config);
    if (result != VEMO_OK) {
        return result;
    }
    (left ? m_Components.left : m_Components.right) = pEngine;
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::InitializeConverterLocked() {
    // The composed picture, cut in halves for separate eyes.
    const bool nonLinear = m_bClientNonLinearScale && ReadBool(L"NonLinearScale", false);
    // With separate eyes renderWidth covers one eye, otherwise it covers the whole picture. A
    // renderWidth of 1440 with separate eyes gives a composed width of 2880, of which the
    // converter sees 1440 at a time.
    const int64_t composedWidth =
        nonLinear ? m_Sizes.encoderWidth * (m_bSeparateEye ? 2 : 1) : m_Sizes.renderWidth * (m_bSeparateEye ? 2 : 1);
    const int64_t composedHeight = nonLinear ? m_Sizes.encoderHeight : m_Sizes.renderHeight;
    const int64_t inputWidth = m_bSeparateEye ? composedWidth / 2 : composedWidth;
    if (m_OutputFormat == vemo::VEMO_SURFACE_NV12 && inputWidth == m_Sizes.encoderWidth &&
        composedHeight == m_Sizes.encoderHeight) {
        // Same size: a colour conversion only, which the compute device does
        // in bands beside the composition.
        constexpr size_t kConvertedSurfaces = 6;
        // m_Components.converter stays null on this path, and SubmitInput takes that as the sign
        // to convert with the compositor's kernel. The surfaces are a pool shared by both eyes: a
        // frame takes one of them, or two with separate eyes, until the encoder lets go.
        for (size_t i = 0; i < kConvertedSurfaces; ++i) {
            vemo::VemoInterfacePtr_T<vemo::VemoSurface> pSurface;
            VEMO_RETURN_IF_FAILED(kScope,
                                  m_pContext->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_NV12,
                                                           static_cast<int32_t>(m_Sizes.encoderWidth),
                                                           static_cast<int32_t>(m_Sizes.encoderHeight), &pSurface),
                                  L"AllocSurface(NV12) failed");
            m_Components.converted.push_back(pSurface);
        }
        return VEMO_OK;
    }
    VEMO_RETURN_IF_FAILED(kScope, m_ComponentFactory.CreateComponent(m_pContext, VEMO_VIDEO_CONVERTER,
                                                                     &m_Components.converter),
                          L"CreateComponent(VemoVideoConverter) failed");
    vemo::VemoComponent* p = m_Components.converter;
    SetInt64(p, VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT, m_OutputFormat);
    const vemo::VemoScopedVariant outputSize(vemo::VemoSize{static_cast<int32_t>(m_Sizes.encoderWidth),
                                                            static_cast<int32_t>(m_Sizes.encoderHeight)});
    p->SetProperty(VEMO_VIDEO_CONVERTER_OUTPUT_SIZE, outputSize);
    // The encoders read host memory (the Direct3D 11 stand-in's textures are host memory too).
    SetInt64(p, VEMO_VIDEO_CONVERTER_OUTPUT_MEMORY_TYPE, vemo::VEMO_MEMORY_HOST);
    SetInt64(p, VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PROFILE,
             m_bHDR ? vemo::VEMO_COLOR_PROFILE_2020 : vemo::VEMO_COLOR_PROFILE_709);
    // The input size is that of one submission. With separate eyes SubmitInput feeds the converter
    // twice per frame, moving the crop from the left half to the right.
    return p->Init(m_InputFormat, static_cast<int32_t>(inputWidth), static_cast<int32_t>(composedHeight));
}

VEMO_RESULT VideoPipeline::ConvertWithKernelLocked(vemo::VemoSurface* pInput,
                                                   vemo::VemoInterfacePtr_T<vemo::VemoSurface>& out) {
    for (auto& pSurface : m_Components.converted) {
        // The count can be read from what Release returns, so a reference is added just to be
        // taken away. A remaining 1 means that the pool alone holds the surface. An encoder that
        // still reads it makes the count higher, and writing then would spoil a picture being
        // encoded.
        pSurface->Acquire();
        if (pSurface->Release() != 1) {
            continue;  // still with an encoder
        }
        VEMO_RESULT result = m_Components.compositor->ConvertToNv12(pInput, pSurface);
        if (result != VEMO_OK) {
            return result;
        }
        pInput->AddTo(pSurface, true, false);  // the frame's tags go with it, as through the converter
        pSurface->SetPts(pInput->GetPts());
        pSurface->SetDuration(pInput->GetDuration());
        out = pSurface;
        return VEMO_OK;
    }
    VEMO_TRACE_W(kScope, L"No free converted surface: the encoders hold them all");
    // SubmitInput passes this result on and drops the frame. There is no retry here, unlike the
    // encoder's own VEMO_INPUT_FULL in SubmitToEncoder.
    return VEMO_INPUT_FULL;
}

VEMO_RESULT VideoPipeline::InitializeCompositorKernelLocked() {
    VEMO_RETURN_IF_FALSE(kScope, m_pContext, VEMO_NOT_INITIALIZED, L"No framework context");
    auto pCompositor = std::make_unique<LayerCompositor>();
    VEMO_RETURN_IF_FAILED(kScope, pCompositor->Init(m_ComponentFactory, m_pContext, m_MemoryType),
                          L"Compositor kernel set-up failed");
    // The same size rule stands in InitializeConverterLocked and in SubmitInput. The three have to
    // change together: if the composed picture differed from the size SubmitInput expects, each
    // frame would look like a size change and rebuild the pipeline.
    const bool nonLinear = m_bClientNonLinearScale && ReadBool(L"NonLinearScale", false);
    const int64_t width =
        nonLinear ? m_Sizes.encoderWidth * (m_bSeparateEye ? 2 : 1) : m_Sizes.renderWidth * (m_bSeparateEye ? 2 : 1);
    const int64_t height = nonLinear ? m_Sizes.encoderHeight : m_Sizes.renderHeight;
    for (auto& pSurface : m_Components.composed) {
        VEMO_RETURN_IF_FAILED(kScope,
                              m_pContext->AllocSurface(m_MemoryType, m_InputFormat, static_cast<int32_t>(width),
                                                       static_cast<int32_t>(height), &pSurface),
                              L"AllocSurface(%lldx%lld) failed", static_cast<long long>(width),
                              static_cast<long long>(height));
    }
    // Stored after both composed pictures exist, so the null test on the compositor in Compose
    // vouches for the pictures too.
    m_Components.compositor = std::move(pCompositor);
    return VEMO_OK;
}

VideoPipeline::Components VideoPipeline::TakeComponentsLocked() {
    // A moved-from object may keep some of its values, so a fresh one is assigned. The taken
    // components can then be shut down without the lock, while frame functions that look at
    // m_Components find it empty.
    Components taken = std::move(m_Components);
    m_Components = Components{};
    return taken;
}

void VideoPipeline::ShutdownComponents(Components& components) {
    // No lock is held here: the threads may be inside a callback that calls
    // back into the pipeline.
    m_SendThread.RequestStop();
    m_SendThread.WaitForStop();
    m_SendQueue.Clear();
    VEMO_TRACE_I(kScope, L"Waiting for the poller thread to stop...");
    // The poller calls into the engines through raw pointers, so it has to end before they are
    // terminated below. The callers keep m_SetupLock while they wait for the two threads, so code
    // on those threads must not wait for that lock.
    m_OutputPoller.RequestStop();
    m_OutputPoller.WaitForStop();
    // The poller's side is the set-up's again (under the set-up lock).
    m_pPollLeft = nullptr;
    m_pPollRight = nullptr;
    m_pExtradata.Reset();
    // Each part is tested because a failed set-up leaves some of them empty. The composed and
    // converted surfaces are not touched here; the caller's Components object lets go of them when
    // it is destroyed.
    if (components.converter) {
        VEMO_TRACE_I(kScope, L"Shutting down converter...");
        components.converter->Terminate();
        components.converter.Reset();
    }
    if (components.left) {
        VEMO_TRACE_I(kScope, L"Shutting down left encoder...");
        components.left->Terminate();
        components.left.reset();
    }
    if (components.right) {
        VEMO_TRACE_I(kScope, L"Shutting down right encoder...");
        components.right->Terminate();
        components.right.reset();
    }
    if (components.compositor) {
        components.compositor->Terminate();
        components.compositor.reset();
    }
}

void VideoPipeline::StartThreads() {
    m_OutputPoller.Start();
    m_SendThread.Start();
}

void VideoPipeline::TraceConfiguration() {
    std::wstring text = L"\r\nCodec: ";
    // The engine is asked first because m_Codec may still be 0 after an automatic choice. The
    // bitrate traced below is the share of one encoder, not the overall figure.
    text += CodecTitle(m_Components.left ? m_Components.left->GetCodec() : m_Codec);
    text += L" \r\n";
    text += vemo::FormatWide(L"Render Resolution: %lldx%lld\r\n", static_cast<long long>(m_Sizes.renderWidth),
                             static_cast<long long>(m_Sizes.renderHeight));
    text += vemo::FormatWide(L"Encode Resolution: %lldx%lld@%ffps\r\n", static_cast<long long>(m_Sizes.encoderWidth),
                             static_cast<long long>(m_Sizes.encoderHeight),
                             static_cast<double>(ReadFloat(L"FrameRate", kFallbackFrameRate)));
    text += std::wstring(L"EFC: ") + (m_Components.converter ? L"false" : L"true") + L"\r\n";
    text += L"Format: " + FormatName(m_InputFormat) + L"\r\n";
    text += vemo::FormatWide(L"Bitrate: %lld bps\r\n", static_cast<long long>(PerEncoderBitrate()));
    text += std::wstring(L"Stereo: ") + YesNo(m_bStereo) + L"\r\n";
    text += std::wstring(L"SeparateEyeProcessing: ") + YesNo(m_bSeparateEye) + L"\r\n";
    text += std::wstring(L"Non Linear Scale Supported : ") + YesNo(m_bClientNonLinearScale) + L"\r\n";
    VEMO_TRACE_I(kScope, L"Initialize(): %s", text.c_str());
}

void VideoPipeline::PostExtraData() {
    SendItem item;
    item.kind = SendItem::ExtraData;
    item.buffer = m_pExtradata;
    item.codec = m_Components.left ? m_Components.left->GetCodec() : m_Codec;
    // Describes the picture for both eyes together. With separate eyes and an encoderWidth of
    // 1440, the width and the viewport are 2880, although each encoded picture is 1440 wide.
    item.info.width = static_cast<int32_t>(m_Sizes.encoderWidth * (m_bSeparateEye ? 2 : 1));
    item.info.height = static_cast<int32_t>(m_Sizes.encoderHeight);
    item.info.viewport[2] = item.info.width;
    item.info.viewport[3] = item.info.height;
    item.info.nonLinearScaling = m_bClientNonLinearScale && ReadBool(L"NonLinearScale", false);
    item.info.bitDepth = m_OutputFormat == vemo::VEMO_SURFACE_P010 ? 10 : 8;
    // Kept for PollForEncoder, which sends the same information again when an encoder starts a new
    // header in mid-stream.
    m_StreamInfo = item.info;
    Post(item);
}

void VideoPipeline::Post(SendItem item) {
    // A frame rate message does not wait for room, because OnPropertyChanged posts it while the
    // property lock is held. Headers and frames may wait up to kSendQueueWaitMs. An item that
    // finds no room is dropped with a warning.
    const uint32_t wait = item.kind == SendItem::Frame || item.kind == SendItem::ExtraData ? kSendQueueWaitMs : 0;
    if (!m_SendQueue.Add(0, item, 0, wait)) {
        VEMO_TRACE_W(kScope, L"m_SendQueue is full. Frame dropped");
    }
}

VEMO_RESULT VideoPipeline::Terminate() {
    // Declared outside the block so that the remaining surfaces are released after both locks have
    // been given up.
    Components taken;
    {
        vemo::VemoLock setup(m_SetupLock);
        vemo::VemoLock lock(m_Lock);
        // Terminate may be called at any time, and the destructor calls it in every case. Without
        // a running session the rest finds empty components and the flag merely suppresses the
        // trace line.
        const bool wasInitialized = m_bInitialized.exchange(false);
        TrackableDeviceBase::Terminate();
        if (wasInitialized) {
            VEMO_TRACE_I(kScope, L"Terminate()...");
        }
        taken = TakeComponentsLocked();
        m_Layers.clear();
        m_pHeldSurface.Reset();
        m_pLeftSurface.Reset();
        m_pRightSurface.Reset();
        m_ColorPrimaries = 0;
        m_TransferChar = 0;
        m_bStreamingEnabled = false;
        {
            std::lock_guard<std::mutex> pending(m_PendingLock);
            m_bReinitRequested = false;
        }
        lock.Unlock();
        ShutdownComponents(taken);
    }
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::ReleaseResources() {
    vemo::VemoLock lock(m_Lock);
    if (m_Components.converter) {
        m_Components.converter->Flush();
    }
    for (const auto& pEngine : {m_Components.left, m_Components.right}) {
        if (pEngine && pEngine->GetComponent() != nullptr) {
            pEngine->GetComponent()->Flush();
        }
    }
    // Noted for SkipFrame, which marks the next accepted frame as a break in the time stamps,
    // since the flush has emptied the converter and the encoders.
    m_bResourcesReleased = true;
    return VEMO_OK;
}

// ---- composition

VEMO_RESULT VideoPipeline::SubmitLayer(const nerin::NerinLayer* pLayer) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pLayer);
    // The record carries its own size. A longer one is accepted and its extra bytes are ignored; a
    // shorter one would make the reads below run past its end.
    VEMO_RETURN_IF_FALSE(kScope, pLayer->size >= sizeof(nerin::NerinLayer), VEMO_INVALID_ARG,
                         L"Layer record of %llu bytes", static_cast<unsigned long long>(pLayer->size));
    vemo::VemoLock lock(m_Lock);
    if (!IsRunningLocked()) {
        return VEMO_OK;
    }
    VEMO_RETURN_IF_FALSE(kScope, m_Layers.size() < kMaxLayers, VEMO_OUT_OF_RANGE, L"More than %d layers in a frame",
                         static_cast<int32_t>(kMaxLayers));
    LayerCompositor::Layer layer;
    for (int32_t eye = 0; eye < nerin::NERIN_EYE_COUNT; ++eye) {
        layer.eye[eye] = pLayer->pEyeSurface[eye];
        const float* in = pLayer->eyeBounds[eye];
        float* out = layer.bounds[eye];
        for (int k = 0; k < 4; ++k) {
            // Values that are not finite fall back to the full picture: 0 for the first two bounds
            // and 1 for the last two. The test is needed because clamp lets NaN through. As an
            // example, NaN, -0.2, 1.5 and infinity become 0, 0, 1 and 1.
            out[k] = std::isfinite(in[k]) ? std::clamp(in[k], 0.0f, 1.0f) : (k < 2 ? 0.0f : 1.0f);
        }
    }
    // One pose stands for the whole frame, and it is taken from the first layer. Poses of later
    // layers are not kept.
    if (m_Layers.empty()) {
        m_LayerPose = pLayer->pose;
    }
    m_Layers.push_back(std::move(layer));
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::Compose() {
    vemo::VemoLock lock(m_Lock);
    if (m_Layers.empty()) {
        return VEMO_OK;
    }
    std::vector<LayerCompositor::Layer> layers;
    // The list is emptied before anything can fail. A frame that is not composed thus leaves no
    // layers behind to appear in the next one or to use up its kMaxLayers.
    layers.swap(m_Layers);
    if (!IsRunningLocked() || !m_Components.compositor) {
        return VEMO_OK;
    }
    vemo::VemoSurface* pOutput = m_Components.composed[m_NextComposed];
    // Two pictures in turn: the one of the previous frame may still be held
    // until that frame has gone to the encoder.
    m_NextComposed = (m_NextComposed + 1) % 2;
    LayerCompositor::Params params;
    params.stereo = m_bStereo;
    params.nonLinearScale = m_bClientNonLinearScale && ReadBool(L"NonLinearScale", false);
    // The compositor wants the width of one eye. A combined stereo renderWidth of 2880 gives 1440;
    // with separate eyes or in mono renderWidth already covers a single eye.
    params.renderEyeWidth = m_bStereo && !m_bSeparateEye ? m_Sizes.renderWidth / 2 : m_Sizes.renderWidth;
    params.renderEyeHeight = m_Sizes.renderHeight;
    m_RenderPTS = m_Clock();
    VEMO_RETURN_IF_FAILED(kScope, m_Components.compositor->Compose(layers, pOutput, params), L"Compose failed");
    // The time stamp of the host's left eye texture is carried over. If that texture is missing or
    // has none, the moment at which composing began takes its place.
    int64_t pts = layers.front().eye[0] ? layers.front().eye[0]->GetPts() : 0;
    pOutput->SetPts(pts != 0 ? pts : m_RenderPTS);

    // The host's texture says whether the frame is sRGB; the composed picture is ours.
    m_FrameTextureFormat = layers.front().eye[0] ? m_TextureFormat(layers.front().eye[0]) : 0;
    nerin::NerinFrame frame;
    frame.pSurface = pOutput;
    // A frame id of 0 means that the host named no pose. The query then keeps its default values,
    // and SubmitInput uses the latest pose if the query finds none.
    if (m_LayerPose.frameId != 0) {
        frame.poseQuery.mask = nerin::NERIN_QUERY_FRAME_ID;
        frame.poseQuery.frameId = m_LayerPose.frameId;
    }
    // SkipFrame is the step that keeps the picture for SubmitInput. It takes m_Lock while this
    // function still holds it, so m_Lock has to allow nested locking.
    return SkipFrame(&frame);
}

// ---- frame road

void VideoPipeline::ReleaseFrameLocked() {
    m_pHeldSurface.Reset();
    m_pLeftSurface.Reset();
    m_pRightSurface.Reset();
}

VEMO_RESULT VideoPipeline::SkipFrame(const nerin::NerinFrame* pFrame) {
    vemo::VemoLock lock(m_Lock);
    if (!IsRunningLocked()) {
        VEMO_TRACE_I(kScope, L"Skipping submitted frame");
        m_pHeldSurface.Reset();
        return VEMO_OK;
    }
    // A null frame or surface changes nothing, so a picture held from before stays in place. A
    // valid one replaces it, even if it has not been encoded yet.
    if (pFrame == nullptr || pFrame->pSurface == nullptr) {
        return VEMO_OK;
    }
    SetInt64(pFrame->pSurface, L"PresentPTS", m_Clock());
    m_pHeldSurface = pFrame->pSurface;
    m_PoseQuery = pFrame->poseQuery;
    m_PoseQueryValue = pFrame->timeOffset;
    // True on the first frame after ReleaseResources and false on the ones after it, as the flag
    // is cleared right below.
    vemo::SetProperty(pFrame->pSurface, L"NerinPTSDiscontinuity", m_bResourcesReleased);
    m_bResourcesReleased = false;
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::SubmitInput() {
    {
        vemo::VemoLock lock(m_Lock);
        // Pictures left from an earlier frame go first. If this call ends early, SubmitToEncoder
        // finds no left picture and encodes nothing, instead of sending an old one again.
        m_pLeftSurface.Reset();
        m_pRightSurface.Reset();
        if (IsRunningLocked() && !m_Components.left) {
            // A re-initialization failed: each frame tries again.
            m_pHeldSurface.Reset();
            // Reinitialize takes m_SetupLock before m_Lock and later waits for the threads with
            // m_Lock released. Calling it with m_Lock still held here would break both rules.
            lock.Unlock();
            return Reinitialize();
        }
        if (!m_pHeldSurface || !IsRunningLocked()) {
            return VEMO_OK;
        }
        vemo::VemoSurface* pSurface = m_pHeldSurface;
        const int64_t start = m_Clock();
        nerin::NerinTrackedPose used;
        // The pose the host named may be unknown, for example when no frame id came with the
        // layer. The newest pose is then used, so the frame still carries pose data.
        if (FindPose(m_PoseQuery, &used) != VEMO_OK) {
            CopyLatestPose(&used);
        }
        if (m_LastQueryTimestamp != 0 && m_LastQueryTimestamp > used.sensorTime) {
            VEMO_TRACE_I(kScope, L"SubmitInput() broken input pts order new=%lld, last=%lld",
                         static_cast<long long>(used.sensorTime), static_cast<long long>(m_LastSensorTimestamp));
        }
        m_LastQueryTimestamp = used.sensorTime;
        m_LastSensorTimestamp = used.sensorTime;
        // The values travel as properties of the surface. On the kernel path AddTo copies them to
        // the converted picture in ConvertWithKernelLocked.
        SetInt64(pSurface, L"SensorPTS", used.sensorTime);
        SetInt64(pSurface, L"GaleFrameIDX", static_cast<int64_t>(used.pose.frameId));
        SetInt64(pSurface, L"BaseGaleFrameIDX", static_cast<int64_t>(used.baseFrameId));
        SetInt64(pSurface, L"PoseUsed", used.poseId);
        SetInt64(pSurface, L"inTimestamp", used.inTimestamp);
        SetInt64(pSurface, L"RenderPTS", m_RenderPTS);

        vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
        VEMO_RETURN_IF_FALSE(kScope, pPlane != nullptr, VEMO_INVALID_ARG, L"Input surface without a plane");
        const int32_t width = pPlane->GetWidth();
        const int32_t height = pPlane->GetHeight();
        // The plane's offset is the origin for the crops below. The full crop is set again from
        // these four values before the surface is left, so the halves cut for separate eyes do not
        // stay on it.
        const int32_t x = pPlane->GetOffsetX();
        const int32_t y = pPlane->GetOffsetY();
        pSurface->Convert(m_MemoryType);

        bool textureFormatChanged = false;
        if ((m_MemoryType == vemo::VEMO_MEMORY_DX11 || m_MemoryType == vemo::VEMO_MEMORY_DX12) && m_TextureFormat) {
            const uint32_t textureFormat = m_FrameTextureFormat != 0 ? m_FrameTextureFormat : m_TextureFormat(pSurface);
            m_FrameTextureFormat = 0;
            // Without an earlier format, an sRGB format alone counts as a change; afterwards any
            // different format does. A first frame of format 29 triggers a rebuild, and a second
            // one does not, because 29 is remembered by then.
            if (m_LastTextureFormat != 0) {
                textureFormatChanged = textureFormat != m_LastTextureFormat;
            } else {
                textureFormatChanged = std::find(std::begin(kSrgbTextureFormats), std::end(kSrgbTextureFormats),
                                                 textureFormat) != std::end(kSrgbTextureFormats);
            }
            m_LastTextureFormat = textureFormat;
        }
        const vemo::VEMO_SURFACE_FORMAT format = pSurface->GetFormat();
        int64_t primaries = 0;
        int64_t transfer = 0;
        vemo::GetProperty(pSurface, VEMO_SURFACE_COLOR_PRIMARIES, &primaries);
        vemo::GetProperty(pSurface, VEMO_SURFACE_COLOR_TRANSFER_CHAR, &transfer);

        const bool nonLinear = m_bClientNonLinearScale && ReadBool(L"NonLinearScale", false);
        // The size the components were built for. Width and height are compared with it, so this
        // has to follow the rule used in InitializeCompositorKernelLocked.
        const int64_t setWidth = nonLinear ? m_Sizes.encoderWidth * (m_bSeparateEye ? 2 : 1)
                                           : m_Sizes.renderWidth * (m_bSeparateEye ? 2 : 1);
        const int64_t setHeight = nonLinear ? m_Sizes.encoderHeight : m_Sizes.renderHeight;
        const bool sizeChanged = width != setWidth || height != setHeight;
        const bool formatChanged = format != m_InputFormat;
        // 0 means that the surface does not state the value, and such a frame must not reset the
        // colours of the stream. After Initialize the stored pair is 0 and 0, so the first frame
        // that states both values rebuilds the pipeline once; later frames with the same pair
        // pass.
        const bool colourChanged =
            primaries != 0 && transfer != 0 && (primaries != m_ColorPrimaries || transfer != m_TransferChar);
        bool requested = false;
        {
            std::lock_guard<std::mutex> pending(m_PendingLock);
            requested = m_bReinitRequested;
        }
        if (textureFormatChanged || sizeChanged || formatChanged || requested || colourChanged) {
            VEMO_TRACE_I(kScope,
                         L"Reinitializing pipeline because: Format change: %s, size change: %s, HDR info change: %s, "
                         L"Unsupported EFC format: %s",
                         YesNoUpper(formatChanged), YesNoUpper(sizeChanged), YesNoUpper(colourChanged),
                         YesNoUpper(textureFormatChanged));
            VEMO_TRACE_I(kScope, L"Format: input %s, surface %s", FormatName(m_InputFormat).c_str(),
                         FormatName(format).c_str());
            VEMO_TRACE_I(kScope, L"Size: input %dx%d, surface %dx%d", static_cast<int32_t>(setWidth),
                         static_cast<int32_t>(setHeight), width, height);
            // The new values are stored before the rebuild. Reinitialize sizes the components for
            // m_InputFormat, and without the stored colours the next frame would be taken for a
            // change again.
            m_InputFormat = format;
            m_ColorPrimaries = primaries;
            m_TransferChar = transfer;
        } else {
            // The size test has passed, so with separate eyes width is twice the width of one eye
            // and the halves lose no column. A width of 2880 gives columns 0 to 1439 for the left
            // eye and 1440 to 2879 for the right.
            const int32_t halfWidth = width / 2;
            pSurface->SetCrop(x, y, m_bSeparateEye ? halfWidth : width, height);
            if (m_Components.converter) {
                vemo::VemoComponent* pConverter = m_Components.converter;
                vemo::VemoInterfacePtr hdr;
                vemo::GetProperty(pSurface, VEMO_SURFACE_HDR_METADATA, &hdr);
                const vemo::VemoScopedVariant hdrValue(hdr.GetPtr());
                pConverter->SetProperty(VEMO_VIDEO_CONVERTER_OUTPUT_HDR_METADATA, hdrValue);
                if (ReadBool(L"EnableTraceHDR", false)) {
                    vemo::SetProperty(pSurface, VEMO_VIDEO_CONVERTER_TRACE_HDR_INFO, true);
                }
                // Submits once and queries once, so each input has to yield its output straight
                // away. The crop set on pSurface before the call decides which eye is converted.
                // The HDR metadata is also copied to the result, where the encoder can find it.
                const auto convert = [&](vemo::VemoInterfacePtr_T<vemo::VemoSurface>& out) -> VEMO_RESULT {
                    VEMO_RESULT result = pConverter->SubmitInput(pSurface);
                    vemo::VemoInterfacePtr_T<vemo::VemoData> data;
                    if (result == VEMO_OK) {
                        result = pConverter->QueryOutput(&data);
                    }
                    if (result != VEMO_OK) {
                        VEMO_TRACE_E(kScope, L"VideoConverter::QueryOutput failed: %s",
                                     vemo::GetTrace() != nullptr ? vemo::GetTrace()->GetResultText(result) : L"");
                        return result;
                    }
                    out = vemo::VemoInterfacePtr_T<vemo::VemoSurface>::QueryFrom(data);
                    if (out && hdr) {
                        vemo::SetProperty(out.GetPtr(), VEMO_SURFACE_HDR_METADATA, hdr.GetPtr());
                    }
                    return out ? VEMO_OK : VEMO_NO_INTERFACE;
                };
                VEMO_RESULT result = convert(m_pLeftSurface);
                if (result == VEMO_OK && m_bSeparateEye) {
                    pSurface->SetCrop(x + halfWidth, y, halfWidth, height);
                    result = convert(m_pRightSurface);
                }
                // A half-converted frame is thrown away whole, so a left picture cannot go to the
                // encoder without its right one.
                if (result != VEMO_OK) {
                    pSurface->SetCrop(x, y, width, height);
                    m_pHeldSurface.Reset();
                    m_pLeftSurface.Reset();
                    m_pRightSurface.Reset();
                    return result;
                }
            } else if (!m_Components.converted.empty() && m_Components.compositor) {
                VEMO_RESULT result = ConvertWithKernelLocked(pSurface, m_pLeftSurface);
                if (result == VEMO_OK && m_bSeparateEye) {
                    pSurface->SetCrop(x + halfWidth, y, halfWidth, height);
                    result = ConvertWithKernelLocked(pSurface, m_pRightSurface);
                }
                if (result != VEMO_OK) {
                    pSurface->SetCrop(x, y, width, height);
                    m_pHeldSurface.Reset();
                    m_pLeftSurface.Reset();
                    m_pRightSurface.Reset();
                    return result;
                }
            } else {
                m_pLeftSurface = pSurface;
            }
            pSurface->SetCrop(x, y, width, height);
            // start was taken before the pose was looked up, so this figure covers that search and
            // the tagging as well as the conversion.
            const int64_t waited = m_Clock() - start;
            SetInt64(m_pLeftSurface, L"CSCWait", waited);
            if (m_pRightSurface) {
                SetInt64(m_pRightSurface, L"CSCWait", waited);
            }
            return VEMO_OK;
        }
    }
    // Reached when the frame no longer fits the components. It stands outside the block so that
    // m_Lock is already released.
    return Reinitialize();
}

VEMO_RESULT VideoPipeline::Reinitialize() {
    vemo::VemoLock setup(m_SetupLock);
    vemo::VemoLock lock(m_Lock);
    if (!m_bInitialized.load()) {
        m_pHeldSurface.Reset();
        return VEMO_OK;  // terminated meanwhile
    }
    Components old = TakeComponentsLocked();
    m_bInitialized = false;  // the frame road waits while the old components go
    lock.Unlock();
    ShutdownComponents(old);

    vemo::VemoLock again(m_Lock);
    {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        // The parked changes go into m_ClientParams, where they replace what the client asked for.
        // They therefore stay in force for later rebuilds in this session, and ComputeSizesLocked
        // picks up the size from there.
        if (m_bCodecPending) {
            m_ClientParams.codec = m_PendingCodec;
            m_bCodecPending = false;
        }
        if (m_bSizePending) {
            m_ClientParams.width = m_PendingSize.width;
            m_ClientParams.height = m_PendingSize.height;
            m_bSizePending = false;
        }
    }
    if (m_ClientParams.codec != 0) {
        m_Codec = m_ClientParams.codec;
    }
    VEMO_RESULT result = ComputeSizesLocked();
    if (result == VEMO_OK) {
        result = InitComponentsLocked();
    }
    m_pHeldSurface.Reset();  // this frame is not encoded
    if (result != VEMO_OK) {
        std::wstring line;
        vemo::FormatResult(line, result);
        line += L"InitComponents() failed";
        vemo::Trace(VEMO_WFILE, __LINE__, vemo::VEMO_TRACE_ERROR, kScope, 0, line.c_str());
        Components failed = TakeComponentsLocked();
        // Still initialized: the next frame tries again.
        m_bInitialized = true;
        again.Unlock();
        ShutdownComponents(failed);
        return result;
    }
    // Set again so that frames flow after the rebuild without another call to EnableStreaming.
    m_bStreamingEnabled = true;
    m_bInitialized = true;
    TraceConfiguration();
    StartThreads();
    {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        m_bReinitRequested = false;
    }
    return VEMO_OK;
}

void VideoPipeline::ApplyPendingRates() {
    bool frameRatePending = false;
    bool bitratePending = false;
    float frameRate = 0.0f;
    int64_t bitrate = 0;
    {
        std::lock_guard<std::mutex> pending(m_PendingLock);
        if (!m_bRatesPending) {
            return;
        }
        // The values are copied and the flags cleared in one step. Several changes between two
        // frames shrink to the last one, and a change that arrives while the encoders are being
        // updated is kept for the next frame.
        frameRatePending = m_bFrameRatePending;
        bitratePending = m_bBitratePending;
        frameRate = m_PendingFrameRate;
        bitrate = m_PendingBitrate;
        m_bRatesPending = m_bFrameRatePending = m_bBitratePending = false;
    }
    // The shared pointers keep the engines alive through the calls below, even if another thread
    // takes the components out once m_Lock is released.
    std::shared_ptr<VideoEncoderEngine> engines[2];
    {
        vemo::VemoLock lock(m_Lock);
        engines[0] = m_Components.left;
        engines[1] = m_Components.right;
    }
    // Outside the pipeline lock: an encoder may take its time over a change.
    const wchar_t* eyes[2] = {L"left", L"right"};
    for (int i = 0; i < 2; ++i) {
        if (!engines[i]) {
            continue;
        }
        if (frameRatePending) {
            // The fraction is cut off for a running encoder: 89.9 becomes 89.
            // InitializeEncoderLocked passes the rate on unchanged.
            engines[i]->SetFrameRate(static_cast<float>(static_cast<int64_t>(frameRate)));
            VEMO_TRACE_D(kScope, L"Encoder frame rate set to %5.2fms for %s eye", static_cast<double>(frameRate),
                         eyes[i]);
        }
        if (bitratePending) {
            engines[i]->SetBitrate(bitrate);
        }
    }
    if (bitratePending) {
        vemo::VemoLock lock(m_Lock);
        m_LastBitrate = bitrate;
    }
}

VEMO_RESULT VideoPipeline::SubmitToEncoder() {
    // Comes before the lock because it takes m_Lock itself and talks to the encoders without it.
    // Doing it first lets a new rate apply to the frame about to be submitted.
    ApplyPendingRates();
    vemo::VemoLock lock(m_Lock);
    if (!IsRunningLocked() || !m_pLeftSurface || !m_Components.left) {
        return VEMO_OK;
    }
    // Taken once for the frame and given to both eyes, so a key frame is marked in both streams
    // together.
    const bool keyFrame = m_KeyFrames.TakeKeyFrame();
    const int64_t now = m_Clock();
    const int64_t period = FramePacer::PeriodTicks(ReadFloat(L"FrameRate", kFallbackFrameRate));
    struct Eye {
        vemo::VemoSurface* pSurface;
        VideoEncoderEngine* pEngine;
        EyeCounters& counters;
    };
    Eye eyes[2] = {{m_pLeftSurface, m_Components.left.get(), m_Eye[0]},
                   {m_pRightSurface, m_Components.right.get(), m_Eye[1]}};
    bool dropped = false;
    for (Eye& eye : eyes) {
        if (eye.pSurface == nullptr || eye.pEngine == nullptr) {
            continue;
        }
        SetInt64(eye.pSurface, L"EncoderPTS", now);
        eye.pEngine->SetPictureType(eye.pSurface, keyFrame);
        vemo::VemoComponent* pComponent = eye.pEngine->GetComponent();
        VEMO_RESULT result = VEMO_FAIL;
        // Bounded: this runs on the host's present thread; an encoder that
        // stays full for a whole frame period loses this frame.
        const int64_t giveUp = m_Clock() + period;
        // The deadline is set anew for each eye, at about 11.1 ms for 90 frames per second, so two
        // full encoders can take two periods. The time is tested after the attempt, so at least
        // one attempt is made even if the clock has already passed the limit.
        for (;;) {
            if (!m_ClearOnSubmitProperty.empty()) {
                vemo::SetProperty(eye.pSurface, m_ClearOnSubmitProperty.c_str(), false);
            }
            result = pComponent != nullptr ? pComponent->SubmitInput(eye.pSurface) : VEMO_NOT_INITIALIZED;
            if (result != VEMO_INPUT_FULL || m_Clock() >= giveUp) {
                break;
            }
            m_InputFullWait();
        }
        if (result == VEMO_INPUT_FULL) {
            VEMO_TRACE_W(kScope, L"Encoder input stayed full for a frame period, frame dropped");
            ++m_FramesDropped;
            dropped = true;
            if (eye.pEngine == m_Components.left.get()) {
                break;  // a frame goes whole or not at all: the right eye follows the left
            }
            continue;
        }
        // Any other error ends the call at once, and a right picture that was still to come is not
        // submitted. The pictures stay in the members until the next SubmitInput drops them.
        if (result != VEMO_OK) {
            std::wstring line;
            vemo::FormatResult(line, result);
            line += eye.pEngine == m_Components.left.get()
                        ? vemo::FormatWide(L"Failed to submit input to encoder, surface format: %s, encoder is "
                                           L"initiailzied for %s",
                                           FormatName(eye.pSurface->GetFormat()).c_str(),
                                           FormatName(m_OutputFormat).c_str())
                        : std::wstring(L"Failed to submit input to encoder");
            vemo::Trace(VEMO_WFILE, __LINE__, vemo::VEMO_TRACE_ERROR, kScope, 0, line.c_str());
            return result;
        }
        ++eye.counters.submitted;
        // Wakes the poller at once instead of letting it sit out its timed wait.
        m_SubmittedEvent.SetEvent();
    }
    if (dropped && keyFrame) {
        m_KeyFrames.Force();  // the key frame asked for did not go in
    }
    m_pLeftSurface.Reset();
    m_pRightSurface.Reset();
    ++m_FramesSubmitted;
    m_pHeldSurface.Reset();
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::WaitForNextFrame() {
    // Waits without m_Lock, so the other threads can use the pipeline meanwhile. The rate is read
    // on each call, so a change affects the next wait.
    m_Pacer.WaitForNextFrame(ReadFloat(L"FrameRate", kFallbackFrameRate));
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::GetFrameTiming(int64_t* pPhase, int64_t* pFrameIndex) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pPhase);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pFrameIndex);
    m_Pacer.GetFrameTiming(ReadFloat(L"FrameRate", kFallbackFrameRate), pPhase, pFrameIndex);
    return VEMO_OK;
}

VEMO_RESULT VideoPipeline::SubmitCursor(vemo::VemoSurface* pCursor) {
    if (!m_bInitialized.load()) {
        return VEMO_OK;
    }
    // The callbacks run on the caller's thread and do not pass through the send queue, so a cursor
    // may arrive ahead of frames still waiting there.
    std::vector<nerin::NerinVideoCallback*> callbacks;
    GetCallbacks(callbacks);
    for (nerin::NerinVideoCallback* pCallback : callbacks) {
        pCallback->OnCursor(pCursor);
    }
    return VEMO_OK;
}

// ---- output poller and send thread

void VideoPipeline::OutputPoller::Run() {
    VideoPipeline& p = m_Owner;
    while (!StopRequested()) {
        bool took = false;
        bool complete = false;
        // The mode doubles as the frame type told to the callbacks: 0 is the left eye, 1 the right
        // and 2 a single picture for both.
        if (p.m_pPollLeft != nullptr) {
            took = p.PollForEncoder(p.m_pPollLeft, p.m_bPollSeparateEye ? 0 : 2, complete) || took;
        }
        // A right picture is taken only behind its left one, so each frame
        // goes out left first; nothing waits for a picture that never went in.
        if (p.m_bPollSeparateEye && p.m_pPollRight != nullptr &&
            p.m_Eye[1].received.load() < p.m_Eye[0].received.load()) {
            // The poll stands in front of the || so that it runs even when the left eye has just
            // delivered. With 5 left and 4 right pictures received the right encoder is asked; at
            // 5 and 5 it is left alone.
            took = p.PollForEncoder(p.m_pPollRight, 1, complete) || took;
        }
        // The event tells of an input, not of a finished output. The wait therefore needs its
        // timeout, or a picture finished later would lie in the encoder until the next submission.
        if (!took) {
            p.m_SubmittedEvent.LockTimeout(1);
        }
    }
}

bool VideoPipeline::PollForEncoder(VideoEncoderEngine* pEngine, int32_t eyeMode, bool& frameComplete) {
    // Mode 2, one picture for both eyes, shares the counters of the left eye. The return value
    // means "something was taken": the poller then asks again at once instead of waiting.
    EyeCounters& eye = m_Eye[eyeMode == 1 ? 1 : 0];
    vemo::VemoComponent* pComponent = pEngine->GetComponent();
    vemo::VemoInterfacePtr_T<vemo::VemoData> data;
    const VEMO_RESULT result = pComponent != nullptr ? pComponent->QueryOutput(&data) : VEMO_NOT_INITIALIZED;
    if (result == VEMO_FORMAT_CHANGED) {
        // New parameter sets (a rate change restarted the stream): the new
        // header goes out ahead of the frames that use it.
        if (auto pHeader = pEngine->GetExtraData()) {
            m_pExtradata = pHeader;
            m_ExtradataId = m_Clock();
            SetInt64(m_pExtradata, L"NerinExtraDataID", m_ExtradataId);
            SendItem header;
            header.kind = SendItem::ExtraData;
            header.buffer = m_pExtradata;
            header.codec = pEngine->GetCodec();
            header.info = m_StreamInfo;
            Post(header);
        }
        // No picture came out, but true makes the poller return without a pause for the first one
        // behind the new header.
        return true;
    }
    if (result != VEMO_OK || !data) {
        return false;  // one buffer per frame: nothing arrives in pieces
    }
    auto buffer = vemo::VemoInterfacePtr_T<vemo::VemoBuffer>::QueryFrom(data);
    if (!buffer) {
        return true;
    }
    // The starting values hold if the engine leaves them alone: no key frame, and a buffer that is
    // a complete picture.
    bool keyFrame = false;
    bool complete = true;
    pEngine->GetOutputInfo(buffer, &keyFrame, &complete);
    SetInt64(buffer, L"VideoOutputFrameType", eyeMode);
    if (m_pExtradata) {
        SetInt64(buffer, L"NerinExtraDataID", m_ExtradataId);
    } else {
        VEMO_TRACE_D(kScope, L"VideoPipeline::PollForEncoder(): m_pExtradata == nullptr");
    }
    SendItem item;
    item.kind = SendItem::Frame;
    item.frameType = static_cast<uint32_t>(eyeMode);
    item.buffer = buffer;
    // Adds to the queue directly instead of calling Post, because a lost frame has to be counted
    // and answered with a key frame. The wait is bounded, so slow callbacks end in dropped frames
    // and not in a blocked poller.
    if (!m_SendQueue.Add(0, item, 0, kSendQueueWaitMs)) {
        VEMO_TRACE_W(kScope, L"m_SendQueue is full. Frame dropped");
        ++m_FramesDropped;
        // The frames after it refer to it: the stream recovers at a key frame.
        m_KeyFrames.Force();
    }
    const int64_t now = m_Clock();
    if (eye.pieces > 0) {
        eye.intervalSum += now - eye.lastPieceTime;
    }
    eye.lastPieceTime = now;
    ++eye.pieces;
    if (complete) {
        frameComplete = true;
        // With separate eyes the frame counts as received when the right picture, which comes
        // last, is there; otherwise the single picture is enough. With 12 frames submitted and 10
        // received the queue depth becomes 2.
        if (!m_bPollSeparateEye || eyeMode == 1) {
            const int64_t received = ++m_FramesReceived;
            WritePrivate(L"VideoEncQueueDepth", vemo::VemoScopedVariant(m_FramesSubmitted.load() - received));
            m_LastFrameTime = now;
        }
        // Raised after the picture has been offered to the send queue. For the left eye this count
        // is what lets the poller ask for the matching right picture, which keeps the order in the
        // queue.
        ++eye.received;
        eye.pieces = 0;
        eye.intervalSum = 0;
    }
    return true;
}

bool VideoPipeline::SendThread::Process(uint32_t& id, SendItem& item, int& out) {
    (void)id;
    (void)out;
    m_Owner.DeliverItem(item);
    return false;
}

void VideoPipeline::DeliverItem(SendItem& item) {
    // The list is fetched for each item. The callbacks run on the send thread with no pipeline
    // lock taken here, so they may call functions that need m_Lock. A slow callback holds up all
    // items behind it.
    std::vector<nerin::NerinVideoCallback*> callbacks;
    GetCallbacks(callbacks);
    switch (item.kind) {
        case SendItem::Frame: {
            const int64_t start = m_Clock();
            for (nerin::NerinVideoCallback* pCallback : callbacks) {
                pCallback->OnVideoFrame(item.frameType, item.buffer);
            }
            const int64_t took = m_Clock() - start;
            // The time covers all callbacks together. Ticks are 100 ns, so 1250000 ticks are over
            // the limit and are traced as 125.00 ms.
            if (took > kSlowCallbackTicks) {
                VEMO_TRACE_W(kScope, L"calling OnVideoFrame() took %5.2f ms buffer size=%d",
                             static_cast<double>(took) / 10000.0,
                             item.buffer ? static_cast<int32_t>(item.buffer->GetSize()) : 0);
            }
            break;
        }
        case SendItem::ExtraData: {
            // An engine without a header still leads to a call: the callbacks get a null pointer
            // and size 0 together with the stream information. The pointer belongs to item.buffer,
            // so a callback that needs the bytes later has to copy them or keep a reference to the
            // buffer.
            const uint8_t* pHeader = nullptr;
            size_t headerSize = 0;
            if (item.buffer) {
                pHeader = static_cast<const uint8_t*>(item.buffer->GetNative());
                headerSize = item.buffer->GetSize();
            }
            for (nerin::NerinVideoCallback* pCallback : callbacks) {
                pCallback->OnVideoExtraData(item.codec, pHeader, headerSize, item.buffer.GetPtr(), item.info);
            }
            break;
        }
        case SendItem::FrameRate:
            for (nerin::NerinVideoCallback* pCallback : callbacks) {
                pCallback->OnFrameRateChanged(item.frameRate);
            }
            break;
        default:
            break;
    }
}

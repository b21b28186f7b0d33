#pragma once

// The framework runtime library's interfaces as the driver calls them.
// libvemort64.so implements them; the driver reaches it through
// "VemoInit", "VemoQueryVersion" and "VemoCreateVirtualAudioManager", and the
// FFmpeg component library through "VemoCreateComponentInt".
//
// Units: times and durations are 100 ns ticks; sizes are bytes (size_t);
// widths, heights and pitches are pixels or bytes as named, int32_t.
// Objects handed out through an out pointer carry one reference for the
// caller; pointers returned directly (planes, devices) are borrowed and live
// as long as the object they came from.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "VemoInterface.h"
#include "VemoPropertyStorageInterface.h"
#include "VemoResult.h"
#include "VemoVariantTypes.h"

namespace vemo {

constexpr uint64_t VEMO_MAKE_VERSION(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
    return (major << 48) | (minor << 32) | (release << 16) | build;
}
constexpr uint64_t VEMO_FULL_VERSION = VEMO_MAKE_VERSION(1, 4, 33, 0);

enum VemoTraceLevel : int32_t {
    VEMO_TRACE_ERROR = 0,
    VEMO_TRACE_WARNING = 1,
    VEMO_TRACE_INFO = 2,
    VEMO_TRACE_DEBUG = 3,
};

// The level's word in a trace line; anything past Info reads as Debug.
inline const wchar_t* VemoTraceLevelName(int32_t level) {
    switch (level) {
        case VEMO_TRACE_ERROR:
            return L"Error";
        case VEMO_TRACE_WARNING:
            return L"Warning";
        case VEMO_TRACE_INFO:
            return L"Info";
        default:
            return L"Debug";
    }
}

// Writer names of the runtime's trace.
#define VEMO_TRACE_WRITER_DEBUG_OUTPUT L"DebugOutput"
#define VEMO_TRACE_WRITER_CONSOLE L"Console"
#define VEMO_TRACE_WRITER_FILE L"File"

class VemoTrace {
public:
    // Writes one line; pArgs null means the format is written literally.
    virtual VEMO_RESULT Trace(const wchar_t* path, int32_t line, int32_t level, const wchar_t* scope,
                              const wchar_t* format, va_list* pArgs) = 0;
    virtual int32_t SetGlobalLevel(int32_t level) = 0;  // returns the previous level
    virtual int32_t GetGlobalLevel() = 0;
    virtual bool EnableWriter(const wchar_t* writerName, bool enable) = 0;  // returns the previous state
    virtual bool WriterEnabled(const wchar_t* writerName) = 0;
    virtual VEMO_RESULT SetPath(const wchar_t* path) = 0;
    virtual VEMO_RESULT GetPath(wchar_t* path, int64_t* pSize) = 0;
    virtual int32_t SetWriterLevel(const wchar_t* writerName, int32_t level) = 0;  // previous, -1 unknown
    virtual int32_t GetWriterLevel(const wchar_t* writerName) = 0;
    virtual const wchar_t* GetResultText(VEMO_RESULT result) = 0;
    virtual const wchar_t* SurfaceGetFormatName(int32_t format) = 0;

protected:
    ~VemoTrace() = default;
};

class VemoDebug {
public:
    virtual void AssertsEnable(bool enable) = 0;
    virtual bool AssertsEnabled() = 0;

protected:
    ~VemoDebug() = default;
};

// ---------------------------------------------------------------------------
// Enumerations

typedef int32_t VEMO_MEMORY_TYPE;
enum : VEMO_MEMORY_TYPE {
    VEMO_MEMORY_UNKNOWN = 0,
    VEMO_MEMORY_HOST = 1,
    VEMO_MEMORY_DX9 = 2,
    VEMO_MEMORY_DX11 = 3,  // here: host-memory textures of the Direct3D 11 stand-in
    VEMO_MEMORY_OPENCL = 4,
    VEMO_MEMORY_OPENGL = 5,
    VEMO_MEMORY_VULKAN = 10,
    VEMO_MEMORY_DX12 = 11,
};

// Version codes of InitDX11 / GetDX11Device.
typedef int32_t VEMO_DX_VERSION;
enum : VEMO_DX_VERSION {
    VEMO_DX11_0 = 110,
    VEMO_DX11_1 = 111,
};

typedef int32_t VEMO_DATA_TYPE;
enum : VEMO_DATA_TYPE {
    VEMO_DATA_BUFFER = 0,
    VEMO_DATA_SURFACE = 1,
    VEMO_DATA_AUDIO_BUFFER = 2,
};

// Surface formats; VemoTrace::SurfaceGetFormatName gives their names.
typedef int32_t VEMO_SURFACE_FORMAT;
enum : VEMO_SURFACE_FORMAT {
    VEMO_SURFACE_UNKNOWN = 0,
    VEMO_SURFACE_NV12 = 1,         // Y plane, then interleaved UV at half size
    VEMO_SURFACE_YV12 = 2,         // Y, V, U planes
    VEMO_SURFACE_BGRA = 3,         // bytes B, G, R, A
    VEMO_SURFACE_ARGB = 4,         // bytes A, R, G, B
    VEMO_SURFACE_RGBA = 5,         // bytes R, G, B, A
    VEMO_SURFACE_GRAY8 = 6,
    VEMO_SURFACE_YUV420P = 7,      // Y, U, V planes
    VEMO_SURFACE_U8V8 = 8,
    VEMO_SURFACE_YUY2 = 9,
    VEMO_SURFACE_P010 = 10,        // as NV12, 16 bits per sample, value in the top 10 bits
    VEMO_SURFACE_RGBA_F16 = 11,    // four half floats
    VEMO_SURFACE_UYVY = 12,
    VEMO_SURFACE_R10G10B10A2 = 13, // one 32-bit word: R in bits 0-9, G 10-19, B 20-29, A 30-31
};

typedef int32_t VEMO_PLANE_TYPE;
enum : VEMO_PLANE_TYPE {
    VEMO_PLANE_UNKNOWN = 0,
    VEMO_PLANE_PACKED = 1,  // the one plane of an RGB or packed YUV surface
    VEMO_PLANE_Y = 2,
    VEMO_PLANE_UV = 3,
    VEMO_PLANE_U = 4,
    VEMO_PLANE_V = 5,
};

// Audio sample formats (the names with P are planar: one plane per channel,
// planes back to back in the buffer's memory).
typedef int32_t VEMO_AUDIO_FORMAT;
enum : VEMO_AUDIO_FORMAT {
    VEMO_AUDIO_FORMAT_UNKNOWN = -1,
    VEMO_AUDIO_FORMAT_U8 = 0,
    VEMO_AUDIO_FORMAT_S16 = 1,
    VEMO_AUDIO_FORMAT_S32 = 2,
    VEMO_AUDIO_FORMAT_FLT = 3,
    VEMO_AUDIO_FORMAT_DBL = 4,
    VEMO_AUDIO_FORMAT_U8P = 5,
    VEMO_AUDIO_FORMAT_S16P = 6,
    VEMO_AUDIO_FORMAT_S32P = 7,
    VEMO_AUDIO_FORMAT_FLTP = 8,
    VEMO_AUDIO_FORMAT_DBLP = 9,
};

// Bytes of one sample of one channel; 0 for an unknown format.
inline int32_t VemoAudioSampleSize(VEMO_AUDIO_FORMAT format) {
    switch (format) {
        case VEMO_AUDIO_FORMAT_U8:
        case VEMO_AUDIO_FORMAT_U8P:
            return 1;
        case VEMO_AUDIO_FORMAT_S16:
        case VEMO_AUDIO_FORMAT_S16P:
            return 2;
        case VEMO_AUDIO_FORMAT_S32:
        case VEMO_AUDIO_FORMAT_S32P:
        case VEMO_AUDIO_FORMAT_FLT:
        case VEMO_AUDIO_FORMAT_FLTP:
            return 4;
        case VEMO_AUDIO_FORMAT_DBL:
        case VEMO_AUDIO_FORMAT_DBLP:
            return 8;
        default:
            return 0;
    }
}

inline bool VemoAudioFormatIsPlanar(VEMO_AUDIO_FORMAT format) {
    return format >= VEMO_AUDIO_FORMAT_U8P && format <= VEMO_AUDIO_FORMAT_DBLP;
}

// Codec identifiers of the audio components (the protocol's codec numbers).
enum : int64_t {
    VEMO_AUDIO_CODEC_PCM = 3000,
    VEMO_AUDIO_CODEC_PCM_F32 = 65557,  // captured 32-bit float audio
    VEMO_AUDIO_CODEC_AAC = 86018,
    VEMO_AUDIO_CODEC_OPUS = 86076,
};

// Colour description codes as ITU-T H.273 numbers them.
enum : int64_t {
    VEMO_COLOR_PRIMARIES_UNDEFINED = 0,
    VEMO_COLOR_PRIMARIES_BT709 = 1,
    VEMO_COLOR_PRIMARIES_BT2020 = 9,
};
enum : int64_t {
    VEMO_TRANSFER_CHARACTERISTIC_UNDEFINED = 0,
    VEMO_TRANSFER_CHARACTERISTIC_BT709 = 1,
    VEMO_TRANSFER_CHARACTERISTIC_SRGB = 13,
    VEMO_TRANSFER_CHARACTERISTIC_SMPTE2084 = 16,
    VEMO_TRANSFER_CHARACTERISTIC_HLG = 18,
};
// YUV matrix and range of a converter's output.
enum : int64_t {
    VEMO_COLOR_PROFILE_UNKNOWN = 0,
    VEMO_COLOR_PROFILE_601 = 1,
    VEMO_COLOR_PROFILE_709 = 2,   // limited range
    VEMO_COLOR_PROFILE_2020 = 3,
    VEMO_COLOR_PROFILE_FULL_601 = 4,
    VEMO_COLOR_PROFILE_FULL_709 = 5,
    VEMO_COLOR_PROFILE_FULL_2020 = 6,
};

// Values of VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE (on an input surface).
enum : int64_t {
    VEMO_PICTURE_TYPE_NONE = 0,
    VEMO_PICTURE_TYPE_SKIP = 1,
    VEMO_PICTURE_TYPE_IDR = 2,  // a real IDR, parameter sets in front
    VEMO_PICTURE_TYPE_I = 3,
    VEMO_PICTURE_TYPE_P = 4,
};
// Values of VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE (on an encoded buffer).
enum : int64_t {
    VEMO_OUTPUT_DATA_TYPE_IDR = 0,
    VEMO_OUTPUT_DATA_TYPE_I = 1,
    VEMO_OUTPUT_DATA_TYPE_P = 2,
    VEMO_OUTPUT_DATA_TYPE_B = 3,
};

// ---------------------------------------------------------------------------
// Property names

// Frame tags every surface carries from the runtime's converter.
#define VEMO_SURFACE_COLOR_PRIMARIES L"ColorPrimaries"        // int64, H.273 code
#define VEMO_SURFACE_COLOR_TRANSFER_CHAR L"ColorTransferChar" // int64, H.273 code
#define VEMO_SURFACE_HDR_METADATA L"HdrMetadata"              // interface: VemoBuffer of VemoHDRMetadata

// Video encoders ("VemoVideoEncoderHmx_AVC", "VemoVideoEncoderHW_HEVC",
// "VemoVideoEncoderHW_AV1" and the FFmpeg library's "H264EncoderFFMPEG",
// "HEVCEncoderFFMPEG", "AV1EncoderFFMPEG"). Init takes the input surface
// format and the encoded size.
#define VEMO_VIDEO_ENCODER_TARGET_BITRATE L"TargetBitrate"        // int64, bits per second
#define VEMO_VIDEO_ENCODER_PEAK_BITRATE L"PeakBitrate"            // int64, bits per second
#define VEMO_VIDEO_ENCODER_FRAMERATE L"FrameRate"                 // VemoRate (num/den frames per second)
#define VEMO_VIDEO_ENCODER_FRAMESIZE L"FrameSize"                 // VemoSize, read: the size of Init
#define VEMO_VIDEO_ENCODER_IDR_PERIOD L"IDRPeriod"                // int64 frames; 0: key frames on request only
#define VEMO_VIDEO_ENCODER_VBV_BUFFER_SIZE L"VBVBufferSize"       // int64 bits; 0: one frame at the target rate
#define VEMO_VIDEO_ENCODER_LOWLATENCY_MODE L"LowLatencyMode"      // bool, default true
#define VEMO_VIDEO_ENCODER_COLOR_BIT_DEPTH L"ColorBitDepth"       // int64, 8 or 10
#define VEMO_VIDEO_ENCODER_FULL_RANGE_COLOR L"FullRangeColor"     // bool, default false
#define VEMO_VIDEO_ENCODER_INPUT_COLOR_PRIMARIES L"InputColorPrimaries"  // int64, H.273 code
#define VEMO_VIDEO_ENCODER_INPUT_TRANSFER_CHAR L"InputTransferChar"      // int64, H.273 code
#define VEMO_VIDEO_ENCODER_INPUT_HDR_METADATA L"InputHDRMetadata"        // interface: VemoBuffer of VemoHDRMetadata
#define VEMO_VIDEO_ENCODER_EXTRADATA L"ExtraData"  // interface, read: VemoBuffer with the codec header
#define VEMO_VIDEO_ENCODER_BACKEND L"EncoderBackend"  // wide string, read: which encoder serves ("h264_vaapi", "libx264", ...)
#define VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE L"ForcePictureType"  // int64 on the input surface, VEMO_PICTURE_TYPE_*
#define VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE L"OutputDataType"      // int64 on the encoded buffer, VEMO_OUTPUT_DATA_TYPE_*

// Video converter ("VemoVideoConverter"). Init takes the input format and
// size; every named property of an input surface is copied to its output.
#define VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT L"OutputFormat"            // int64, VEMO_SURFACE_*
#define VEMO_VIDEO_CONVERTER_OUTPUT_SIZE L"OutputSize"                // VemoSize; 0x0: the input (crop) size
#define VEMO_VIDEO_CONVERTER_OUTPUT_MEMORY_TYPE L"OutputMemoryType"   // int64, VEMO_MEMORY_*
#define VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PROFILE L"OutputColorProfile"  // int64, VEMO_COLOR_PROFILE_*
#define VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PRIMARIES L"OutputColorPrimaries"  // int64, H.273 code
#define VEMO_VIDEO_CONVERTER_OUTPUT_TRANSFER_CHAR L"OutputTransferChar"      // int64, H.273 code
#define VEMO_VIDEO_CONVERTER_OUTPUT_HDR_METADATA L"OutputHdrMetadata"  // interface: VemoBuffer of VemoHDRMetadata, or empty
#define VEMO_VIDEO_CONVERTER_TRACE_HDR_INFO L"TraceHDRInfo"            // bool

// Audio components ("AudioEncoderFFMPEG", "AudioDecoderFFMPEG",
// "AudioConverterFFMPEG"): In_ describes what is submitted, Out_ what comes out.
#define VEMO_AUDIO_IN_SAMPLE_RATE L"In_SampleRate"        // int64, Hz
#define VEMO_AUDIO_IN_CHANNELS L"In_Channels"             // int64
#define VEMO_AUDIO_IN_SAMPLE_FORMAT L"In_SampleFormat"    // int64, VEMO_AUDIO_FORMAT_*
#define VEMO_AUDIO_IN_CHANNEL_LAYOUT L"In_ChannelLayout"  // int64, speaker mask
#define VEMO_AUDIO_IN_BLOCK_ALIGN L"In_BlockAlign"        // int64, bytes per frame
#define VEMO_AUDIO_IN_BIT_RATE L"In_BitRate"              // int64, bits per second
#define VEMO_AUDIO_IN_CODEC_ID L"In_CodecID"              // int64, VEMO_AUDIO_CODEC_* (decoder)
#define VEMO_AUDIO_IN_EXTRADATA L"In_ExtraData"           // interface: VemoBuffer with the codec header (decoder)
#define VEMO_AUDIO_OUT_SAMPLE_RATE L"Out_SampleRate"
#define VEMO_AUDIO_OUT_CHANNELS L"Out_Channels"
#define VEMO_AUDIO_OUT_SAMPLE_FORMAT L"Out_SampleFormat"
#define VEMO_AUDIO_OUT_CHANNEL_LAYOUT L"Out_ChannelLayout"
#define VEMO_AUDIO_OUT_BLOCK_ALIGN L"Out_BlockAlign"
#define VEMO_AUDIO_OUT_BIT_RATE L"Out_BitRate"
#define VEMO_AUDIO_OUT_EXTRADATA L"Out_ExtraData"         // interface, read: VemoBuffer with the codec header (encoder)
#define VEMO_AUDIO_ENCODER_CODEC_ID L"CodecID"            // int64, VEMO_AUDIO_CODEC_* (encoder)

// One entry of a component's list of supported codecs.
#define VEMO_SUPPORTEDCODEC_ID L"CodecId"             // int64, VEMO_AUDIO_CODEC_*
#define VEMO_SUPPORTEDCODEC_SAMPLERATE L"SampleRate"  // int64, Hz

// Component identifiers.
#define VEMO_VIDEO_CONVERTER L"VemoVideoConverter"
#define VEMO_VIDEO_ENCODER_AVC L"VemoVideoEncoderHmx_AVC"
#define VEMO_VIDEO_ENCODER_HEVC L"VemoVideoEncoderHW_HEVC"
#define VEMO_VIDEO_ENCODER_AV1 L"VemoVideoEncoderHW_AV1"
#define VEMO_FFMPEG_AUDIO_ENCODER L"AudioEncoderFFMPEG"
#define VEMO_FFMPEG_AUDIO_DECODER L"AudioDecoderFFMPEG"
#define VEMO_FFMPEG_AUDIO_CONVERTER L"AudioConverterFFMPEG"
#define VEMO_FFMPEG_H264_ENCODER L"H264EncoderFFMPEG"
#define VEMO_FFMPEG_HEVC_ENCODER L"HEVCEncoderFFMPEG"
#define VEMO_FFMPEG_AV1_ENCODER L"AV1EncoderFFMPEG"

// Mastering display and content light levels (CTA-861 units: primaries and
// white point in 0.00002, mastering luminance in 0.0001 cd/m2, light levels in cd/m2).
struct VemoHDRMetadata {
    uint16_t redPrimary[2];
    uint16_t greenPrimary[2];
    uint16_t bluePrimary[2];
    uint16_t whitePoint[2];
    uint32_t maxMasteringLuminance;
    uint32_t minMasteringLuminance;
    uint16_t maxContentLightLevel;
    uint16_t maxFrameAverageLightLevel;
};

// The Vulkan device record of a context (none in this runtime).
struct VemoVulkanDevice {
    size_t cbSizeof;
    void* pNext;
    void* hInstance;
    void* hPhysicalDevice;
    void* hDevice;
};

// ---------------------------------------------------------------------------
// Data

class VemoContext;

// Anything a component takes or gives: named properties (the frame tags),
// a presentation time and a duration.
class VemoData : public VemoPropertyStorage {
public:
    VEMO_DECLARE_IID(0xab83cb84, 0x8398, 0x4c7a, 0xb1, 0x41, 0x1f, 0x8e, 0x73, 0x45, 0x38, 0x5d)

    virtual VEMO_MEMORY_TYPE GetMemoryType() = 0;
    virtual VEMO_DATA_TYPE GetDataType() = 0;
    // A new object with a copy of the content and the properties.
    virtual VEMO_RESULT Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) = 0;
    // Moves the content to another memory type in place (same type: nothing to do).
    virtual VEMO_RESULT Convert(VEMO_MEMORY_TYPE type) = 0;
    virtual void SetPts(int64_t pts) = 0;
    virtual int64_t GetPts() = 0;
    virtual void SetDuration(int64_t duration) = 0;
    virtual int64_t GetDuration() = 0;

protected:
    ~VemoData() = default;
};

class VemoBuffer : public VemoData {
public:
    VEMO_DECLARE_IID(0xe56b044b, 0x060b, 0x4649, 0x92, 0x4a, 0x6f, 0xe6, 0x54, 0xb2, 0x2c, 0x13)

    // Within the allocated size only (5 beyond it); the memory stays.
    virtual VEMO_RESULT SetSize(size_t size) = 0;
    virtual size_t GetSize() = 0;
    // Host memory of the content.
    virtual void* GetNative() = 0;

protected:
    ~VemoBuffer() = default;
};

class VemoAudioBuffer : public VemoData {
public:
    VEMO_DECLARE_IID(0x054f3461, 0xacf8, 0x4348, 0x9d, 0x99, 0x08, 0x7b, 0x8a, 0x9e, 0x96, 0x6e)

    virtual size_t GetSize() = 0;  // sample count x channels x sample size
    virtual void* GetNative() = 0;
    virtual int32_t GetSampleCount() = 0;  // per channel
    // Within the allocated count only (5 beyond it). Planar formats keep
    // their planes back to back: plane c starts at c x count x sample size.
    virtual VEMO_RESULT SetSampleCount(int32_t samples) = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual int32_t GetChannelCount() = 0;
    virtual VEMO_AUDIO_FORMAT GetSampleFormat() = 0;
    virtual int32_t GetSampleSize() = 0;  // bytes of one sample of one channel
    virtual int64_t GetChannelLayout() = 0;
    virtual void SetChannelLayout(int64_t layout) = 0;

protected:
    ~VemoAudioBuffer() = default;
};

// One plane of a surface. It holds its surface: acquiring a plane acquires
// the surface.
class VemoPlane : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x48da85fd, 0xe4cf, 0x48bf, 0x84, 0xe9, 0x95, 0x54, 0xad, 0x47, 0x41, 0x3d)

    virtual VEMO_PLANE_TYPE GetType() = 0;
    // Host memory: the first byte of the plane's pixel (0, 0). Direct3D 11:
    // the ID3D11Texture2D of the stand-in.
    virtual void* GetNative() = 0;
    virtual int32_t GetPixelSizeInBytes() = 0;
    // The crop: offsets of the visible picture inside the plane, and its size.
    virtual int32_t GetOffsetX() = 0;
    virtual int32_t GetOffsetY() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetHPitch() = 0;  // bytes from one row to the next
    virtual int32_t GetVPitch() = 0;  // rows allocated

protected:
    ~VemoPlane() = default;
};

class VemoSurface : public VemoData {
public:
    VEMO_DECLARE_IID(0xd8f1ffb3, 0x7dc7, 0x4acd, 0xb7, 0xeb, 0x35, 0x92, 0x73, 0xa3, 0x8e, 0x16)

    virtual VEMO_SURFACE_FORMAT GetFormat() = 0;
    virtual size_t GetPlanesCount() = 0;
    // Borrowed; null for an index or type the surface lacks.
    virtual VemoPlane* GetPlaneAt(size_t index) = 0;
    virtual VemoPlane* GetPlane(VEMO_PLANE_TYPE type) = 0;
    // In pixels of the first plane; the other planes follow by their
    // subsampling. 5 when the rectangle leaves the surface.
    virtual VEMO_RESULT SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) = 0;

protected:
    ~VemoSurface() = default;
};

// ---------------------------------------------------------------------------
// Compute

typedef int64_t VemoKernelId;

typedef int32_t VEMO_ARGUMENT_ACCESS;
enum : VEMO_ARGUMENT_ACCESS {
    VEMO_ARGUMENT_ACCESS_READ = 0,
    VEMO_ARGUMENT_ACCESS_WRITE = 1,
    VEMO_ARGUMENT_ACCESS_READWRITE = 2,
};

// What the CPU compute device hands its C++ kernels.
typedef int32_t VEMO_CPU_ARGUMENT_TYPE;
enum : VEMO_CPU_ARGUMENT_TYPE {
    VEMO_CPU_ARGUMENT_NONE = 0,
    VEMO_CPU_ARGUMENT_PLANE = 1,
    VEMO_CPU_ARGUMENT_BUFFER = 2,
    VEMO_CPU_ARGUMENT_INT32 = 3,
    VEMO_CPU_ARGUMENT_FLOAT = 4,
};

struct VemoCpuKernelArgument {
    VEMO_CPU_ARGUMENT_TYPE type;
    VEMO_ARGUMENT_ACCESS access;
    // Plane: its pixel (0, 0) and size as the plane reports them; buffer: its bytes.
    uint8_t* pData;
    size_t size;  // bytes reachable from pData
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t pixelSize;
    int32_t offsetX;
    int32_t offsetY;
    VEMO_SURFACE_FORMAT format;
    VEMO_PLANE_TYPE planeType;
    int32_t int32Value;
    float floatValue;
};

// One enqueue: the kernel handles every work item (x, y) with
// begin[i] <= x, y < end[i]. The device may split the global range into
// several calls, run at once on several threads, so a kernel writes only
// what belongs to its own work items.
struct VemoCpuKernelLaunch {
    const VemoCpuKernelArgument* pArguments;
    size_t argumentCount;
    size_t globalOffset[2];
    size_t globalSize[2];
    size_t localSize[2];
    size_t begin[2];
    size_t end[2];
};

// A C++ kernel's entry.
typedef void (*VemoCpuKernelMain)(const VemoCpuKernelLaunch* pLaunch);

class VemoComputeKernel : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x96ba1818, 0x25fb, 0x4f31, 0x85, 0xc7, 0x22, 0x0d, 0xef, 0x73, 0x55, 0xf6)

    // The kernel holds what it is given until that argument is set again or
    // the kernel goes. The CPU device takes planes of this runtime's own
    // surfaces only (10 for others) and host-memory buffers.
    virtual VEMO_RESULT SetArgPlane(size_t index, VemoPlane* pPlane, VEMO_ARGUMENT_ACCESS access) = 0;
    virtual VEMO_RESULT SetArgBuffer(size_t index, VemoBuffer* pBuffer, VEMO_ARGUMENT_ACCESS access) = 0;
    virtual VEMO_RESULT SetArgInt32(size_t index, int32_t value) = 0;
    virtual VEMO_RESULT SetArgFloat(size_t index, float value) = 0;
    // dimension 1 or 2; the arrays hold three entries, of which the first
    // `dimension` count. A null localSize lets the device choose.
    virtual VEMO_RESULT Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                const size_t* localSize) = 0;

protected:
    ~VemoComputeKernel() = default;
};

class VemoCompute : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x51513a3b, 0xe7dd, 0x418b, 0xbe, 0x2f, 0xe9, 0xa1, 0x27, 0xcf, 0x1f, 0xbf)

    virtual VEMO_MEMORY_TYPE GetMemoryType() = 0;
    // 11 for an unknown id; 10 when this device cannot run the kernel.
    virtual VEMO_RESULT GetKernel(VemoKernelId kernelId, VemoComputeKernel** ppKernel) = 0;
    virtual VEMO_RESULT FlushQueue() = 0;
    virtual VEMO_RESULT FinishQueue() = 0;

protected:
    ~VemoCompute() = default;
};

// ---------------------------------------------------------------------------
// Context

class VemoContext : public VemoInterface {
public:
    VEMO_DECLARE_IID(0xd9e9f868, 0x6220, 0x44c6, 0xa2, 0x2f, 0x7c, 0xd6, 0xda, 0xc6, 0x86, 0x46)

    virtual VEMO_RESULT Terminate() = 0;

    // A null device makes the context its own stand-in device.
    virtual VEMO_RESULT InitDX11(void* pDX11Device, VEMO_DX_VERSION version) = 0;
    // The ID3D11Device of the stand-in (borrowed), null before InitDX11.
    virtual void* GetDX11Device(VEMO_DX_VERSION version) = 0;
    virtual VEMO_RESULT LockDX11() = 0;
    virtual VEMO_RESULT UnlockDX11() = 0;

    // No Vulkan here: InitVulkan answers 10 and the device is null.
    virtual VEMO_RESULT InitVulkan(void* pVulkanDevice) = 0;
    virtual void* GetVulkanDevice() = 0;  // VemoVulkanDevice*

    virtual VEMO_RESULT AllocBuffer(VEMO_MEMORY_TYPE type, size_t size, VemoBuffer** ppBuffer) = 0;
    virtual VEMO_RESULT AllocAudioBuffer(VEMO_MEMORY_TYPE type, VEMO_AUDIO_FORMAT format, int32_t samples,
                                         int32_t sampleRate, int32_t channels, VemoAudioBuffer** ppAudioBuffer) = 0;
    virtual VEMO_RESULT AllocSurface(VEMO_MEMORY_TYPE type, VEMO_SURFACE_FORMAT format, int32_t width,
                                     int32_t height, VemoSurface** ppSurface) = 0;
    // Wraps an ID3D11Texture2D of the stand-in (acquired by the surface); no copy.
    virtual VEMO_RESULT CreateSurfaceFromDX11Native(void* pDX11Texture, VemoSurface** ppSurface) = 0;

    // The compute device of a memory type: host and Direct3D 11 memory run
    // on the CPU device; others answer 10.
    virtual VEMO_RESULT GetCompute(VEMO_MEMORY_TYPE type, VemoCompute** ppCompute) = 0;

protected:
    ~VemoContext() = default;
};

// ---------------------------------------------------------------------------
// Components

class VemoComponent : public VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0x8b51e5e4, 0x455d, 0x4034, 0xa7, 0x46, 0xde, 0x1b, 0xed, 0xc3, 0xc4, 0x06)

    // Video: the input surface format and the size; audio components take
    // their formats from properties and ignore these.
    virtual VEMO_RESULT Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) = 0;
    virtual VEMO_RESULT ReInit(int32_t width, int32_t height) = 0;
    virtual VEMO_RESULT Terminate() = 0;
    // No more input: what is held back comes out, then VEMO_EOF.
    virtual VEMO_RESULT Drain() = 0;
    // Drops what is held; the component stays initialized.
    virtual VEMO_RESULT Flush() = 0;
    // VEMO_INPUT_FULL: nothing taken, query output and submit again.
    virtual VEMO_RESULT SubmitInput(VemoData* pData) = 0;
    // VEMO_OK with data, VEMO_REPEAT nothing yet, VEMO_EOF after a drain,
    // VEMO_FORMAT_CHANGED (no data) when the output format changed.
    virtual VEMO_RESULT QueryOutput(VemoData** ppData) = 0;
    virtual VemoContext* GetContext() = 0;  // borrowed

    // The codecs the component handles, each with VEMO_SUPPORTEDCODEC_ID and
    // VEMO_SUPPORTEDCODEC_SAMPLERATE.
    virtual size_t GetSupportedCodecCount() { return 0; }
    virtual VEMO_RESULT GetSupportedCodecAt(size_t index, VemoPropertyStorage** ppCodec) {
        (void)index;
        (void)ppCodec;
        return VEMO_OUT_OF_RANGE;
    }

protected:
    ~VemoComponent() = default;
};

// ---------------------------------------------------------------------------
// The compute-kernel registry. Kernels are registered once per process by
// the code that uses them; a kernel's entry point is "main".
class VemoPrograms {
public:
    virtual int32_t GetProgramCount() = 0;

    // The same name and entry twice gives the first id again.
    virtual VEMO_RESULT RegisterKernelSource(VemoKernelId* pKernelId, const wchar_t* kernelName,
                                             const char* entryName, size_t dataSize, const uint8_t* pData,
                                             const char* options) = 0;
    virtual VEMO_RESULT RegisterKernelBinary(VemoKernelId* pKernelId, const wchar_t* kernelName,
                                             const char* entryName, size_t dataSize, const uint8_t* pData,
                                             const char* options) = 0;
    // The C++ form the CPU device runs for a kernel of this name and entry;
    // 12 when another function is registered for them already.
    virtual VEMO_RESULT RegisterCpuKernel(const wchar_t* kernelName, const char* entryName,
                                          VemoCpuKernelMain pMain) = 0;

protected:
    ~VemoPrograms() = default;
};

class VemoFactory {
public:
    virtual VEMO_RESULT CreateContext(VemoContext** ppContext) = 0;
    // Nonzero when the runtime offers no component of that identifier.
    virtual VEMO_RESULT CreateComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) = 0;
    virtual VEMO_RESULT SetCacheFolder(const wchar_t* path) = 0;
    virtual const wchar_t* GetCacheFolder() = 0;
    virtual VEMO_RESULT GetDebug(VemoDebug** ppDebug) = 0;
    virtual VEMO_RESULT GetTrace(VemoTrace** ppTrace) = 0;
    virtual VEMO_RESULT GetPrograms(VemoPrograms** ppPrograms) = 0;

protected:
    ~VemoFactory() = default;
};

// ---------------------------------------------------------------------------
// Virtual audio: the microphone device host applications record from.

typedef int32_t VEMO_VIRTUAL_AUDIO_STATUS;
enum : VEMO_VIRTUAL_AUDIO_STATUS {
    VEMO_VAS_DISCONNECTED = 0,
    VEMO_VAS_CONNECTED = 1,
};

struct VemoVirtualAudioFormat {
    int32_t sampleRate;      // Hz
    int32_t channelCount;
    int32_t bytesPerSample;  // of one channel: 1, 2, 4 or 8
};

class VirtualAudioInput : public VemoInterface {
public:
    VEMO_DECLARE_IID(0xf5e85d6e, 0xfac7, 0x4bae, 0xa9, 0x04, 0xaf, 0xc7, 0x80, 0x46, 0xd3, 0xeb)

    // 4 for a rate, channel count or sample size out of range.
    virtual VEMO_RESULT SetFormat(const VemoVirtualAudioFormat* pFormat) = 0;
    virtual VEMO_RESULT GetFormat(VemoVirtualAudioFormat* pFormat) = 0;
    virtual VEMO_RESULT SetStatus(VEMO_VIRTUAL_AUDIO_STATUS status) = 0;
    virtual VEMO_VIRTUAL_AUDIO_STATUS GetStatus() = 0;
    // Interleaved samples of the set format. Never blocks: when samples come
    // faster than they are played the oldest ones are dropped.
    virtual VEMO_RESULT SubmitSamples(const uint8_t* pData, size_t size) = 0;

protected:
    ~VirtualAudioInput() = default;
};

// The recording side of an input, for tests and the host program (queried
// from the input). Reads never block.
class VirtualAudioInputTap : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x95e575fd, 0x9973, 0x4998, 0x9e, 0x09, 0x76, 0xfa, 0x34, 0xa7, 0xb9, 0x92)

    virtual size_t GetCapacity() = 0;        // bytes the ring holds
    virtual size_t GetAvailableBytes() = 0;  // bytes waiting to be read
    virtual uint64_t GetSubmittedBytes() = 0;
    virtual uint64_t GetDroppedBytes() = 0;  // the oldest ones, dropped on overflow
    // Copies up to size waiting bytes (whole samples of all channels) out.
    virtual VEMO_RESULT ReadSamples(uint8_t* pData, size_t size, size_t* pRead) = 0;

protected:
    ~VirtualAudioInputTap() = default;
};

class VirtualAudioManager : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x7e5615c1, 0xcb2a, 0x4bc5, 0x80, 0xaa, 0x1c, 0xbf, 0x0c, 0x68, 0xdf, 0x89)

    virtual VEMO_RESULT CreateInput(VirtualAudioInput** ppInput) = 0;
    // The inputs alive in the process, oldest first, whoever made them: how
    // the host program finds the driver's microphone to read its tap.
    virtual size_t GetInputCount() = 0;
    virtual VEMO_RESULT GetInputAt(size_t index, VirtualAudioInput** ppInput) = 0;

protected:
    ~VirtualAudioManager() = default;
};

}  // namespace vemo

#define VEMO_INIT_FUNCTION_NAME "VemoInit"
#define VEMO_QUERY_VERSION_FUNCTION_NAME "VemoQueryVersion"
#define VEMO_CREATE_COMPONENT_FUNCTION_NAME "VemoCreateComponentInt"
#define VEMO_CREATE_VIRTUAL_AUDIO_MANAGER_FUNCTION_NAME "VemoCreateVirtualAudioManager"

extern "C" {
typedef VEMO_RESULT (*VemoInit_Fn)(uint64_t version, vemo::VemoFactory** ppFactory);
typedef VEMO_RESULT (*VemoQueryVersion_Fn)(uint64_t* pVersion);
typedef VEMO_RESULT (*VemoCreateComponentInt_Fn)(vemo::VemoContext* pContext, const wchar_t* id,
                                                 vemo::VemoComponent** ppComponent);
// The context may be null.
typedef VEMO_RESULT (*VemoCreateVirtualAudioManager_Fn)(uint64_t version, vemo::VemoContext* pContext,
                                                        vemo::VirtualAudioManager** ppManager);
}

#pragma once

// The framework runtime library's interfaces as the driver calls them.
// libvemort64.so implements them; the driver reaches it through
// "VemoInit" and "VemoQueryVersion" only.

#include <cstdarg>
#include <cstdint>

#include "VemoInterface.h"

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

class VemoContext : public VemoInterface {
public:
    VEMO_DECLARE_IID(0xd9e9f868, 0x6220, 0x44c6, 0xa2, 0x2f, 0x7c, 0xd6, 0xda, 0xc6, 0x86, 0x46)

    virtual VEMO_RESULT Terminate() = 0;

protected:
    ~VemoContext() = default;
};

class VemoComponent : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x8b51e5e4, 0x455d, 0x4034, 0xa7, 0x46, 0xde, 0x1b, 0xed, 0xc3, 0xc4, 0x06)

protected:
    ~VemoComponent() = default;
};

// The compute-kernel registry; kernels are registered by the video pipeline.
class VemoPrograms {
public:
    virtual int32_t GetProgramCount() = 0;

protected:
    ~VemoPrograms() = default;
};

class VemoFactory {
public:
    virtual VEMO_RESULT CreateContext(VemoContext** ppContext) = 0;
    virtual VEMO_RESULT CreateComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) = 0;
    virtual VEMO_RESULT SetCacheFolder(const wchar_t* path) = 0;
    virtual const wchar_t* GetCacheFolder() = 0;
    virtual VEMO_RESULT GetDebug(VemoDebug** ppDebug) = 0;
    virtual VEMO_RESULT GetTrace(VemoTrace** ppTrace) = 0;
    virtual VEMO_RESULT GetPrograms(VemoPrograms** ppPrograms) = 0;

protected:
    ~VemoFactory() = default;
};

}  // namespace vemo

#define VEMO_INIT_FUNCTION_NAME "VemoInit"
#define VEMO_QUERY_VERSION_FUNCTION_NAME "VemoQueryVersion"
#define VEMO_CREATE_COMPONENT_FUNCTION_NAME "VemoCreateComponentInt"

extern "C" {
typedef VEMO_RESULT (*VemoInit_Fn)(uint64_t version, vemo::VemoFactory** ppFactory);
typedef VEMO_RESULT (*VemoQueryVersion_Fn)(uint64_t* pVersion);
typedef VEMO_RESULT (*VemoCreateComponentInt_Fn)(vemo::VemoContext* pContext, const wchar_t* id,
                                                 vemo::VemoComponent** ppComponent);
}

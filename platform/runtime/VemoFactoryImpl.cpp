/*
 * Answers the runtime's factory calls: makes contexts, passes component requests to a maker picked
 * from a fixed table, and lends out the trace, debug and programs objects that live inside the
 * factory. GetRuntimeFactory gives the one instance, and the component maker goes back through it
 * for the trace. Each context gets a reference to the factory's programs object, so all contexts
 * share one set of kernels.
 */
#include "VemoFactoryImpl.h"

#include <cwchar>
#include <new>

#include "FfmpegRuntimeLink.h"
#include "RuntimeTrace.h"
#include "VemoContextImpl.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"VemoFactoryImpl";

typedef VEMO_RESULT (*ComponentMaker)(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent);

struct ComponentEntry {
    const wchar_t* id;
    ComponentMaker make;  // null: known, but not available in this build
};

// The video converter and the encoders are made by the FFmpeg component
// library beside the runtime (platform/ffmpeg); they trace through ours.
VEMO_RESULT MakeFfmpegComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) {
    VemoTrace* pTrace = nullptr;
    GetRuntimeFactory().GetTrace(&pTrace);
    return CreateFfmpegRuntimeComponent(pContext, id, pTrace, ppComponent);
}

// Every component this runtime makes, by identifier.
constexpr ComponentEntry kComponents[] = {
    {VEMO_VIDEO_CONVERTER, MakeFfmpegComponent},
    {VEMO_VIDEO_ENCODER_AVC, MakeFfmpegComponent},
    {VEMO_VIDEO_ENCODER_HEVC, MakeFfmpegComponent},
    {VEMO_VIDEO_ENCODER_AV1, MakeFfmpegComponent},
};

}  // namespace

VEMO_RESULT VemoFactoryImpl::CreateContext(VemoContext** ppContext) {
    if (ppContext == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The nothrow form turns a failed allocation into a result code instead of an exception.
    auto* pContext = new (std::nothrow) VemoContextImpl(m_Programs);
    if (pContext == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return VemoCreateAcquired(pContext, ppContext);
}

VEMO_RESULT VemoFactoryImpl::CreateComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) {
    if (pContext == nullptr || id == nullptr || ppComponent == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppComponent = nullptr;
    for (const ComponentEntry& entry : kComponents) {
        // Compares the text, not the pointers, so a caller's own copy of an identifier matches
        // too.
        if (std::wcscmp(entry.id, id) == 0) {
            // An entry with a null maker answers VEMO_NOT_SUPPORTED, which keeps it apart from an
            // identifier that is not in the table, VEMO_NOT_FOUND.
            return entry.make != nullptr ? entry.make(pContext, id, ppComponent) : VEMO_NOT_SUPPORTED;
        }
    }
    runtime::Trace(VEMO_TRACE_WARNING, kScope, L"CreateComponent() - unknown component %s", id);
    return VEMO_NOT_FOUND;
}

VEMO_RESULT VemoFactoryImpl::SetCacheFolder(const wchar_t* path) {
    if (path == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    m_CacheFolder = path;
    return VEMO_OK;
}

// Points into m_CacheFolder, so the result holds only until the next SetCacheFolder; empty, not
// null, when no folder was set.
const wchar_t* VemoFactoryImpl::GetCacheFolder() { return m_CacheFolder.c_str(); }

// Lends a pointer to a member and takes no count; the object lives as long as the factory.
VEMO_RESULT VemoFactoryImpl::GetDebug(VemoDebug** ppDebug) {
    if (ppDebug == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppDebug = &m_Debug;
    return VEMO_OK;
}

VEMO_RESULT VemoFactoryImpl::GetTrace(VemoTrace** ppTrace) {
    if (ppTrace == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppTrace = &m_Trace;
    return VEMO_OK;
}

VEMO_RESULT VemoFactoryImpl::GetPrograms(VemoPrograms** ppPrograms) {
    if (ppPrograms == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppPrograms = &m_Programs;
    return VEMO_OK;
}

VemoFactoryImpl& GetRuntimeFactory() {
    // Built on the first call; C++ makes sure that threads calling at the same time build it once.
    static VemoFactoryImpl factory;
    return factory;
}

}  // namespace vemo

#include "VemoFactoryImpl.h"

#include "FfmpegRuntimeLink.h"
#include "VemoContextImpl.h"

namespace vemo {

VEMO_RESULT VemoFactoryImpl::CreateContext(VemoContext** ppContext) {
    if (ppContext == nullptr) {
        return VEMO_INVALID_ARG;
    }
    return VemoCreateAcquired(new VemoContextImpl(), ppContext);
}

VEMO_RESULT VemoFactoryImpl::CreateComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) {
    if (pContext == nullptr || id == nullptr || ppComponent == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (IsFfmpegRuntimeComponent(id)) {
        return CreateFfmpegRuntimeComponent(pContext, id, &m_Trace, ppComponent);
    }
    return VEMO_NOT_SUPPORTED;
}

VEMO_RESULT VemoFactoryImpl::SetCacheFolder(const wchar_t* path) {
    if (path == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    m_CacheFolder = path;
    return VEMO_OK;
}

const wchar_t* VemoFactoryImpl::GetCacheFolder() { return m_CacheFolder.c_str(); }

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
    static VemoFactoryImpl factory;
    return factory;
}

}  // namespace vemo

/*
 * Declares the factory, which holds the trace, the debug flag, the kernels and the cache folder by
 * value, so the pointers it hands out last exactly as long as it does.
 */
#pragma once

#include <string>

#include "VemoDebugImpl.h"
#include "VemoProgramsImpl.h"
#include "VemoRuntime.h"
#include "VemoTraceImpl.h"

namespace vemo {

// The runtime's process-wide factory.
class VemoFactoryImpl final : public VemoFactory {
public:
    VEMO_RESULT CreateContext(VemoContext** ppContext) override;
    VEMO_RESULT CreateComponent(VemoContext* pContext, const wchar_t* id, VemoComponent** ppComponent) override;
    VEMO_RESULT SetCacheFolder(const wchar_t* path) override;
    const wchar_t* GetCacheFolder() override;
    VEMO_RESULT GetDebug(VemoDebug** ppDebug) override;
    VEMO_RESULT GetTrace(VemoTrace** ppTrace) override;
    VEMO_RESULT GetPrograms(VemoPrograms** ppPrograms) override;

private:
    VemoTraceImpl m_Trace;
    VemoDebugImpl m_Debug;
    // Contexts keep a reference to this member, so the factory must outlive them.
    VemoProgramsImpl m_Programs;
    std::wstring m_CacheFolder;
};

VemoFactoryImpl& GetRuntimeFactory();

}  // namespace vemo

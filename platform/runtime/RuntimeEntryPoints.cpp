// The exported entry points of libvemort64.so. No exception leaves them.

#include <new>

#include "VemoFactoryImpl.h"
#include "VirtualAudioInputImpl.h"

#define VEMO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Same major version, and not newer than this runtime.
bool VersionAccepted(uint64_t version) {
    return (version >> 48) == (vemo::VEMO_FULL_VERSION >> 48) && version <= vemo::VEMO_FULL_VERSION;
}

}  // namespace

VEMO_EXPORT VEMO_RESULT VemoInit(uint64_t version, vemo::VemoFactory** ppFactory) {
    try {
        if (ppFactory == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (!VersionAccepted(version)) {
            return VEMO_NOT_SUPPORTED;
        }
        *ppFactory = &vemo::GetRuntimeFactory();
        return VEMO_OK;
    } catch (...) {
        return VEMO_UNEXPECTED;
    }
}

VEMO_EXPORT VEMO_RESULT VemoQueryVersion(uint64_t* pVersion) {
    if (pVersion == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *pVersion = vemo::VEMO_FULL_VERSION;
    return VEMO_OK;
}

// The context is not needed: the virtual device belongs to the process.
VEMO_EXPORT VEMO_RESULT VemoCreateVirtualAudioManager(uint64_t version, vemo::VemoContext* pContext,
                                                      vemo::VirtualAudioManager** ppManager) {
    (void)pContext;
    if (ppManager == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppManager = nullptr;
    if (!VersionAccepted(version)) {
        return VEMO_NOT_SUPPORTED;
    }
    auto* pManager = new (std::nothrow) vemo::runtime::VirtualAudioManagerImpl();
    if (pManager == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return vemo::VemoCreateAcquired(pManager, ppManager);
}

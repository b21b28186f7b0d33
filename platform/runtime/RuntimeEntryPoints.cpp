// The exported entry points of libvemort64.so. No exception leaves them.

#include "VemoFactoryImpl.h"

#define VEMO_EXPORT extern "C" __attribute__((visibility("default")))

VEMO_EXPORT VEMO_RESULT VemoInit(uint64_t version, vemo::VemoFactory** ppFactory) {
    try {
        if (ppFactory == nullptr) {
            return VEMO_INVALID_ARG;
        }
        // Same major version, and not newer than this runtime.
        if ((version >> 48) != (vemo::VEMO_FULL_VERSION >> 48) || version > vemo::VEMO_FULL_VERSION) {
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

// The entry points of driver_tarnvr.so. Loading the library attaches it and
// unloading detaches it, as the same functions the tests call.
#include "DriverEntryPoints.h"

#define TARNVR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kAddressInThisLibrary = 0;

__attribute__((constructor)) void OnLibraryLoaded() {
    DriverEntryPoints::Attach(g_VemoFactoryHelper, &kAddressInThisLibrary);
}

__attribute__((destructor)) void OnLibraryUnloaded() { DriverEntryPoints::Detach(g_VemoFactoryHelper); }

}  // namespace

TARNVR_EXPORT void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    return DriverEntryPoints::HmdDriverFactory(pInterfaceName, pReturnCode);
}

TARNVR_EXPORT int RegisterDriver() { return DriverEntryPoints::RegisterDriverWorker(true); }

TARNVR_EXPORT int UnregisterDriver() { return DriverEntryPoints::RegisterDriverWorker(false); }

TARNVR_EXPORT int GetProperties(vemo::VemoPropertyStorage** ppProperties) {
    return DriverEntryPoints::GetProperties(ppProperties);
}

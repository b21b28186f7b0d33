// The entry points of driver_tarnvr.so. Loading the library attaches it and
// unloading detaches it (a static object's constructor and destructor), as
// the same functions the tests call.
#include "DriverEntryPoints.h"

#define TARNVR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const int kAddressInThisLibrary = 0;

// Made right after the runtime's helper and destroyed right before it, so
// attach and detach always find it alive.
struct LibraryAttachment {
    LibraryAttachment() { DriverEntryPoints::Attach(g_VemoFactoryHelper, &kAddressInThisLibrary); }
    ~LibraryAttachment() { DriverEntryPoints::Detach(g_VemoFactoryHelper); }
};
LibraryAttachment g_Attachment __attribute__((init_priority(102)));

}  // namespace

TARNVR_EXPORT void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    return DriverEntryPoints::HmdDriverFactory(pInterfaceName, pReturnCode);
}

TARNVR_EXPORT int RegisterDriver() { return DriverEntryPoints::RegisterDriverWorker(true); }

TARNVR_EXPORT int UnregisterDriver() { return DriverEntryPoints::RegisterDriverWorker(false); }

TARNVR_EXPORT int GetProperties(vemo::VemoPropertyStorage** ppProperties) {
    return DriverEntryPoints::GetProperties(ppProperties);
}

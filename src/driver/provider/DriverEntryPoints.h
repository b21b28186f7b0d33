#pragma once

#include <cstdint>
#include <string>

#include "DriverRegistration.h"
#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"

class IServerTrackedDeviceProviderImpl;
class IVRWatchdogProviderImpl;

// Everything the outside sees of the driver library. The library's
// constructor and destructor call Attach and Detach; tests call them
// directly.
namespace DriverEntryPoints {

// Counts attaches; the first loads the framework runtime (beside the
// library first) and notes the library's folder. False when the runtime
// cannot be loaded: the factory then hands out nothing (200).
bool Attach(VemoFactoryHelper& helper, const void* addressInLibrary);
// The last detach releases the runtime.
void Detach(VemoFactoryHelper& helper);
uint32_t GetAttachCount();
bool IsRuntimeLoaded();
// The library's folder with its trailing slash; empty before the first attach.
std::string GetModuleFolder();

// Two levels above the library's folder ("/d/bin/linux64/" gives "/d");
// empty when there is no such folder.
std::string DriverRoot(const std::string& moduleFolder);

// The host's factory: the provider or the watchdog by interface name, each
// one instance per process made on first request; null with 106 for a null
// name, 105 for an unknown one, 200 when the runtime is not loaded. The code
// is written only when its pointer is not null.
void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode);

// Registers (add) or removes the driver's folder, two levels above the
// library's folder, with the host's path-registration tool. 1 on success.
int RegisterDriverWorker(bool add, const DriverRegistration::Runner& runner = DriverRegistration::RunTool);

// The process-wide driver settings, with a reference for the caller; 1 when
// handed out, 0 for a null out pointer.
int GetProperties(vemo::VemoPropertyStorage** ppProperties);

}  // namespace DriverEntryPoints

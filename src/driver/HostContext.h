#pragma once

#include "VRHostInterfaces.h"

// The host's driver context of this process and the host interfaces fetched
// from it, each once by version and shared by every driver object. An
// interface the host did not give is asked for again on its next use.
//
// The providers set the context in their Init and clear it in Cleanup; the
// device drivers only read. Every slot is atomic: poses are pushed from the
// network threads while the host's threads activate devices.
namespace HostContext {

// Keeps the context and forgets every cached interface.
void SetContext(vr::IVRDriverContext* pContext);
vr::IVRDriverContext* GetContext();
// Forgets the context and the interfaces.
void Clear();

vr::IVRServerDriverHost* ServerDriverHost();
vr::IVRSettings* Settings();
vr::IVRProperties* Properties();
vr::IVRDriverLog* DriverLog();
vr::IVRDriverManager* DriverManager();
vr::IVRResources* Resources();
vr::IVRDriverInput* DriverInput();
vr::IVRWatchdogHost* WatchdogHost();

}  // namespace HostContext

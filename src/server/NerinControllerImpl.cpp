/*
 * Joins the input device and the pose manager in one object: capabilities and events go to both
 * bases, poses first.
 */
#include "NerinControllerImpl.h"

#include "SessionMessages.h"

namespace nerin {

NerinControllerImpl::NerinControllerImpl(NerinUserImpl* pUser)
    : NerinInputImpl(pUser, tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER), TrackableDeviceBase("") {}

VEMO_RESULT NerinControllerImpl::InitCaps(const tarn::TrackableDeviceCaps& caps) {
    const VEMO_RESULT result = NerinInputImpl::InitCaps(caps);
    // The pose manager learns its path only here, from the same identifier.
    TrackableDeviceBase::InitWithPath(caps.id.c_str());
    return result;
}

void NerinControllerImpl::OnInputEvent(const tarn::DeviceEvent& event) {
    TrackableDeviceBase::OnDeviceEvent(event);
    NerinInputImpl::OnInputEvent(event);
}

bool NerinControllerImpl::QueryExtraInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (iid == NerinTrackedDevice::IID()) {
        *ppInterface = static_cast<NerinTrackedDevice*>(this);
        // QueryInterface in the base acquires the reference after true.
        return true;
    }
    return false;
}

}  // namespace nerin

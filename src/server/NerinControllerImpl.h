#pragma once

#include "NerinInputImpl.h"
#include "TrackableDeviceBase.h"

namespace nerin {

// A hand controller: an input device that also carries its pose manager,
// which keeps the poses of "<id>/pose" and tells the host driver of each.
// The server's userless controller serves as the storage of the
// "Controller" settings section.
class NerinControllerImpl : public NerinInputImpl, public TrackableDeviceBase {
public:
    explicit NerinControllerImpl(NerinUserImpl* pUser);

    uint32_t Acquire() override { return NerinInputImpl::Acquire(); }
    uint32_t Release() override { return NerinInputImpl::Release(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        return NerinInputImpl::QueryInterface(iid, ppInterface);
    }

    // The two callback lists: the controller's input and the pose manager's poses.
    VEMO_RESULT AddCallback(NerinControllerCallback* pCallback) override {
        return NerinInputImpl::AddCallback(pCallback);
    }
    VEMO_RESULT RemoveCallback(NerinControllerCallback* pCallback) override {
        return NerinInputImpl::RemoveCallback(pCallback);
    }
    VEMO_RESULT AddCallback(NerinTrackedDeviceCallback* pCallback) override {
        return TrackableDeviceBase::AddCallback(pCallback);
    }
    VEMO_RESULT RemoveCallback(NerinTrackedDeviceCallback* pCallback) override {
        return TrackableDeviceBase::RemoveCallback(pCallback);
    }

    VEMO_RESULT InitCaps(const tarn::TrackableDeviceCaps& caps) override;
    // Poses to the pose manager, then the inputs to the controller callbacks.
    void OnInputEvent(const tarn::DeviceEvent& event) override;

protected:
    ~NerinControllerImpl() override = default;
    bool QueryExtraInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
};

}  // namespace nerin

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NerinBaseImpl.h"
#include "NerinController.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"

namespace tarn {
class DeviceEvent;
class TrackableDeviceCaps;
}  // namespace tarn

class NerinUserImpl;

// An input device a client announced in its capabilities: named after the
// capability's identifier, described by its "Description" property, with its
// input and output paths. Input events for its paths go to its controller
// callbacks; output events go back to the client through its user.
class NerinInputImpl : public vemo::VemoInterfaceBase, public nerin::NerinBaseImpl<nerin::NerinController> {
public:
    static constexpr uint32_t kStatusConnected = 0;
    static constexpr uint32_t kStatusDisconnected = 1;

    NerinInputImpl(NerinUserImpl* pUser, int32_t deviceClass);

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    int32_t GetType() override { return m_DeviceClass; }
    const wchar_t* GetName() override;
    VEMO_RESULT SetName(const wchar_t* name) override;
    VEMO_RESULT GetStatus() override;
    VEMO_RESULT AddCallback(nerin::NerinControllerCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinControllerCallback* pCallback) override;
    VEMO_RESULT SendDeviceEvent(const char* path, const vemo::VemoVariant& value, uint64_t flags) override;

    // Takes the capability's identifier, description and paths.
    virtual VEMO_RESULT InitCaps(const tarn::TrackableDeviceCaps& caps);
    // The client's input events for this device's input paths.
    virtual void OnInputEvent(const tarn::DeviceEvent& event);
    void SetDeviceStatus(uint32_t status);
    std::string GetDeviceId();
    std::vector<std::string> GetInputs();
    std::vector<std::string> GetOutputs();
    // The user is going: later output events are dropped.
    void DetachUser();

protected:
    ~NerinInputImpl() override = default;
    // The identities this object answers besides the controller's own.
    virtual bool QueryExtraInterface(const vemo::VemoGuid& iid, void** ppInterface);

private:
    const int32_t m_DeviceClass;
    vemo::VemoCriticalSection m_Lock;
    NerinUserImpl* m_pUser;  // not held: the user holds its devices and detaches itself
    std::string m_DeviceId;
    std::vector<std::string> m_Inputs;
    std::vector<std::string> m_Outputs;
    uint32_t m_Status = kStatusDisconnected;
    vemo::VemoCallbackBase<nerin::NerinControllerCallback> m_Callbacks;
};

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "TrackableDeviceDriver.h"

// A hand controller of the client as the host sees it: the identity of a
// controller family (properties, input profile), one host input component
// per input of that family, and a haptic output whose pulses go back to the
// client.
//
// The client names an input by the controller's name followed by the
// component's name without its "/input" part: "/ctrlLeft/trigger/value"
// updates "/input/trigger/value". A name without a component of its own
// stands for its usual one: a true or false for "<name>/click", a number for
// "<name>/value", an [x, y] pair for "<name>/x" and "<name>/y". Haptic pulses go to "<name>/haptic" as a
// float 3-D point (duration in seconds, frequency in Hz, amplitude 0 to 1).
class ControllerDriver : public TrackableDeviceDriver {
public:
    enum class InputKind { kBoolean, kScalarOneSided, kScalarTwoSided };
    struct Input {
        const char* component;  // the host's name, "/input/..."
        InputKind kind;
    };
    struct StringProperty {
        vr::ETrackedDeviceProperty prop;
        std::string value;
    };
    struct Identity {
        std::vector<StringProperty> strings;
        std::vector<Input> inputs;
    };

    static constexpr const char* kHapticComponent = "/output/haptic";
    static constexpr const char* kHapticPath = "/haptic";

    enum class Family { kVive, kOculusTouch };

    // The family for a controller: by the application setting
    // "HeadsetProfile" (0 to 3 Vive, anything else Touch), by the
    // controller's description when the setting cannot be read.
    static Family ChooseFamily(const std::optional<int64_t>& headsetProfile, const std::string& description);
    // A driver of the family the settings choose.
    static std::shared_ptr<ControllerDriver> Create(nerin::NerinController* pController,
                                                    PoseCorrector* pPoseCorrector, AppSettings* pAppSettings);

    ControllerDriver(nerin::NerinController* pController, PoseCorrector* pPoseCorrector, AppSettings* pAppSettings);
    ~ControllerDriver() override;

    // Writes the identity and creates the components once the host has
    // activated the device; before that there is no container to write to.
    int Init() override;
    void Terminate() override;
    bool IsDisplayDevice() override { return false; }
    // Haptic pulses for this controller's output go to the client.
    void ProcessEvent(const vr::VREvent_t& event) override;
    void OnControllerInput(const char* path, const vemo::VemoVariant& value) override;

    // The role the device name gives: "/ctrlLeft" left, "/ctrlRight" right.
    vr::ETrackedControllerRole GetRole();
    vr::VRInputComponentHandle_t GetHapticHandle();

protected:
    // The family's identity for a hand.
    virtual Identity MakeIdentity(vr::ETrackedControllerRole role) = 0;

private:
    struct Component {
        std::string clientPath;
        InputKind kind;
        vr::VRInputComponentHandle_t handle;
    };

    std::optional<Component> FindComponent(const std::string& clientPath);
    static void Update(const Component& component, float value);

    vemo::VemoInterfacePtr_T<AppSettings> m_pAppSettings;
    // Guarded by the driver lock.
    vr::PropertyContainerHandle_t m_ComponentsContainer = vr::k_ulInvalidPropertyContainer;
    std::vector<Component> m_Components;
    vr::VRInputComponentHandle_t m_HapticHandle = vr::k_ulInvalidInputComponentHandle;
};

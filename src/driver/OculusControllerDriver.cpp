#include "OculusControllerDriver.h"

namespace {

using Kind = ControllerDriver::InputKind;

const ControllerDriver::Input kLeftButtons[] = {
    {"/input/x/click", Kind::kBoolean},
    {"/input/x/touch", Kind::kBoolean},
    {"/input/y/click", Kind::kBoolean},
    {"/input/y/touch", Kind::kBoolean},
};

const ControllerDriver::Input kRightButtons[] = {
    {"/input/a/click", Kind::kBoolean},
    {"/input/a/touch", Kind::kBoolean},
    {"/input/b/click", Kind::kBoolean},
    {"/input/b/touch", Kind::kBoolean},
};

const ControllerDriver::Input kCommon[] = {
    {"/input/system/click", Kind::kBoolean},
    {"/input/trigger/value", Kind::kScalarOneSided},
    {"/input/trigger/touch", Kind::kBoolean},
    {"/input/trigger/click", Kind::kBoolean},
    {"/input/grip/value", Kind::kScalarOneSided},
    {"/input/grip/touch", Kind::kBoolean},
    {"/input/joystick/x", Kind::kScalarTwoSided},
    {"/input/joystick/y", Kind::kScalarTwoSided},
    {"/input/joystick/click", Kind::kBoolean},
    {"/input/joystick/touch", Kind::kBoolean},
    {"/input/thumbrest/touch", Kind::kBoolean},
};

}  // namespace

ControllerDriver::Identity OculusControllerDriver::MakeIdentity(vr::ETrackedControllerRole role) {
    const bool right = role == vr::TrackedControllerRole_RightHand;
    const std::string serial = right ? "WMHD316Q512X13_Controller_Right" : "WMHD316Q512X13_Controller_Left";
    Identity identity;
    identity.strings = {
        {vr::Prop_ManufacturerName_String, "Oculus"},
        {vr::Prop_ModelNumber_String, right ? "Oculus Rift S (Right Controller)" : "Oculus Rift S (Left Controller)"},
        {vr::Prop_RenderModelName_String, right ? "oculus_rifts_controller_right" : "oculus_rifts_controller_left"},
        {vr::Prop_SerialNumber_String, serial},
        {vr::Prop_RegisteredDeviceType_String, "oculus/" + serial},
        {vr::Prop_TrackingSystemName_String, "oculus"},
        {vr::Prop_ControllerType_String, "oculus_touch"},
        {vr::Prop_LegacyInputProfile_String, "oculus_touch"},
        {vr::Prop_ResourceRoot_String, "oculus"},
        {vr::Prop_InputProfilePath_String, "{oculus}/input/touch_profile.json"},
    };
    if (right) {
        identity.inputs.assign(std::begin(kRightButtons), std::end(kRightButtons));
    } else {
        identity.inputs.assign(std::begin(kLeftButtons), std::end(kLeftButtons));
    }
    identity.inputs.insert(identity.inputs.end(), std::begin(kCommon), std::end(kCommon));
    return identity;
}

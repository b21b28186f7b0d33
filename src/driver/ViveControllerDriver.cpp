#include "ViveControllerDriver.h"

namespace {

const ControllerDriver::Input kInputs[] = {
    {"/input/system/click", ControllerDriver::InputKind::kBoolean},
    {"/input/application_menu/click", ControllerDriver::InputKind::kBoolean},
    {"/input/grip/click", ControllerDriver::InputKind::kBoolean},
    {"/input/trigger/click", ControllerDriver::InputKind::kBoolean},
    {"/input/trigger/value", ControllerDriver::InputKind::kScalarOneSided},
    {"/input/trackpad/x", ControllerDriver::InputKind::kScalarTwoSided},
    {"/input/trackpad/y", ControllerDriver::InputKind::kScalarTwoSided},
    {"/input/trackpad/click", ControllerDriver::InputKind::kBoolean},
    {"/input/trackpad/touch", ControllerDriver::InputKind::kBoolean},
};

}  // namespace

ControllerDriver::Identity ViveControllerDriver::MakeIdentity(vr::ETrackedControllerRole role) {
    const std::string serial = role == vr::TrackedControllerRole_RightHand ? "LHR-ABCCDE98" : "LHR-ABCCDE97";
    Identity identity;
    identity.strings = {
        {vr::Prop_ManufacturerName_String, "HTC"},
        {vr::Prop_ModelNumber_String, "Vive Controller MV"},
        {vr::Prop_RenderModelName_String, "vr_controller_vive_1_5"},
        {vr::Prop_SerialNumber_String, serial},
        {vr::Prop_TrackingSystemName_String, "lighthouse"},
        {vr::Prop_ControllerType_String, "vive_controller"},
        {vr::Prop_LegacyInputProfile_String, "vive_controller"},
        {vr::Prop_ResourceRoot_String, "htc"},
        {vr::Prop_InputProfilePath_String, "{htc}/input/vive_controller_profile.json"},
    };
    identity.inputs.assign(std::begin(kInputs), std::end(kInputs));
    return identity;
}

/*
 * Checks how a controller driver is chosen, what it declares to the VR host, and how events travel
 * through it in both directions. Client messages enter through the rig's user and come out as
 * component and pose updates in a recording host; haptic events queued at the host go through
 * ProcessEvent and end as a message of the fake session. Drivers are made either by the real
 * selection or directly by the fixture's Make. Components exist once Activate has given the driver
 * its container, so tests activate before they look up handles.
 */
#include "ControllerDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "DeviceDriverRig.h"
#include "OculusControllerDriver.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "ViveControllerDriver.h"

namespace {

using Family = ControllerDriver::Family;

const std::vector<std::string> kTouchRightInputs = {
    "/a/click", "/a/touch", "/trigger/value", "/trigger/touch", "/joystick/x", "/joystick/y", "/battery"};

class ControllerDriverTest : public ::testing::Test {
protected:
    // Constructs the class directly and so bypasses ChooseFamily; a fault in the selection then
    // cannot affect the tests of the drivers themselves.
    std::shared_ptr<ControllerDriver> Make(Family family, const vemo::VemoInterfacePtr_T<nerin::NerinController>& pController) {
        if (family == Family::kVive) {
            return std::make_shared<ViveControllerDriver>(pController.GetPtr(), &corrector, nullptr);
        }
        return std::make_shared<OculusControllerDriver>(pController.GetPtr(), &corrector, nullptr);
    }
    // Collects the component names of one device. A set hides duplicates, which is why the
    // repeated Init below is checked by the host's total count instead.
    std::set<std::string> ComponentNames(vr::PropertyContainerHandle_t container) {
        std::set<std::string> names;
        for (const FakeVRHost::Component& component : rig.host.Components()) {
            if (component.container == container) {
                names.insert(component.name);
            }
        }
        return names;
    }
    // Reports a missing component by name and returns 0, so the test goes on to its other checks
    // without dereferencing an empty result.
    vr::VRInputComponentHandle_t Handle(vr::PropertyContainerHandle_t container, const std::string& name) {
        const auto component = rig.host.FindComponent(container, name);
        EXPECT_TRUE(component) << name;
        return component ? component->handle : 0;
    }

    // Declared first and so destroyed last: the host context is set before client and corrector
    // exist and is cleared after they are gone.
    HostRig rig;
    ClientRig client;
    // The drivers take this by address. They are locals of the tests, so they are destroyed before
    // the fixture's corrector.
    PoseCorrector corrector;
};

TEST_F(ControllerDriverTest, TheFamilyFollowsTheHeadsetProfile) {
    struct Case {
        // No value stands for a profile that could not be read; in that case the controller's
        // description decides.
        std::optional<int64_t> profile;
        const char* description;
        Family family;
        const char* trace;
    };
    // A profile number outranks the description: 3 gives Vive although the text says Oculus6DoF.
    // The numbers 8, 9 and -1 get the same family as 4 and 7, so the trace is what tells the
    // default from a real match.
    const Case cases[] = {
        {0, "", Family::kVive, "Added Vive controller driver"},
        {3, "Oculus6DoF", Family::kVive, "Added Vive controller driver"},
        {4, "", Family::kOculusTouch, "Added Oculus Touch controller driver"},
        {7, "", Family::kOculusTouch, "Added Oculus Touch controller driver"},
        {8, "", Family::kOculusTouch, "Defaulted to a Touch controller driver"},
        {9, "", Family::kOculusTouch, "Defaulted to a Touch controller driver"},
        {-1, "", Family::kOculusTouch, "Defaulted to a Touch controller driver"},
        {std::nullopt, "Oculus6DoF", Family::kOculusTouch, "Added Oculus Touch controller driver"},
        {std::nullopt, "Vive3DoF", Family::kVive, "Added Vive controller driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? std::to_string(*c.profile) : std::string("unreadable, ") + c.description);
        TraceCapture trace;
        EXPECT_EQ(ControllerDriver::ChooseFamily(c.profile, c.description), c.family);
        // Exactly one trace per choice; the capture is made anew for each case, so earlier cases
        // do not count.
        EXPECT_EQ(trace.Count(c.trace), 1u);
    }
}

TEST_F(ControllerDriverTest, CreateReadsTheApplicationSettings) {
    TempFolder folder;
    vemo::VemoInterfacePtr_T<AppSettings> pApp(new AppSettings(std::wstring(folder.Path().begin(), folder.Path().end())));
    auto pController = client.AddController("/ctrlLeft", {});
    // The profile is stored as a 64-bit integer. Setting it again below, to 5, changes what the
    // next Create returns, so the value is read on each call.
    ASSERT_EQ(VEMO_OK, pApp->SetProperty(L"HeadsetProfile", vemo::VemoScopedVariant(int64_t{2})));
    // The temporary pointer from Create lives until the end of the whole expression, long enough
    // for the cast; the result is compared with null and not kept.
    EXPECT_NE(dynamic_cast<ViveControllerDriver*>(ControllerDriver::Create(pController, &corrector, pApp).get()),
              nullptr);
    ASSERT_EQ(VEMO_OK, pApp->SetProperty(L"HeadsetProfile", vemo::VemoScopedVariant(int64_t{5})));
    EXPECT_NE(dynamic_cast<OculusControllerDriver*>(ControllerDriver::Create(pController, &corrector, pApp).get()),
              nullptr);
    // Without settings the description decides.
    EXPECT_NE(dynamic_cast<OculusControllerDriver*>(ControllerDriver::Create(pController, &corrector, nullptr).get()),
              nullptr);
}

TEST_F(ControllerDriverTest, EachFamilyAndHandHasItsIdentityAndComponents) {
    struct Case {
        Family family;
        const char* id;
        const char* manufacturer;
        const char* controllerType;
        const char* inputProfile;
        // OpenVR's role hint: 1 is the left hand, 2 the right.
        int32_t role;
        // A selection, not the full list. Together with notComponents it pins down what differs
        // between hands and families, such as x on the left and a on the right Touch controller.
        std::set<std::string> someComponents;
        std::set<std::string> notComponents;
    };
    const Case cases[] = {
        {Family::kVive, "/ctrlLeft", "HTC", "vive_controller", "{htc}/input/vive_controller_profile.json", 1,
         {"/input/trackpad/x", "/input/trackpad/touch", "/input/application_menu/click", "/input/trigger/value"},
         {"/input/joystick/x", "/input/a/click"}},
        {Family::kVive, "/ctrlRight", "HTC", "vive_controller", "{htc}/input/vive_controller_profile.json", 2,
         {"/input/grip/click", "/input/system/click"}, {"/input/x/click"}},
        {Family::kOculusTouch, "/ctrlLeft", "Oculus", "oculus_touch", "{oculus}/input/touch_profile.json", 1,
         {"/input/x/click", "/input/y/touch", "/input/joystick/y", "/input/grip/value"}, {"/input/a/click"}},
        {Family::kOculusTouch, "/ctrlRight", "Oculus", "oculus_touch", "{oculus}/input/touch_profile.json", 2,
         {"/input/a/click", "/input/b/touch", "/input/thumbrest/touch"}, {"/input/x/click", "/input/trackpad/x"}},
    };
    // The host keeps the components of earlier cases, so each case takes the next object id and
    // with it a container of its own.
    uint32_t objectId = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer) + c.id);
        auto pController = client.AddController(c.id, {});
        auto pDriver = Make(c.family, pController);
        // The provider's Init before the host took the device writes nothing.
        EXPECT_EQ(pDriver->Init(), 0);
        // Components created without a device would be filed under the invalid container, so that
        // is where a premature Init would show.
        EXPECT_TRUE(ComponentNames(vr::k_ulInvalidPropertyContainer).empty());

        ASSERT_EQ(pDriver->Activate(objectId), vr::VRInitError_None);
        // The recording host derives the container from the object id, so the third case, with id
        // 2, uses kContainerBase + 2. The id moves on here, after Activate has used it.
        const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase + objectId++;
        EXPECT_EQ(rig.host.GetString(container, vr::Prop_ManufacturerName_String), c.manufacturer);
        EXPECT_EQ(rig.host.GetString(container, vr::Prop_ControllerType_String), c.controllerType);
        EXPECT_EQ(rig.host.GetString(container, vr::Prop_InputProfilePath_String), c.inputProfile);
        EXPECT_EQ(rig.host.GetInt32(container, vr::Prop_ControllerRoleHint_Int32), c.role);
        EXPECT_EQ(rig.host.GetInt32(container, vr::Prop_DeviceClass_Int32), vr::TrackedDeviceClass_Controller);
        EXPECT_EQ(rig.host.GetBool(container, vr::Prop_DeviceProvidesBatteryStatus_Bool), true);
        const std::set<std::string> names = ComponentNames(container);
        for (const std::string& name : c.someComponents) {
            EXPECT_EQ(names.count(name), 1u) << name;
        }
        for (const std::string& name : c.notComponents) {
            EXPECT_EQ(names.count(name), 0u) << name;
        }
        // The handle the driver reports has to be the one the host gave out for this name, because
        // haptic events are recognised by that handle.
        const auto haptic = rig.host.FindComponent(container, ControllerDriver::kHapticComponent);
        ASSERT_TRUE(haptic);
        EXPECT_EQ(haptic->kind, FakeVRHost::ComponentKind::kHaptic);
        EXPECT_EQ(pDriver->GetHapticHandle(), haptic->handle);

        // Init again in the same activation makes no second set.
        const size_t count = rig.host.Components().size();
        pDriver->Init();
        // The total count would reveal duplicates that a set of names would hide.
        EXPECT_EQ(rig.host.Components().size(), count);
        pDriver->Deactivate();
        // Deactivate forgets the handle, so a late haptic event of the host no longer matches.
        EXPECT_EQ(pDriver->GetHapticHandle(), vr::k_ulInvalidInputComponentHandle);
    }
}

TEST_F(ControllerDriverTest, TheClientsInputEventsUpdateTheComponents) {
    // The capabilities name full paths, their short forms and one path, /nothing, for which the
    // driver has no component.
    auto pController = client.AddController(
        "/ctrlRight", {"/a/click", "/a", "/trigger/value", "/trigger", "/joystick", "/joystick/x", "/nothing"});
    auto pDriver = Make(Family::kOculusTouch, pController);
    pDriver->Activate(0);
    pDriver->OnConnected();
    const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase;
    const auto aClick = Handle(container, "/input/a/click");
    const auto trigger = Handle(container, "/input/trigger/value");
    const auto stickX = Handle(container, "/input/joystick/x");
    const auto stickY = Handle(container, "/input/joystick/y");
    // A trigger runs from 0 to 1 and a stick axis from -1 to 1. With the wrong unit the host would
    // misjudge a value such as the -0.25 sent below.
    ASSERT_EQ(rig.host.FindComponent(container, "/input/trigger/value")->scalarUnits,
              vr::VRScalarUnits_NormalizedOneSided);
    ASSERT_EQ(rig.host.FindComponent(container, "/input/joystick/x")->scalarUnits,
              vr::VRScalarUnits_NormalizedTwoSided);

    // Eight messages follow. Two reach the click, two the trigger, and the stick pair is split
    // into one update for x and one for y before x gets another; the last two messages have no
    // effect.
    client.SendValue("/ctrlRight/a/click", "true");
    client.SendValue("/ctrlRight/a", "false");            // short for /click
    client.SendValue("/ctrlRight/trigger/value", "0.5");
    client.SendValue("/ctrlRight/trigger", "0.75");       // short for /value
    client.SendValue("/ctrlRight/joystick", "[0.5,-0.25]");  // the pair for /x and /y
    client.SendValue("/ctrlRight/joystick/x", "1");
    client.SendValue("/ctrlRight/nothing", "true");
    client.SendValue("/ctrlRight/a/click", "\"yes\"");   // no input's type

    const auto clicks = rig.host.UpdatesOf(aClick);
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(clicks[0].boolValue);
    EXPECT_FALSE(clicks[1].boolValue);
    const auto triggers = rig.host.UpdatesOf(trigger);
    ASSERT_EQ(triggers.size(), 2u);
    // 0.5, 0.75, 1 and -0.25 have exact binary forms, so comparing floats for equality is sound
    // here.
    EXPECT_EQ(triggers[0].scalarValue, 0.5f);
    EXPECT_EQ(triggers[1].scalarValue, 0.75f);
    const auto xs = rig.host.UpdatesOf(stickX);
    const auto ys = rig.host.UpdatesOf(stickY);
    ASSERT_EQ(xs.size(), 2u);
    ASSERT_EQ(ys.size(), 1u);
    EXPECT_EQ(xs[0].scalarValue, 0.5f);
    EXPECT_EQ(xs[1].scalarValue, 1.0f);
    EXPECT_EQ(ys[0].scalarValue, -0.25f);
    // 2 clicks, 2 trigger values, 2 for x and 1 for y make 7. A larger total would mean that
    // /nothing or the string value had reached some component.
    EXPECT_EQ(rig.host.ComponentUpdates().size(), 7u);
}

TEST_F(ControllerDriverTest, HapticPulsesGoBackToTheClientThroughTheUser) {
    auto pController = client.AddController("/ctrlLeft", {});
    auto pDriver = Make(Family::kVive, pController);
    // An object id other than 0 makes a mix-up of the id or the container visible.
    pDriver->Activate(4);
    const vr::PropertyContainerHandle_t container = FakeVRHost::kContainerBase + 4;
    const vr::VRInputComponentHandle_t haptic = pDriver->GetHapticHandle();
    // Object id and container are the driver's own and the handle alone differs, so the handle
    // must be what the driver filters by.
    rig.host.QueueHapticEvent(4, container, haptic + 100, 1, 1, 1);  // another device's output
    vr::VREvent_t other{};
    other.eventType = vr::VREvent_WirelessDisconnect;
    rig.host.QueueEvent(other);
    rig.host.QueueHapticEvent(4, container, haptic, 0.125f, 160.0f, 0.5f);
    // As the provider's RunFrame dispatches the host's events.
    vr::VREvent_t event;
    // Both foreign events are passed to the driver too, so ignoring them is the driver's task and
    // not the loop's.
    while (rig.host.PollNextEvent(&event, sizeof(event))) {
        pDriver->ProcessEvent(event);
    }

    const auto sent = client.Session().SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, tarn::CHANNEL_SENSORS_OUT);
    ASSERT_FALSE(sent[0].data.empty());
    // The message starts with its operation code and the JSON follows; Parse below takes the whole
    // message, code byte included.
    EXPECT_EQ(sent[0].data[0], tarn::SENSOR_OP_CODE_DEVICE_EVENT);
    tarn::DeviceEvent out;
    ASSERT_TRUE(out.Parse(sent[0].data.data(), sent[0].data.size()));
    ASSERT_EQ(out.GetEntries().size(), 1u);
    // The id is the controller's name plus /haptic, the output path that AddController put into
    // the capabilities.
    EXPECT_EQ(out.GetEntries()[0].id, "/ctrlLeft/haptic");
    ASSERT_EQ(out.GetEntries()[0].data.size(), 1u);
    vemo::JSONParser::Element* pValue = nullptr;
    // Starts at 1 so that the 0 expected below must have been written by Get.
    uint64_t flags = 1;
    int64_t time = 0;
    out.GetEntries()[0].data[0].Get(&pValue, flags, time);
    ASSERT_NE(pValue, nullptr);
    // The three numbers are duration in seconds, frequency and amplitude, in the order they were
    // queued. 0.125 and 0.5 are exact in binary, so the text carries no rounding digits.
    EXPECT_EQ(out.GetParser()->Stringify(pValue), "[0.125,160,0.5]");
    EXPECT_EQ(flags, 0u);

    // Not activated: no haptic component, nothing goes out.
    pDriver->Deactivate();
    // Uses the handle of the ended activation, as an event still in the host's queue would.
    rig.host.QueueHapticEvent(4, container, haptic, 0.125f, 160.0f, 0.5f);
    while (rig.host.PollNextEvent(&event, sizeof(event))) {
        pDriver->ProcessEvent(event);
    }
    EXPECT_EQ(client.Session().SentMessages().size(), 1u);
}

TEST_F(ControllerDriverTest, ControllerPosesReachTheHostWithTheirMotion) {
    auto pController = client.AddController("/ctrlLeft", {});
    auto pDriver = Make(Family::kOculusTouch, pController);
    pDriver->Activate(1);
    pDriver->OnConnected();
    client.Send(R"({"events":[{"id":"/ctrlLeft/pose","data":[{"time":5,"val":{"orient":[0,0,0,1],"pos":[1,2,3],"posV":[4,5,6]}}]}]})");
    const auto poses = rig.host.PoseUpdatesOf(1);
    // One update in total: neither Activate nor OnConnected has reported a pose, the client's
    // event did.
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_TRUE(poses[0].pose.deviceIsConnected);
    EXPECT_EQ(poses[0].pose.vecPosition[2], 3.0);
    EXPECT_EQ(poses[0].pose.vecVelocity[0], 4.0);
    pDriver->OnDisconnected();
    // The disconnect sends an update of its own without a client event, so the host learns at once
    // that the device is gone.
    ASSERT_EQ(rig.host.PoseUpdatesOf(1).size(), 2u);
    EXPECT_FALSE(rig.host.PoseUpdatesOf(1).back().pose.deviceIsConnected);
}

}  // namespace

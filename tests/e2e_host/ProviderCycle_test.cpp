// The driver library loaded into this process as the host loads it, its
// provider initialized, cleaned up and initialized again: each time a
// headset is admitted, its poses reach the host and a controller's haptic
// pulse from the host reaches the headset.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ClientScript.h"
#include "ClientSession.h"
#include "CommandRun.h"
#include "FakeVRHost.h"
#include "HeadsetClient.h"
#include "TarnProtocol.h"
#include "TempFolder.h"
#include "WaitUntil.h"

namespace {

using tarn::client::HeadsetClient;
using tarn::client::SessionCommands;

// The message is the op code byte followed directly by the JSON text, with no length and no
// terminating zero.
std::vector<uint8_t> Caps(const std::string& json) {
    std::vector<uint8_t> message{tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS};
    message.insert(message.end(), json.begin(), json.end());
    return message;
}

TEST(ProviderCycle, CleanupThenInitAgainServesTheNextHeadsetWithPosesAndHaptics) {
    TempFolder folder;
    const std::string appData = folder.File("appdata");
    std::filesystem::create_directories(appData + "/Quorva/OpenVR/settings");
    std::filesystem::create_directories(appData + "/openvr");
    std::filesystem::create_directories(folder.File("logs"));
    std::ofstream(appData + "/openvr/openvrpaths.vrpath")
        << R"({"config": [], "runtime": [], "log": [")" << folder.File("logs") << R"("], "external_drivers": []})";
    // Chosen once for both cycles, as the settings are written only once. The second Init
    // therefore needs the port that the first cycle used, so Cleanup has to have released it.
    const int port = FreeUdpPort();
    std::ofstream(appData + "/Quorva/OpenVR/settings/settings.json")
        << R"({"Headset": {"BindInterface": "127.0.0.1", "Port": )" << port << "}}";
    // The driver reads its environment once, at its first use in the process.
    setenv("LOCALAPPDATA", appData.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + folder.File("no-sound-server")).c_str(), 1);
    // The process id keeps the block apart from that of another test process running at the same
    // time.
    setenv("TARNVR_STATUS_BLOCK", ("/tarnvr-cycle-" + std::to_string(getpid())).c_str(), 1);
    setenv("TARNVR_MANAGEMENT_HOST", "127.0.0.1", 1);

    // Stays loaded, as a host keeps its drivers.
    void* pLibrary = dlopen((std::string(DRIVER_FOLDER) + "/bin/linux64/driver_tarnvr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(pLibrary, nullptr) << dlerror();
    using Factory = void* (*)(const char*, int*);
    const auto factory = reinterpret_cast<Factory>(dlsym(pLibrary, "HmdDriverFactory"));
    ASSERT_NE(factory, nullptr);
    int code = -1;
    // The factory returns a void pointer, so nothing but the version string passed in ties it to
    // this interface type; the two must name the same interface.
    auto* pProvider = static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, &code));
    ASSERT_NE(pProvider, nullptr);

    // The library and the provider object stay the same in both rounds, so whatever the first
    // leaves behind in them meets the second. The fake host and the client are new each time.
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        FakeVRHost host;
        ASSERT_EQ(pProvider->Init(host.Context()), vr::VRInitError_None);
        // Stands in for the host's activating of added devices. Devices can be added at any time
        // while the provider runs, so the waits below call this again after RunFrame.
        const auto activateAll = [&] {
            for (const FakeVRHost::Device& device : host.Devices()) {
                host.ActivateDevice(device.serial);  // once each; later calls are refused
            }
        };
        activateAll();

        tarn::client::ClientConfig config;
        config.port = static_cast<uint16_t>(port);
        // A different id in each cycle, so the second hello comes from a headset the provider has
        // not met before.
        config.hello.deviceId = "headset-" + std::to_string(cycle);
        config.hello.options = SessionCommands::HelloOptions("Headset", "TarnTestHeadset", "EDID-1", "", {"avc"}, {});
        HeadsetClient client(config);
        ASSERT_TRUE(client.Connect(tarn::client::ClientTransport::Udp));
        ASSERT_EQ(client.Hello(std::chrono::seconds(5)).kind, tarn::client::HelloOutcome::Kind::Accepted);
        // The id in the caps becomes the serial under which the fake host finds the controller
        // below.
        ASSERT_TRUE(client.Send(tarn::CHANNEL_SENSORS_IN,
                                Caps(R"({"id":"/ctrlLeft","class":"ctrl","desc":"Vive3DoF","DoF":true,)"
                                     R"("inputs":["/ctrlLeft/trigger/click"],"outputs":["/ctrlLeft/haptic"]})")));
        std::optional<FakeVRHost::Device> controller;
        // Nothing else drives the provider in this process, so each wait has to call RunFrame
        // itself, as a host does once per frame.
        ASSERT_TRUE(WaitUntil([&] {
            pProvider->RunFrame();
            activateAll();
            controller = host.FindDevice("/ctrlLeft");
            return controller.has_value();
        })) << "the controller of the caps is added";
        const std::optional<FakeVRHost::Device> headset = host.FindDevice("/hmd");
        ASSERT_TRUE(headset);

        int64_t frame = 0;
        EXPECT_TRUE(WaitUntil([&] {
            ++frame;
            // Sent again in every round, because a single UDP packet may be lost. The two numbers
            // grow with frame, 1000 and 1 and then 2000 and 2, so no pose repeats an earlier one.
            client.Send(tarn::CHANNEL_SENSORS_IN,
                        SessionCommands::Pose("/hmd", 1000 * frame, frame, {0, 0, 0, 1}, {0, 1.6f, 0}));
            pProvider->RunFrame();
            return !host.PoseUpdatesOf(headset->objectId).empty();
        })) << "the headset's poses reach the host";

        std::optional<FakeVRHost::Component> haptic;
        ASSERT_TRUE(WaitUntil([&] {
            pProvider->RunFrame();
            activateAll();
            // The output belongs to the property container of the device, not to its serial, and
            // is looked for only after the controller has been activated.
            haptic = host.FindComponent(host.TrackedDeviceToPropertyContainer(controller->objectId), "/output/haptic");
            return haptic.has_value();
        })) << "the activated controller has its haptic output";
        vr::VREvent_t event{};
        event.eventType = vr::VREvent_Input_HapticVibration;
        event.trackedDeviceIndex = controller->objectId;
        // Container and component handle are taken from the output just found; they tell the
        // driver which of its outputs the pulse is for.
        event.data.hapticVibration.containerHandle = haptic->container;
        event.data.hapticVibration.componentHandle = haptic->handle;
        event.data.hapticVibration.fDurationSeconds = 0.05f;
        event.data.hapticVibration.fFrequency = 160.0f;
        event.data.hapticVibration.fAmplitude = 0.5f;
        // Queued once, outside the wait, although the wait runs many frames: this is what makes
        // the exact count below meaningful.
        host.QueueEvent(event);
        size_t haptics = 0;
        EXPECT_TRUE(WaitUntil([&] {
            pProvider->RunFrame();
            // Empties the channel in each round, as other messages may arrive on it; those add
            // nothing to the count. The short time-out ends the inner loop so that the next frame
            // can run.
            while (auto message = client.Receive(tarn::CHANNEL_SENSORS_OUT, std::chrono::milliseconds(2))) {
                haptics += tarn::client::ClientScript::CountHaptics(message->data.data(), message->data.size());
            }
            return haptics > 0;
        })) << "the host's haptic pulse reaches the headset";
        // The wait is content with one or more; this also catches a pulse delivered twice in the
        // same round.
        EXPECT_EQ(haptics, 1u);

        client.Send(tarn::CHANNEL_SERVICE, SessionCommands::Stop());
        client.Close();
        // The headset leaves first, then the devices are deactivated, and only then is the
        // provider cleaned up. The fake host outlives all of this, since it is destroyed at the
        // end of the round, after Cleanup.
        for (const FakeVRHost::Device& device : host.Devices()) {
            host.DeactivateDevice(device.serial);
        }
        pProvider->Cleanup();
    }
}

}  // namespace

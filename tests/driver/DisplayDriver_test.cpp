#include "DisplayDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "DeviceDriverRig.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "VemoPropertyStorageExImpl.h"
#include "VideoPipeline.h"

namespace {

constexpr uint32_t kObjectId = 3;
constexpr vr::PropertyContainerHandle_t kContainer = FakeVRHost::kContainerBase + kObjectId;

// "HeadsetProfile" with any value.
class ProfileSetting final
    : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<vemo::VemoPropertyStorageEx>> {
public:
    explicit ProfileSetting(int64_t value) {
        const vemo::VemoVariant none{};
        m_PropertiesInfo[L"HeadsetProfile"] = std::make_shared<vemo::VemoPropertyInfoImpl>(
            L"HeadsetProfile", L"", vemo::VEMO_VARIANT_INT64, 0, vemo::VemoScopedVariant(value), none, none,
            vemo::VEMO_PROPERTY_ACCESS_FULL, nullptr);
    }
};

// The headset or the redirect device over the real video pipeline's
// properties, activated by the recording host.
class DisplayDriverTest : public ::testing::Test {
protected:
    DisplayDriverTest()
        : pPipeline(new VideoPipeline()),
          pApp(new AppSettings(std::wstring(folder.Path().begin(), folder.Path().end()))) {}

    std::unique_ptr<DisplayDriver> MakeDriver(bool redirect) {
        return std::make_unique<DisplayDriver>(&corrector, nullptr, static_cast<nerin::NerinVideoCompositor*>(pPipeline),
                                               pApp, nullptr, redirect);
    }
    void Set(const wchar_t* name, const vemo::VemoVariant& value) {
        ASSERT_EQ(VEMO_OK, pPipeline->SetProperty(name, value)) << vemo::ConvertUtf16ToUtf8(name);
    }
    std::optional<std::string> String(vr::ETrackedDeviceProperty prop) { return rig.host.GetString(kContainer, prop); }
    size_t WritesOf(vr::ETrackedDeviceProperty prop) {
        size_t count = 0;
        for (const FakeVRHost::PropertyWrite& write : rig.host.PropertyWrites()) {
            count += write.container == kContainer && write.prop == prop ? 1 : 0;
        }
        return count;
    }

    TraceCapture trace;
    HostRig rig;
    TempFolder folder;
    PoseCorrector corrector;
    vemo::VemoInterfacePtr_T<VideoPipeline> pPipeline;
    vemo::VemoInterfacePtr_T<AppSettings> pApp;
};

TEST_F(DisplayDriverTest, ProjectionComesFromTheFrustumOrElseFromTheFieldOfView) {
    struct Case {
        const char* name;
        vr::EVREye eye;
        vemo::VemoFloatVector4D frustum;  // of that eye
        vemo::VemoFloatSize fov;
        float expected[4];  // left, right, top, bottom
    };
    const Case cases[] = {
        {"left eye, no frustum: a right angle each way", vr::Eye_Left, {0, 0, 0, 0}, {1.5707964f, 1.5707964f},
         {-1.0f, 1.0f, -1.0f, 1.0f}},
        {"right eye, no frustum: narrower and taller", vr::Eye_Right, {0, 0, 0, 0}, {0.9272952f, 1.5707964f},
         {-0.5f, 0.5f, -1.0f, 1.0f}},
        {"right eye frustum", vr::Eye_Right, {1.2f, 1.1f, 1.0f, 0.9f}, {1.5707964f, 1.5707964f},
         {0.9f, 1.2f, 1.1f, 1.0f}},
        {"left eye frustum", vr::Eye_Left, {0.5f, -0.25f, 0.75f, -1.5f}, {1.5707964f, 1.5707964f},
         {-1.5f, 0.5f, -0.25f, 0.75f}},
    };
    auto pDriver = MakeDriver(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(L"FOV", vemo::VemoScopedVariant(c.fov));
        Set(c.eye == vr::Eye_Left ? L"FrustumLeft" : L"FrustumRight", vemo::VemoScopedVariant(c.frustum));
        float out[4] = {9, 9, 9, 9};
        pDriver->GetProjectionRaw(c.eye, &out[0], &out[1], &out[2], &out[3]);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], c.expected[i], 1e-5) << i;
        }
    }
    // The other eye's frustum is not looked at.
    Set(L"FrustumLeft", vemo::VemoScopedVariant(vemo::VemoFloatVector4D{0, 0, 0, 0}));
    float left = 0, right = 0, top = 0, bottom = 0;
    pDriver->GetProjectionRaw(vr::Eye_Left, &left, &right, &top, &bottom);
    EXPECT_NEAR(right, 1.0f, 1e-5);

    trace.Clear();
    pDriver->GetProjectionRaw(vr::Eye_Left, &left, nullptr, &top, &bottom);
    EXPECT_TRUE(trace.Contains("invalid parameters")) << trace.Log();
}

TEST_F(DisplayDriverTest, TheWindowHoldsBothEyesSideBySide) {
    Set(L"EyeResolution", vemo::VemoScopedVariant(vemo::VemoSize{1440, 1440}));
    auto pDriver = MakeDriver(false);
    int32_t x = -1, y = -1;
    uint32_t width = 0, height = 0;
    pDriver->GetWindowBounds(&x, &y, &width, &height);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, 2880u);
    EXPECT_EQ(height, 1440u);

    pDriver->GetRecommendedRenderTargetSize(&width, &height);
    EXPECT_EQ(width, 1440u);
    EXPECT_EQ(height, 1440u);

    const struct {
        vr::EVREye eye;
        uint32_t x;
    } viewports[] = {{vr::Eye_Left, 0}, {vr::Eye_Right, 1440}};
    for (const auto& viewport : viewports) {
        uint32_t vx = 7, vy = 7, vw = 0, vh = 0;
        pDriver->GetEyeOutputViewport(viewport.eye, &vx, &vy, &vw, &vh);
        EXPECT_EQ(vx, viewport.x) << viewport.eye;
        EXPECT_EQ(vy, 0u);
        EXPECT_EQ(vw, 1440u);
        EXPECT_EQ(vh, 1440u);
    }

    // A missing out-pointer: nothing written, an error traced.
    x = 5;
    width = 5;
    trace.Clear();
    pDriver->GetWindowBounds(&x, nullptr, &width, &height);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(width, 5u);
    EXPECT_TRUE(trace.Contains("GetWindowBounds(")) << trace.Log();
    EXPECT_TRUE(trace.Contains("invalid parameters")) << trace.Log();

    EXPECT_FALSE(pDriver->IsDisplayOnDesktop());
    EXPECT_FALSE(pDriver->IsDisplayRealDisplay());
    const vr::DistortionCoordinates_t d = pDriver->ComputeDistortion(vr::Eye_Right, 0.25f, 0.75f);
    for (const float* channel : {d.rfRed, d.rfGreen, d.rfBlue}) {
        EXPECT_EQ(channel[0], 0.25f);
        EXPECT_EQ(channel[1], 0.75f);
    }
}

TEST_F(DisplayDriverTest, TheIdentityFollowsTheHeadsetProfileAndTheCommonTableIsAlwaysWritten) {
    struct Case {
        int64_t profile;
        const char* manufacturer;  // null: no identity at all
        const char* serial;
        const char* registeredType;  // null: not written
        const char* expectedController;
    };
    const Case cases[] = {
        {0, "HTC", "LHR-ABCCDE96", nullptr, "vive_controller"},
        {3, "HTC", "LHR-ABCCDE96", nullptr, "vive_controller"},
        {4, "Oculus", "WMHD316Q512X13", "oculus/WMHD316Q512X13", nullptr},
        {7, "Oculus", "WMHD316Q512X13", "oculus/WMHD316Q512X13", nullptr},
        {8, nullptr, nullptr, nullptr, nullptr},
        {-1, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        HostRig host;  // a fresh host for each profile
        trace.Clear();
        // The application settings refuse values outside their table; the
        // driver does not count on it.
        vemo::VemoInterfacePtr_T<ProfileSetting> pProfile(new ProfileSetting(c.profile));
        auto pDriver = std::make_unique<DisplayDriver>(
            &corrector, nullptr, static_cast<nerin::NerinVideoCompositor*>(pPipeline), pProfile, nullptr, false);
        ASSERT_EQ(pDriver->Activate(kObjectId), vr::VRInitError_None);
        const auto string = [&](vr::ETrackedDeviceProperty prop) { return host.host.GetString(kContainer, prop); };
        if (c.manufacturer == nullptr) {
            EXPECT_FALSE(string(vr::Prop_SerialNumber_String));
            EXPECT_FALSE(string(vr::Prop_ManufacturerName_String));
            EXPECT_TRUE(trace.Contains("Invalid OPENVR_HEADSET_PROFILE value encountered (" +
                                       std::to_string(c.profile) + ")"))
                << trace.Log();
        } else {
            EXPECT_EQ(string(vr::Prop_ManufacturerName_String), c.manufacturer);
            EXPECT_EQ(string(vr::Prop_SerialNumber_String), c.serial);
            EXPECT_EQ(string(vr::Prop_RenderModelName_String), "generic_hmd");
            EXPECT_EQ(string(vr::Prop_RegisteredDeviceType_String),
                      c.registeredType ? std::optional<std::string>(c.registeredType) : std::nullopt);
            EXPECT_EQ(string(vr::Prop_ExpectedControllerType_String),
                      c.expectedController ? std::optional<std::string>(c.expectedController) : std::nullopt);
        }
        // The headset's and the common table, whatever the profile.
        EXPECT_EQ(host.host.GetInt32(kContainer, vr::Prop_DeviceClass_Int32), 1);
        EXPECT_EQ(host.host.GetBool(kContainer, vr::Prop_ContainsProximitySensor_Bool), true);
        EXPECT_TRUE(string(vr::Prop_NamedIconPathDeviceReady_String)
                        .value_or("")
                        .ends_with("/resources/icons/headset_status_ready.png"));
        EXPECT_EQ(host.host.GetUint64(kContainer, vr::Prop_CurrentUniverseId_Uint64), 10u);
        EXPECT_EQ(host.host.GetUint64(kContainer, vr::Prop_PreviousUniverseId_Uint64), 10u);
        EXPECT_EQ(host.host.GetBool(kContainer, vr::Prop_HasDriverDirectModeComponent_Bool), true);
        EXPECT_EQ(host.host.GetBool(kContainer, vr::Prop_HasVirtualDisplayComponent_Bool), false);
        EXPECT_EQ(host.host.GetFloat(kContainer, vr::Prop_SecondsFromVsyncToPhotons_Float), 0.01f);
        EXPECT_EQ(host.host.GetBool(kContainer, vr::Prop_IsOnDesktop_Bool), false);
        const auto events = host.host.VendorEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].objectId, kObjectId);
        EXPECT_EQ(events[0].type, vr::VREvent_WirelessDisconnect);
        EXPECT_TRUE(host.host.FindComponent(kContainer, "/proximity"));
        EXPECT_EQ(host.host.PoseUpdatesOf(kObjectId).size(), 1u) << "the pose pushed on activation";
    }
}

TEST_F(DisplayDriverTest, TheRedirectDeviceHasADisplayButNoDirectModeComponent) {
    auto pDriver = MakeDriver(true);
    ASSERT_EQ(pDriver->Activate(kObjectId), vr::VRInitError_None);
    EXPECT_EQ(pDriver->GetDeviceClass(), vr::TrackedDeviceClass_DisplayRedirect);
    EXPECT_EQ(rig.host.GetInt32(kContainer, vr::Prop_DeviceClass_Int32), 5);
    EXPECT_EQ(String(vr::Prop_ModelNumber_String), "Quorva Mirra for VR Redirect");
    EXPECT_EQ(String(vr::Prop_ManufacturerName_String), "Quorva");
    EXPECT_FALSE(String(vr::Prop_SerialNumber_String)) << "no headset identity";
    EXPECT_FALSE(String(vr::Prop_NamedIconPathDeviceReady_String)) << "no icons";
    EXPECT_EQ(rig.host.GetBool(kContainer, vr::Prop_HasDriverDirectModeComponent_Bool), true);

    EXPECT_EQ(pDriver->GetComponent("IVRDisplayComponent_002"), static_cast<vr::IVRDisplayComponent*>(pDriver.get()));
    EXPECT_EQ(pDriver->GetComponent("IVRDriverDirectModeComponent_005"), nullptr);
    EXPECT_EQ(pDriver->GetComponent("IVRCameraComponent_003"), nullptr);

    auto pHeadset = MakeDriver(false);
    EXPECT_EQ(pHeadset->GetComponent("IVRDriverDirectModeComponent_005"),
              static_cast<vr::IVRDriverDirectModeComponent*>(pHeadset.get()));
}

TEST_F(DisplayDriverTest, TheIpdIsWrittenOnlyWhenTheHostsValueDiffers) {
    Set(L"IPD", vemo::VemoScopedVariant(0.063f));
    Set(L"FOV", vemo::VemoScopedVariant(vemo::VemoFloatSize{1.5707964f, 0.7853982f}));
    auto pDriver = MakeDriver(false);
    ASSERT_EQ(pDriver->Activate(kObjectId), vr::VRInitError_None);
    EXPECT_EQ(WritesOf(vr::Prop_UserIpdMeters_Float), 1u) << "the host had none";
    EXPECT_EQ(rig.host.GetFloat(kContainer, vr::Prop_UserIpdMeters_Float), 0.063f);
    EXPECT_NEAR(rig.host.GetFloat(kContainer, vr::Prop_ScreenshotHorizontalFieldOfViewDegrees_Float).value_or(0), 90.0f,
                1e-4);
    EXPECT_NEAR(rig.host.GetFloat(kContainer, vr::Prop_ScreenshotVerticalFieldOfViewDegrees_Float).value_or(0), 45.0f,
                1e-4);
    EXPECT_EQ(rig.host.GetFloat(kContainer, vr::Prop_DisplayFrequency_Float), 75.0f);

    pDriver->OnConnected();  // the host holds 0.063 now
    EXPECT_EQ(WritesOf(vr::Prop_UserIpdMeters_Float), 1u);

    Set(L"IPD", vemo::VemoScopedVariant(0.07f));
    pDriver->OnConnected();
    EXPECT_EQ(WritesOf(vr::Prop_UserIpdMeters_Float), 2u);
    EXPECT_EQ(rig.host.GetFloat(kContainer, vr::Prop_UserIpdMeters_Float), 0.07f);

    rig.host.PresetFloat(kContainer, vr::Prop_UserIpdMeters_Float, 0.05f);  // the user changed it
    pDriver->OnConnected();
    EXPECT_EQ(WritesOf(vr::Prop_UserIpdMeters_Float), 3u);
}

TEST_F(DisplayDriverTest, ConnectionDrivesTheProximitySensor) {
    auto pDriver = MakeDriver(false);
    ASSERT_EQ(pDriver->Activate(kObjectId), vr::VRInitError_None);
    const auto proximity = rig.host.FindComponent(kContainer, "/proximity");
    ASSERT_TRUE(proximity);
    pDriver->OnConnected();
    EXPECT_TRUE(pDriver->IsConnected());
    pDriver->OnDisconnected();
    EXPECT_FALSE(pDriver->IsConnected());
    const auto updates = rig.host.UpdatesOf(proximity->handle);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[0].boolValue);
    EXPECT_FALSE(updates[1].boolValue);
    const auto poses = rig.host.PoseUpdatesOf(kObjectId);
    ASSERT_EQ(poses.size(), 2u) << "activation and disconnection";
    EXPECT_TRUE(poses.back().pose.deviceIsConnected) << "a headset stays connected to the host";
}

TEST(DisplayDriverIcons, CopiesWrittenAfterTheIconAreRefreshedWithItsBytes) {
    TempFolder folder;
    const std::string icon = folder.File("headset_status_ready.png");
    const auto write = [](const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; };
    namespace fs = std::filesystem;
    const auto setTime = [](const std::string& path, int seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };
    write(icon, "ICON");
    write(folder.File("headset_status_ready.b1.png"), "newer copy");
    write(folder.File("headset_status_ready.b2.png"), "older copy");
    write(folder.File("headset_status_ready_alert.png"), "another icon");
    write(folder.File("headset_status_ready.b3.jpg"), "other extension");
    setTime(icon, -100);
    setTime(folder.File("headset_status_ready.b1.png"), 0);
    setTime(folder.File("headset_status_ready.b2.png"), -200);
    setTime(folder.File("headset_status_ready_alert.png"), 0);
    setTime(folder.File("headset_status_ready.b3.jpg"), 0);

    EXPECT_EQ(DisplayDriver::RefreshIconCopies(icon), icon);
    EXPECT_EQ(ReadWholeFile(folder.File("headset_status_ready.b1.png")), "ICON");
    EXPECT_EQ(ReadWholeFile(folder.File("headset_status_ready.b2.png")), "older copy");
    EXPECT_EQ(ReadWholeFile(folder.File("headset_status_ready_alert.png")), "another icon");
    EXPECT_EQ(ReadWholeFile(folder.File("headset_status_ready.b3.jpg")), "other extension");
    EXPECT_EQ(ReadWholeFile(icon), "ICON");

    // Without the icon itself nothing is touched; a path without a dot or a slash is left alone.
    const std::string missing = folder.File("headset_status_off.png");
    write(folder.File("headset_status_off.b1.png"), "copy");
    EXPECT_EQ(DisplayDriver::RefreshIconCopies(missing), missing);
    EXPECT_EQ(ReadWholeFile(folder.File("headset_status_off.b1.png")), "copy");
    EXPECT_EQ(DisplayDriver::RefreshIconCopies("noslash.png"), "noslash.png");
    EXPECT_EQ(DisplayDriver::RefreshIconCopies(folder.Path() + "/nodot"), folder.Path() + "/nodot");
}

}  // namespace

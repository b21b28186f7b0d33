/*
 * Covers how driver folders are normalized and matched, how profile numbers map to file names, and
 * how the settings object applies both. The first tests call pure functions with tables of inputs.
 * The later ones write files into a temporary folder, build a settings rig on it, and check
 * properties after each load. Loading a profile is a sequence: the settings file is read first,
 * "CfgPath" is pointed at the profile, the profile is read over it, and "CfgPath" is restored.
 */
#include "OpenVRPaths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "HeadsetProfiles.h"
#include "SettingsSandbox.h"
#include "StringUtils.h"

namespace {

using vemo::VemoScopedVariant;

TEST(OpenVRPaths, NormalizesSlashesAndEndsWithOne) {
    // Runs of any length shrink to one slash: four in the second row, three at the end of the
    // fifth. A path that already ends in a slash does not gain another.
    const std::pair<const wchar_t*, const wchar_t*> rows[] = {
        {L"/x//y", L"/x/y/"},
        {L"/x////y", L"/x/y/"},
        {L"/x/y/", L"/x/y/"},
        {L"//", L"/"},
        {L"/home/u/.steam//steam///", L"/home/u/.steam/steam/"},
        {L"relative", L"relative/"},
    };
    for (const auto& [input, expected] : rows) {
        SCOPED_TRACE(vemo::ConvertUtf16ToUtf8(input));
        EXPECT_EQ(OpenVRPaths::NormalizePath(input), expected);
    }
}

TEST(OpenVRPaths, ARegisteredFolderIsTheLeadingPartOfTheRootAboveTheLibrary) {
    // The last folder is dropped, with or without a slash after it. When nothing is above it, the
    // result is empty.
    EXPECT_EQ(OpenVRPaths::RegistrationRoot(L"/x/drv/bin/linux64"), L"/x/drv/bin");
    EXPECT_EQ(OpenVRPaths::RegistrationRoot(L"/x/drv/bin/linux64/"), L"/x/drv/bin");
    EXPECT_EQ(OpenVRPaths::RegistrationRoot(L"/linux64"), L"");
    struct Row {
        const wchar_t* entry;
        bool registered;
    };
    // An entry matches when the root begins with it. "/x/drv/" is the first 7 characters of
    // "/x/drv/bin". In "/x/dr/" the sixth character is a slash where the root has "v", so the
    // stored slash stops half a folder name from matching.
    const Row rows[] = {
        {L"/x/drv/", true},       // as stored, with its appended slash
        {L"/x/drv/bin/", false},  // longer than the root
        {L"/x/dr/", false},
        {L"/X/drv/", false},  // case matters
        {L"/y/drv/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(vemo::ConvertUtf16ToUtf8(row.entry));
        OpenVRPaths paths;
        // The unrelated first entry makes sure that the search goes on past a folder that does not
        // match.
        paths.externalDrivers = {L"/other/", row.entry};
        EXPECT_EQ(paths.IsDriverRegistered(L"/x/drv/bin"), row.registered);
    }
}

TEST(HeadsetProfiles, EachProfileHasItsFile) {
    const wchar_t* const files[] = {
        L"HTCViveFocus_MirraVR1_x.json",     L"HTCViveFocusPlus_MirraVR1_x.json", L"HTCViveFocus_MirraVR2_x.json",
        L"HTCViveFocusPlus_MirraVR2_x.json", L"HTCViveFocus3.json",               L"OculusQuest.json",
        L"OculusQuest2.json",                L"PicoNeo2.json",
    };
    // The profile number is the index into the table, so the order of the file names above is part
    // of what is checked.
    for (int64_t profile = 0; profile < 8; ++profile) {
        ASSERT_NE(HeadsetProfiles::NameOf(profile), nullptr);
        EXPECT_EQ(HeadsetProfiles::FileNameOf(HeadsetProfiles::NameOf(profile)), files[profile]);
    }
    EXPECT_EQ(HeadsetProfiles::NameOf(8), nullptr);
    // Comma, dot, slash and backslash each become an underscore, while the space is removed, so "e
    // f" turns into "ef".
    EXPECT_EQ(HeadsetProfiles::FileNameOf(L"a,b.c/d\\e f"), L"a_b_c_d_ef.json");
}

TEST(OpenVRPathsFile, FillsTheListsAndTellsWhetherTheDriverIsRegistered) {
    SettingsSandbox sandbox;
    // Two levels above the module folder is a leading part of the registration root, which lies
    // one level above it.
    const std::string root = std::filesystem::path(sandbox.ModuleFolder()).parent_path().parent_path().string();
    // The two "config" spellings normalize to the same "/c/one/" and are kept once. The number and
    // the object are entries of the wrong type and are skipped without failing the load.
    WriteFile(sandbox.OpenVRPathsFile(), "{\"config\": [\"/c//one\", \"/c/one/\", 7, \"\"],\n"
                                         " \"runtime\": [\"/steam/runtime\"],\n"
                                         " \"log\": [\"/steam/logs\", {\"a\": 1}],\n"
                                         " \"external_drivers\": [\"" + root + "\"]}");
    // Created after the file is written, because no explicit load comes before the first look at
    // the paths.
    SettingsRig rig(sandbox);
    const OpenVRPaths paths = rig.settings->GetOpenVRPaths();
    EXPECT_EQ(paths.config, std::vector<std::wstring>{L"/c/one/"});
    EXPECT_EQ(paths.runtime, std::vector<std::wstring>{L"/steam/runtime/"});
    EXPECT_EQ(paths.log, std::vector<std::wstring>{L"/steam/logs/"});
    bool installed = false;
    bool registered = false;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"IsSteamVRInstalled", &installed), VEMO_OK);
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"IsDriverRegistered", &registered), VEMO_OK);
    EXPECT_TRUE(installed);
    EXPECT_TRUE(registered);

    // Unregistered: the next read drops the folder.
    WriteFile(sandbox.OpenVRPathsFile(), R"({"config": [], "runtime": ["/r"], "log": [], "external_drivers": []})");
    EXPECT_TRUE(rig.settings->LoadOpenVRPaths());
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"IsDriverRegistered", &registered), VEMO_OK);
    EXPECT_FALSE(registered);
    EXPECT_TRUE(rig.settings->GetOpenVRPaths().config.empty());

    // A registry that does not parse keeps what was read.
    WriteFile(sandbox.OpenVRPathsFile(), R"({"runtime": ["/r")");
    EXPECT_FALSE(rig.settings->LoadOpenVRPaths());
    EXPECT_EQ(rig.settings->GetOpenVRPaths().runtime, std::vector<std::wstring>{L"/r/"});

    // A missing registry differs from one that does not parse: the load fails in both cases, but
    // here the installed flag is also turned off.
    std::filesystem::remove(sandbox.OpenVRPathsFile());
    EXPECT_FALSE(rig.settings->LoadOpenVRPaths());
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"IsSteamVRInstalled", &installed), VEMO_OK);
    EXPECT_FALSE(installed);
}

class HeadsetProfileTest : public ::testing::Test {
protected:
    bool CanSetFov() {
        bool canSet = false;
        EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"CanSetFOV", &canSet), VEMO_OK);
        return canSet;
    }

    SettingsSandbox sandbox;
    SettingsRig rig{sandbox};
};

TEST_F(HeadsetProfileTest, AMissingProfileLetsTheFovBeSet) {
    // Profile 5 is "OculusQuest.json" in the table above, and this test writes no such file.
    ASSERT_EQ(vemo::SetProperty(rig.app.GetPtr(), L"HeadsetProfile", int64_t{5}), VEMO_OK);
    // Turned off beforehand, so that the true seen below has to come from the load.
    ASSERT_EQ(rig.settings->SetPrivateProperty(L"CanSetFOV", VemoScopedVariant(false)), VEMO_OK);
    EXPECT_TRUE(rig.settings->LoadHeadsetProfile());
    EXPECT_TRUE(CanSetFov());
    // One load means that the settings file was read and no attempt was made on the missing
    // profile.
    EXPECT_EQ(rig.server->loadCount, 1);
}

TEST_F(HeadsetProfileTest, AProfileIsLaidOverTheSettingsAndCfgPathIsPutBack) {
    // The profile number comes from the settings file here, so the first load has to finish before
    // the profile can be chosen. "Hostname" is in both files to show which one wins.
    WriteFile(sandbox.SettingsFile(), R"({"Headset": {"Hostname": "from-settings"}, "Application": {"HeadsetProfile": 5}})");
    WriteFile(sandbox.ProfileFolder() + "/OculusQuest.json",
              R"({"Headset": {"Hostname": "from-profile"}, "Display": {"FOV": {"width": 1.5, "height": 1.25}}})");
    EXPECT_TRUE(rig.settings->LoadHeadsetProfile());
    ASSERT_EQ(rig.server->loadedPaths.size(), 2u);
    EXPECT_EQ(rig.server->loadedPaths[0], vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()));
    // Compares the files, not the text, since the same file can be reached by differently written
    // paths.
    EXPECT_TRUE(std::filesystem::equivalent(vemo::ConvertUtf16ToUtf8(rig.server->loadedPaths[1]),
                                            sandbox.ProfileFolder() + "/OculusQuest.json"));
    EXPECT_EQ(vemo::GetPropertyString(rig.server.GetPtr(), L"Hostname"), "from-profile");
    vemo::VemoFloatSize fov{};
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"FOV", &fov), VEMO_OK);
    EXPECT_EQ(fov.width, 1.5f);
    // Without this restore, the next save would write the user's settings into the profile file.
    EXPECT_EQ(vemo::GetPropertyWString(rig.server.GetPtr(), L"CfgPath"), vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()));
    EXPECT_FALSE(CanSetFov());
}

TEST_F(HeadsetProfileTest, CfgPathIsPutBackWhenTheProfileFailsToLoad) {
    ASSERT_EQ(vemo::SetProperty(rig.app.GetPtr(), L"HeadsetProfile", int64_t{7}), VEMO_OK);
    // The file has to exist. A missing profile would be skipped and the load would succeed, as in
    // the test above.
    WriteFile(sandbox.ProfileFolder() + "/PicoNeo2.json", "{}");
    rig.server->failLoadOf = L"PicoNeo2.json";
    EXPECT_FALSE(rig.settings->LoadHeadsetProfile());
    // The fake records the path before it fails, so the second entry proves that the profile was
    // really tried and "CfgPath" had been changed.
    ASSERT_EQ(rig.server->loadedPaths.size(), 2u);
    EXPECT_EQ(vemo::GetPropertyWString(rig.server.GetPtr(), L"CfgPath"), vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()));
}

}  // namespace

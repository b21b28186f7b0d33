/*
 * Checks how Settings shares its properties with their owners, the fake server, its pipeline and
 * the application settings, and how it loads, pairs and hands out interfaces. Most tests use the
 * fixture, which builds a sandbox and an initialised rig; they set through Settings and read at
 * the owner, or the other way round, to tell a forwarded value from one kept locally. The server's
 * saveCount and the files in the sandbox show whether a set was saved. Tests of Init and of the
 * shared instance build their own objects, since they need other start conditions.
 */
#include "Settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "SettingsSandbox.h"
#include "TempFolder.h"
#include "VemoPropertyStorage.h"

namespace {

using vemo::VemoScopedVariant;

// The result leaves through pResult and the value is returned, so a caller has to check the result
// before it relies on the value.
vemo::VemoScopedVariant Read(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, VEMO_RESULT* pResult) {
    vemo::VemoScopedVariant value;
    *pResult = pStorage->GetProperty(name, &value);
    return value;
}

// A comparison that itself fails counts as unequal, so values that cannot be compared never pass
// as a match.
bool Equal(const vemo::VemoVariant& first, const vemo::VemoVariant& second) {
    bool equal = false;
    return vemo::VariantCompare(&first, &second, &equal) == VEMO_OK && equal;
}

enum class Owner { kServer, kPipeline, kApplication };

// The first pair is what is set on Settings; the second is what must then be found at the owner.
// They can differ in name and in type: TCP set to true has to arrive as Network with the integer
// 1.
struct ForwardRow {
    const wchar_t* name;
    VemoScopedVariant value;
    Owner owner;
    const wchar_t* ownerName;
    VemoScopedVariant ownerValue;
};

class SettingsTest : public ::testing::Test {
protected:
    // The pointer is borrowed from the rig and must not be released by the caller.
    vemo::VemoPropertyStorage* OwnerOf(Owner owner) {
        switch (owner) {
            case Owner::kServer:
                return rig.server;
            case Owner::kPipeline:
                return rig.server->Pipeline();
            case Owner::kApplication:
                return rig.app;
        }
        return nullptr;
    }

    SettingsSandbox sandbox;
    // Has to stay below the sandbox: its initialiser reads the sandbox's paths, and members are
    // destroyed in reverse order, so the rig goes before the shared names are unlinked.
    SettingsRig rig{sandbox};
};

TEST_F(SettingsTest, EachForwardedSetReachesItsOwnerUnderTheOwnersNameAndSavesOnce) {
    const ForwardRow rows[] = {
        {L"TCP", VemoScopedVariant(true), Owner::kServer, L"Network", VemoScopedVariant(int64_t{1})},
        {L"Network", VemoScopedVariant(int64_t{1}), Owner::kServer, L"Network", VemoScopedVariant(int64_t{1})},
        {L"Microphone", VemoScopedVariant(true), Owner::kServer, L"Microphone", VemoScopedVariant(true)},
        {L"Codec", VemoScopedVariant(int64_t{2}), Owner::kPipeline, L"VideoCodec", VemoScopedVariant(int64_t{2})},
        {L"VideoBitrate", VemoScopedVariant(int64_t{20000000}), Owner::kPipeline, L"VideoBitrate",
         VemoScopedVariant(int64_t{20000000})},
        {L"RenderResolution", VemoScopedVariant(vemo::VemoSize{2000, 2000}), Owner::kPipeline, L"EyeResolution",
         VemoScopedVariant(vemo::VemoSize{2000, 2000})},
        {L"EncoderResolution", VemoScopedVariant(vemo::VemoSize{1920, 1080}), Owner::kPipeline, L"EncoderResolution",
         VemoScopedVariant(vemo::VemoSize{1920, 1080})},
        {L"MinFPS", VemoScopedVariant(60.0f), Owner::kPipeline, L"MinFramerate", VemoScopedVariant(60.0f)},
        {L"MaxFPS", VemoScopedVariant(90.0f), Owner::kPipeline, L"MaxFramerate", VemoScopedVariant(90.0f)},
        {L"FOV", VemoScopedVariant(vemo::VemoFloatSize{1.5f, 1.25f}), Owner::kPipeline, L"FOV",
         VemoScopedVariant(vemo::VemoFloatSize{1.5f, 1.25f})},
        {L"NonLinearScale", VemoScopedVariant(true), Owner::kPipeline, L"NonLinearScale", VemoScopedVariant(true)},
        {L"UseControllers", VemoScopedVariant(false), Owner::kApplication, L"UseControllers",
         VemoScopedVariant(false)},
        {L"PairedHeadsetsOnly", VemoScopedVariant(true), Owner::kApplication, L"PairedHeadsetsOnly",
         VemoScopedVariant(true)},
        {L"PairingModeEnabled", VemoScopedVariant(true), Owner::kApplication, L"PairingModeEnabled",
         VemoScopedVariant(true)},
        {L"HeadsetProfile", VemoScopedVariant(int64_t{5}), Owner::kApplication, L"HeadsetProfile",
         VemoScopedVariant(int64_t{5})},
    };
    for (const ForwardRow& row : rows) {
        SCOPED_TRACE(vemo::ConvertUtf16ToUtf8(row.name));
        // Taken anew for each row, so the check below demands exactly one save per set and not
        // just a growing total.
        const int savesBefore = rig.server->saveCount;
        EXPECT_EQ(rig.settings->SetProperty(row.name, row.value), VEMO_OK);
        VEMO_RESULT result = VEMO_FAIL;
        const VemoScopedVariant atOwner = Read(OwnerOf(row.owner), row.ownerName, &result);
        EXPECT_EQ(result, VEMO_OK);
        EXPECT_TRUE(Equal(atOwner, row.ownerValue));
        EXPECT_EQ(rig.server->saveCount, savesBefore + 1);
        // Stored here as well, under the name and in the type of this storage.
        VemoScopedVariant local;
        // An ordinary read of a forwarded name can be answered by its owner, so the private read
        // is what shows the copy kept here. For Codec it is looked up as "Codec", not as the
        // owner's "VideoCodec".
        EXPECT_EQ(rig.settings->GetPrivateProperty(row.name, &local), VEMO_OK);
        EXPECT_TRUE(Equal(local, row.value));
    }
}

TEST_F(SettingsTest, TcpIsReadHereWhileNetworkIsReadFromTheServer) {
    // This also puts 1 into the server's Network. The direct write of 0 below then makes the two
    // places disagree, so the reads reveal their source: TCP still gives true from here, Network
    // gives 0 from the server.
    ASSERT_EQ(rig.settings->SetProperty(L"TCP", VemoScopedVariant(true)), VEMO_OK);
    ASSERT_EQ(vemo::SetProperty(rig.server.GetPtr(), L"Network", int64_t{0}), VEMO_OK);
    bool tcp = false;
    int64_t network = -1;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"TCP", &tcp), VEMO_OK);
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"Network", &network), VEMO_OK);
    EXPECT_TRUE(tcp);
    EXPECT_EQ(network, 0);
}

// Both values are written straight to their owners, past Settings, so only a read that is passed
// on can find them. The size also has to be translated from RenderResolution to the pipeline's
// EyeResolution.
TEST_F(SettingsTest, ForwardedReadsComeFromTheOwner) {
    ASSERT_EQ(vemo::SetProperty(rig.server->Pipeline(), L"EyeResolution", VemoScopedVariant(vemo::VemoSize{800, 600})),
              VEMO_OK);
    ASSERT_EQ(vemo::SetProperty(rig.app.GetPtr(), L"HeadsetProfile", int64_t{6}), VEMO_OK);
    vemo::VemoSize size{};
    int64_t profile = 0;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"RenderResolution", &size), VEMO_OK);
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"HeadsetProfile", &profile), VEMO_OK);
    EXPECT_EQ(size.width, 800);
    EXPECT_EQ(size.height, 600);
    EXPECT_EQ(profile, 6);
}

TEST_F(SettingsTest, RenderResolutionIsWrittenToTheSettingsFile) {
    ASSERT_EQ(rig.settings->SetProperty(L"RenderResolution", VemoScopedVariant(vemo::VemoSize{2000, 2000})), VEMO_OK);
    const std::string file = ReadWholeFile(sandbox.SettingsFile());
    // The file uses the owner's name for the key. The search for 2000 starts at that key, so the
    // same digits earlier in the file cannot satisfy it.
    const size_t eye = file.find("\"EyeResolution\"");
    ASSERT_NE(eye, std::string::npos) << file;
    EXPECT_NE(file.find("2000", eye), std::string::npos) << file;
}

// Each row is refused for a different cause, and the result code has to name it. No set in this
// test succeeds, so saveCount must stay at 0 throughout, not merely be unchanged per row.
TEST_F(SettingsTest, ARefusedSetChangesNeitherTheOwnerNorThisStorageNorTheFile) {
    struct Row {
        const wchar_t* name;
        VemoScopedVariant value;
        VEMO_RESULT expected;
    };
    const Row rows[] = {
        // Out of the driver's own range (the pipeline would have taken it).
        {L"VideoBitrate", VemoScopedVariant(int64_t{4000000}), VEMO_OUT_OF_RANGE},
        // Within the driver's range, outside the owner's.
        {L"MaxFPS", VemoScopedVariant(6000.0f), VEMO_OUT_OF_RANGE},
        // Read only at the owner.
        {L"Special10BitSRGB", VemoScopedVariant(true), VEMO_ACCESS_DENIED},
        // Read only here, computed on read.
        {L"NumOfPairedHeadsets", VemoScopedVariant(int64_t{3}), VEMO_ACCESS_DENIED},
        {L"NoSuchSetting", VemoScopedVariant(true), VEMO_NOT_FOUND},
        {L"Codec", VemoScopedVariant(int64_t{9}), VEMO_INVALID_ARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(vemo::ConvertUtf16ToUtf8(row.name));
        VemoScopedVariant before;
        // The result is left unchecked on purpose of the comparison: what counts is that the reads
        // before and after the refused set give equal values, whether or not the name has a stored
        // one.
        rig.settings->GetPrivateProperty(row.name, &before);
        EXPECT_EQ(rig.settings->SetProperty(row.name, row.value), row.expected);
        VemoScopedVariant after;
        rig.settings->GetPrivateProperty(row.name, &after);
        EXPECT_TRUE(Equal(before, after));
        EXPECT_EQ(rig.server->saveCount, 0);
    }
    int64_t bitrate = 0;
    float maxFps = 0;
    EXPECT_EQ(vemo::GetProperty(rig.server->Pipeline(), L"VideoBitrate", &bitrate), VEMO_OK);
    EXPECT_EQ(vemo::GetProperty(rig.server->Pipeline(), L"MaxFramerate", &maxFps), VEMO_OK);
    // Neither refused number may show up at the pipeline: it still holds 50000000 and not 4000000,
    // and 5000 and not 6000.
    EXPECT_EQ(bitrate, 50000000);
    EXPECT_EQ(maxFps, 5000.0f);
    EXPECT_FALSE(FileExists(sandbox.SettingsFile()));
}

TEST(SettingsWithoutServer, SetsAnswerNotInitializedAndStoreNothing) {
    SettingsSandbox sandbox;
    // With init false the rig leaves Settings uninitialised, so the test can call Init itself with
    // a null server.
    SettingsRig rig(sandbox, false);
    ASSERT_TRUE(rig.settings->Init(nullptr, rig.app, false));
    EXPECT_EQ(rig.settings->SetProperty(L"UseControllers", VemoScopedVariant(false)), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(rig.settings->SetProperty(L"TCP", VemoScopedVariant(true)), VEMO_NOT_INITIALIZED);
    // Starts as true so that the false below must come from the read, and so shows that the
    // refused set stored nothing.
    bool tcp = true;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"TCP", &tcp), VEMO_OK);
    EXPECT_FALSE(tcp);
    // There is still no server here, yet the answer is not VEMO_NOT_INITIALIZED: the null name is
    // reported ahead of the missing server.
    EXPECT_EQ(rig.settings->SetProperty(nullptr, VemoScopedVariant(true)), VEMO_INVALID_POINTER);
}

// A missing pipeline is not an error, unlike a missing server: the set succeeds and reads back
// from this storage, but nothing is saved, as saveCount staying at 0 shows.
TEST_F(SettingsTest, WithoutAPipelineItsSettingsAreKeptHereOnly) {
    rig.server->RemovePipeline();
    EXPECT_EQ(rig.settings->SetProperty(L"VideoBitrate", VemoScopedVariant(int64_t{30000000})), VEMO_OK);
    int64_t bitrate = 0;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"VideoBitrate", &bitrate), VEMO_OK);
    EXPECT_EQ(bitrate, 30000000);
    EXPECT_EQ(rig.server->saveCount, 0);
}

// The value follows the paired list without being set: 0 with an empty list, 2 after two different
// ids. Starting from -1 shows that the first read really wrote its 0.
TEST_F(SettingsTest, NumOfPairedHeadsetsCountsThePairedList) {
    int64_t count = -1;
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"NumOfPairedHeadsets", &count), VEMO_OK);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), L"NumOfPairedHeadsets", &count), VEMO_OK);
    EXPECT_EQ(count, 2);
}

// The name works as a command: setting it empties the list and rewrites the file, and a later read
// finds no such property. The check before the set makes sure the id was in the file, or its
// absence afterwards would prove nothing.
TEST_F(SettingsTest, ResetPairingsClearsTheListAndTheFileAndStoresNothing) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_NE(ReadWholeFile(sandbox.PairedFile()).find("id-a"), std::string::npos);
    EXPECT_EQ(rig.settings->SetProperty(L"Reset pairings", VemoScopedVariant(true)), VEMO_OK);
    EXPECT_FALSE(rig.settings->IsHeadsetPaired("id-a"));
    EXPECT_EQ(ReadWholeFile(sandbox.PairedFile()).find("id-a"), std::string::npos);
    VemoScopedVariant value;
    EXPECT_EQ(rig.settings->GetProperty(L"Reset pairings", &value), VEMO_NOT_FOUND);
}

TEST_F(SettingsTest, AnswersTheCommandFaceAndTheStorageFacesOnly) {
    struct Row {
        vemo::VemoGuid iid;
        VEMO_RESULT expected;
    };
    const Row rows[] = {
        {OpenVRCmd::IID(), VEMO_OK},
        {vemo::VemoPropertyStorage::IID(), VEMO_OK},
        {vemo::VemoPropertyStorageEx::IID(), VEMO_OK},
        {vemo::VemoInterface::IID(), VEMO_OK},
        {nerin::NerinServer::IID(), VEMO_NO_INTERFACE},
    };
    for (const Row& row : rows) {
        void* pFace = nullptr;
        // A granted interface adds one reference, which the Release below gives back, so every row
        // starts from the same count. A refused one adds none and must not be released.
        const uint32_t before = rig.settings->QueryRefCount();
        EXPECT_EQ(rig.settings->QueryInterface(row.iid, &pFace), row.expected);
        if (row.expected == VEMO_OK) {
            EXPECT_EQ(rig.settings->QueryRefCount(), before + 1);
            rig.settings->Release();
        }
    }
    auto pCommands = vemo::VemoInterfacePtr_T<OpenVRCmd>::QueryFrom(rig.settings.GetPtr());
    ASSERT_TRUE(pCommands);
    // A cast to a base class may shift the address, so the queried pointer is compared with the
    // cast one and not with the Settings pointer itself.
    EXPECT_EQ(static_cast<OpenVRCmd*>(rig.settings.GetPtr()), pCommands.GetPtr());
}

// Init succeeds when at least one of the three loaders does. The status block fails in all three
// parts; the first part loads paths and paired file, the second only the paired file, and the
// third nothing, which is the one case that gives false.
TEST(SettingsInit, RunsEveryLoaderWhateverTheOthersGive) {
    SettingsSandbox sandbox;
    Settings::Environment environment = sandbox.Environment();
    environment.statusBlockName = "/no/such/block";  // cannot be created
    WriteFile(sandbox.OpenVRPathsFile(), R"({"config": ["/c"], "runtime": ["/r"], "log": [], "external_drivers": []})");
    WriteFile(sandbox.PairedFile(), R"({"Headsets": [{"ID": "id-a", "Type": "Quest", "Name": "mine"}]})");
    vemo::VemoInterfacePtr_T<Settings> pSettings(new Settings(environment));
    EXPECT_TRUE(pSettings->Init(nullptr, nullptr, false));
    EXPECT_TRUE(pSettings->IsHeadsetPaired("id-a"));
    EXPECT_EQ(pSettings->GetOpenVRPaths().runtime.size(), 1u);

    // The paths fail too (no registry); the paired file still loads.
    SettingsSandbox second;
    environment = second.Environment();
    environment.statusBlockName = "/no/such/block";
    WriteFile(second.PairedFile(), R"({"Headsets": [{"ID": "id-b"}]})");
    pSettings = new Settings(environment);
    EXPECT_TRUE(pSettings->Init(nullptr, nullptr, false));
    EXPECT_TRUE(pSettings->IsHeadsetPaired("id-b"));

    // All three fail.
    SettingsSandbox third;
    environment = third.Environment();
    environment.statusBlockName = "/no/such/block";
    WriteFile(third.PairedFile(), "{ not json");
    pSettings = new Settings(environment);
    EXPECT_FALSE(pSettings->Init(nullptr, nullptr, false));
}

// Two holders give a count of exactly 2, so the instance keeps no counted reference to itself.
// That is why it can end with the last holder, and the next GetInstance starts again at 1.
TEST(SettingsInstance, IsOneObjectWhileHeldAndANewOneAfterTheLastRelease) {
    SettingsSandbox sandbox;
    // The process-wide instance reads the environment; point it at the sandbox.
    ::setenv("LOCALAPPDATA", sandbox.AppData().c_str(), 1);
    vemo::VemoInterfacePtr_T<Settings> pFirst = Settings::GetInstance();
    vemo::VemoInterfacePtr_T<Settings> pSecond = Settings::GetInstance();
    EXPECT_EQ(pFirst.GetPtr(), pSecond.GetPtr());
    // Shows that the instance took its folder from the variable set above, which therefore has to
    // be set before the first GetInstance.
    EXPECT_EQ(pFirst->GetPairedDevicesPath(), vemo::ConvertUtf8ToUtf16(sandbox.PairedFile()));
    EXPECT_EQ(pFirst->QueryRefCount(), 2u);
    pFirst.Reset();
    pSecond.Reset();
    pFirst = Settings::GetInstance();
    EXPECT_EQ(pFirst->QueryRefCount(), 1u);
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace

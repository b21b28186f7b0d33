/*
 * Drives the numbered driver commands through Execute as an outside caller would, with variant
 * arrays for input and output. Each test gets its own settings folder and settings object,
 * prepares pairings directly on that object, then runs commands and checks result codes, counts,
 * values and the saved file. Lists use a two-step protocol: a call with no array returns the
 * number of values, and a second call fills an array of that size. The count is both input and
 * output, so it must hold the array's capacity before each filling call.
 */
#include "OpenVRCmd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "SettingsSandbox.h"

namespace {

using vemo::VemoScopedVariant;

// An array of variants of the caller's, cleared when it goes.
class Outputs {
public:
    // make_unique value-initializes the array, so every variant starts zeroed and can be cleared
    // even when no command wrote to it.
    explicit Outputs(uint32_t count) : m_Count(count), m_pValues(std::make_unique<vemo::VemoVariant[]>(count)) {}
    // Strings that a command stored in the variants are released here, also when an assertion
    // leaves the test early.
    ~Outputs() {
        for (uint32_t i = 0; i < m_Count; ++i) {
            vemo::VariantClear(&m_pValues[i]);
        }
    }
    // Execute takes the address of an array pointer, so callers copy this into a local variable
    // first.
    vemo::VemoVariant* Array() { return m_pValues.get(); }
    // Does not look at the variant's type, so use it just for elements that hold a string or are
    // still zeroed.
    std::string Text(uint32_t index) const {
        return m_pValues[index].stringValue != nullptr ? m_pValues[index].stringValue : "";
    }

private:
    uint32_t m_Count;
    std::unique_ptr<vemo::VemoVariant[]> m_pValues;
};

class OpenVRCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The commands are a second interface of the settings object, so both pointers act on the
        // same pairings.
        commands = vemo::VemoInterfacePtr_T<OpenVRCmd>::QueryFrom(rig.settings.GetPtr());
        ASSERT_TRUE(commands);
    }

    // The order of these members matters. They are destroyed from last to first, so the interface
    // goes before the rig, and the rig before the folder it uses.
    SettingsSandbox sandbox;
    SettingsRig rig{sandbox};
    vemo::VemoInterfacePtr_T<OpenVRCmd> commands;
};

TEST_F(OpenVRCmdTest, ListsThePairedHeadsetsAfterTellingHowManyValues) {
    // Paired in the order b, a but expected as a, b, which shows that the list does not follow the
    // order of pairing.
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    uint32_t count = 0;
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetPairedHeadsets, 0, nullptr, &count, nullptr), VEMO_OK);
    // Each headset takes three values, so two headsets make 6.
    ASSERT_EQ(count, 6u);
    Outputs outputs(count);
    vemo::VemoVariant* pArray = outputs.Array();
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetPairedHeadsets, 0, nullptr, &count, &pArray), VEMO_OK);
    ASSERT_EQ(count, 6u);
    const char* const expected[] = {"id-a", "Quest", "", "id-b", "Focus", ""};
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(pArray[i].type, vemo::VEMO_VARIANT_STRING);
        EXPECT_EQ(outputs.Text(i), expected[i]);
    }
}

TEST_F(OpenVRCmdTest, AListThatGrewSinceItWasCountedIsNeverWrittenPastTheArray) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    uint32_t count = 0;
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetPairedHeadsets, 0, nullptr, &count, nullptr), VEMO_OK);
    ASSERT_EQ(count, 6u);
    ASSERT_TRUE(rig.settings->PairHeadset("id-c", "Pico"));  // between the two calls
    Outputs outputs(count);  // room for exactly 6: the sanitizer sees any write past it
    vemo::VemoVariant* pArray = outputs.Array();
    // Three headsets now need 9 values but count still says 6. The command has to refuse the whole
    // list, not fill in the two headsets that would fit.
    EXPECT_EQ(commands->Execute(OpenVRCmd::kGetPairedHeadsets, 0, nullptr, &count, &pArray), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(count, 0u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(pArray[i].type, vemo::VEMO_VARIANT_EMPTY);
    }
}

// The rows run in order on one settings object. The refused commands come first and leave "id-a"
// paired, so that the later rename and unpair still find it.
TEST_F(OpenVRCmdTest, AnswersAsTheCommandTableSays) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    const VemoScopedVariant unknown[] = {VemoScopedVariant("id-x")};
    // One known ID among the two is enough for the unpair to succeed.
    const VemoScopedVariant known[] = {VemoScopedVariant("id-x"), VemoScopedVariant("id-a")};
    const VemoScopedVariant rename[] = {VemoScopedVariant("id-a"), VemoScopedVariant("Desk")};
    const VemoScopedVariant renameUnknown[] = {VemoScopedVariant("id-x"), VemoScopedVariant("Desk")};
    struct Row {
        const char* what;
        uint32_t cmd;
        uint32_t inCount;
        const vemo::VemoVariant* pIn;
        bool withCount;
        VEMO_RESULT expected;
    };
    const Row rows[] = {
        {"unpair without IDs", OpenVRCmd::kUnpair, 0, nullptr, true, VEMO_INVALID_ARG},
        {"unpair with a count but no array", OpenVRCmd::kUnpair, 1, nullptr, true, VEMO_INVALID_ARG},
        {"unpair an unknown ID", OpenVRCmd::kUnpair, 1, unknown, true, VEMO_FAIL},
        {"rename without parameters", OpenVRCmd::kSetHeadsetName, 2, nullptr, true, VEMO_INVALID_ARG},
        {"rename with one parameter", OpenVRCmd::kSetHeadsetName, 1, rename, true, VEMO_INVALID_ARG},
        {"rename an unknown ID", OpenVRCmd::kSetHeadsetName, 2, renameUnknown, true, VEMO_FAIL},
        {"list without a count", OpenVRCmd::kGetPairedHeadsets, 0, nullptr, false, VEMO_INVALID_ARG},
        {"active without a count", OpenVRCmd::kGetActiveHeadset, 0, nullptr, false, VEMO_INVALID_ARG},
        {"command 5", 5, 0, nullptr, true, VEMO_FAIL},
        {"rename", OpenVRCmd::kSetHeadsetName, 2, rename, true, VEMO_OK},
        {"unpair one known of two", OpenVRCmd::kUnpair, 2, known, true, VEMO_OK},
        {"reset", OpenVRCmd::kResetPairings, 0, nullptr, true, VEMO_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts at a value no row expects, so the 0 checked below must have been written by the
        // command, on failure as well as on success.
        uint32_t count = 7;
        EXPECT_EQ(commands->Execute(row.cmd, row.inCount, row.pIn, row.withCount ? &count : nullptr, nullptr),
                  row.expected);
        if (row.withCount) {
            EXPECT_EQ(count, 0u);
        }
    }
}

TEST_F(OpenVRCmdTest, UnpairingAnUnknownIdLeavesTheFileUntouched) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    // Gives the file an old, exact time. A rewrite with identical content would pass the text
    // comparison but would change this time.
    ASSERT_TRUE(SetModificationTime(sandbox.PairedFile(), 1000000000, 5));
    const std::string before = ReadWholeFile(sandbox.PairedFile());
    const VemoScopedVariant unknown[] = {VemoScopedVariant("id-x")};
    EXPECT_EQ(commands->Execute(OpenVRCmd::kUnpair, 1, unknown, nullptr, nullptr), VEMO_FAIL);
    int64_t time = 0;
    ASSERT_TRUE(SettingsFileMonitor::ReadModificationTime(vemo::ConvertUtf8ToUtf16(sandbox.PairedFile()), &time));
    // Seconds and nanoseconds are joined into one nanosecond value: 1000000000 seconds and 5
    // nanoseconds give 1000000000000000005.
    EXPECT_EQ(time, 1000000000LL * 1000000000LL + 5);
    EXPECT_EQ(ReadWholeFile(sandbox.PairedFile()), before);
}

TEST_F(OpenVRCmdTest, RenameAndUnpairAreSaved) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    const VemoScopedVariant rename[] = {VemoScopedVariant("id-a"), VemoScopedVariant("Desk")};
    ASSERT_EQ(commands->Execute(OpenVRCmd::kSetHeadsetName, 2, rename, nullptr, nullptr), VEMO_OK);
    const VemoScopedVariant unpair[] = {VemoScopedVariant("id-b")};
    ASSERT_EQ(commands->Execute(OpenVRCmd::kUnpair, 1, unpair, nullptr, nullptr), VEMO_OK);
    // Reads the file itself, since the properties in memory would look right even if nothing had
    // been saved.
    const std::string file = ReadWholeFile(sandbox.PairedFile());
    EXPECT_NE(file.find("Desk"), std::string::npos);
    EXPECT_EQ(file.find("id-b"), std::string::npos);
}

TEST_F(OpenVRCmdTest, ASaveThatFailsIsReportedAsAFailure) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    // Must follow the pairings, which need the folder for their own successful saves.
    std::filesystem::remove_all(sandbox.SettingsFolder());  // the save does not create it
    const VemoScopedVariant unpair[] = {VemoScopedVariant("id-a")};
    EXPECT_EQ(commands->Execute(OpenVRCmd::kUnpair, 1, unpair, nullptr, nullptr), VEMO_FAIL);
    EXPECT_EQ(commands->Execute(OpenVRCmd::kResetPairings, 0, nullptr, nullptr, nullptr), VEMO_FAIL);
}

TEST_F(OpenVRCmdTest, TheActiveHeadsetIsThreeValuesOrNone) {
    uint32_t count = 3;
    Outputs outputs(3);
    vemo::VemoVariant* pArray = outputs.Array();
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pArray), VEMO_OK);
    // Having no active headset is a success with zero values, not an error.
    EXPECT_EQ(count, 0u);
    // This headset was not paired in the test, so being active does not depend on being in the
    // paired list.
    rig.settings->SetActiveHeadset("id-a", "Quest");
    count = 0;
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, nullptr), VEMO_OK);
    EXPECT_EQ(count, 3u);
    // One short of the three values needed. The refusal sets count to 0, which is why it is set
    // again before the next call.
    count = 2;
    EXPECT_EQ(commands->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pArray), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(count, 0u);
    count = 3;
    ASSERT_EQ(commands->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pArray), VEMO_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(outputs.Text(0), "id-a");
    EXPECT_EQ(outputs.Text(1), "Quest");
    EXPECT_EQ(outputs.Text(2), "");
}

TEST_F(OpenVRCmdTest, TheManagementServerCommandsAnswerDone) {
    EXPECT_EQ(commands->StartManagementServer(), VEMO_OK);
    EXPECT_EQ(commands->StopManagementServer(), VEMO_OK);
}

}  // namespace

#include <gtest/gtest.h>

#include <map>

#include "PairedDevicesFile.h"
#include "SettingsSandbox.h"
#include "StringUtils.h"
#include "TempFolder.h"

namespace {

using vemo::VemoScopedVariant;

PairedHeadsetMap Headsets(std::initializer_list<std::pair<const std::string, PairedHeadset>> entries) {
    return PairedHeadsetMap(entries);
}

bool SameList(const PairedHeadsetMap& first, const PairedHeadsetMap& second) {
    if (first.size() != second.size()) {
        return false;
    }
    for (const auto& [id, headset] : first) {
        const auto other = second.find(id);
        if (other == second.end() || other->second.Type != headset.Type || other->second.Name != headset.Name) {
            return false;
        }
    }
    return true;
}

TEST(PairedDevicesFile, LoadsWhatItCanAndKeepsTheListWhenTheTextDoesNotParse) {
    struct Row {
        const char* what;
        const char* text;  // null: no file
        PairedDevicesFile::ReadResult expected;
        PairedHeadsetMap list;  // afterwards, when the list held {"old"} before
    };
    const PairedHeadsetMap old = Headsets({{"old", {"Quest", "kept"}}});
    const Row rows[] = {
        {"missing file", nullptr, PairedDevicesFile::ReadResult::kCannotOpen, {}},
        {"empty list", R"({"Headsets": []})", PairedDevicesFile::ReadResult::kRead, {}},
        {"no array", R"({"Devices": []})", PairedDevicesFile::ReadResult::kInvalid, {}},
        {"array is an object", R"({"Headsets": {"ID": "a"}})", PairedDevicesFile::ReadResult::kInvalid, {}},
        {"two entries, any member order",
         R"({"Headsets": [{"Name": "n1", "Type": "t1", "ID": "b"}, {"ID": "a", "Type": "t2", "Name": "n2"}]})",
         PairedDevicesFile::ReadResult::kRead, Headsets({{"a", {"t2", "n2"}}, {"b", {"t1", "n1"}}})},
        {"missing Type and Name", R"({"Headsets": [{"ID": "a"}]})", PairedDevicesFile::ReadResult::kRead,
         Headsets({{"a", {"", ""}}})},
        {"element without ID stops the read", R"({"Headsets": [{"ID": "a"}, {"Type": "t"}, {"ID": "c"}]})",
         PairedDevicesFile::ReadResult::kInvalid, Headsets({{"a", {"", ""}}})},
        {"element that is no object stops the read", R"({"Headsets": [{"ID": "a"}, 5, {"ID": "c"}]})",
         PairedDevicesFile::ReadResult::kInvalid, Headsets({{"a", {"", ""}}})},
        {"duplicate ID keeps the first", R"({"Headsets": [{"ID": "a", "Name": "first"}, {"ID": "a", "Name": "x"}]})",
         PairedDevicesFile::ReadResult::kRead, Headsets({{"a", {"", "first"}}})},
        {"numeric ID is no ID", R"({"Headsets": [{"ID": 12}]})", PairedDevicesFile::ReadResult::kInvalid, {}},
        {"text that does not parse", R"({"Headsets": [{"ID": "a")", PairedDevicesFile::ReadResult::kUnparsable, old},
        {"empty file", "", PairedDevicesFile::ReadResult::kUnparsable, old},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempFolder folder;
        const std::string path = folder.File("paired_devices.json");
        if (row.text != nullptr) {
            WriteFile(path, row.text);
        }
        PairedHeadsetMap list = old;
        EXPECT_EQ(PairedDevicesFile::Read(vemo::ConvertUtf8ToUtf16(path), list), row.expected);
        EXPECT_TRUE(SameList(list, row.list));
    }
}

TEST(PairedDevicesFile, WhatIsSavedLoadsBackTheSame) {
    TempFolder folder;
    const std::wstring path = vemo::ConvertUtf8ToUtf16(folder.File("paired_devices.json"));
    const PairedHeadsetMap saved =
        Headsets({{"B-2", {"Quest 2", ""}}, {"a-1", {"", "Living room"}}, {"z", {"Pico Neo 2", "x\\y"}}});
    ASSERT_TRUE(PairedDevicesFile::Write(path, saved));
    PairedHeadsetMap loaded;
    EXPECT_EQ(PairedDevicesFile::Read(path, loaded), PairedDevicesFile::ReadResult::kRead);
    EXPECT_TRUE(SameList(loaded, saved));
    // Entries are written in ID order.
    const std::string text = ReadWholeFile(vemo::ConvertUtf16ToUtf8(path));
    EXPECT_LT(text.find("B-2"), text.find("a-1"));
    EXPECT_LT(text.find("a-1"), text.find("\"z\""));
}

TEST(PairedDevicesFile, RefusesTextThatCouldNotBeReadBack) {
    const std::string tooLong(PairedDevicesFile::kMaxTextBytes + 1, 'x');
    const std::string longest(PairedDevicesFile::kMaxTextBytes, 'x');
    struct Row {
        std::string text;
        bool storable;
    };
    const Row rows[] = {
        {"Quest 2", true},       {"", true},        {longest, true},           {tooLong, false},
        {"a\"b", false},         {"end\\", false},  {std::string("a\0b", 3), false},
        {"line\nbreak", false},  {"tab\t", false},  {"del\x7f", false},        {"caf\xc3\xa9", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(PairedDevicesFile::IsStorableText(row.text), row.storable);
    }
    EXPECT_FALSE(PairedDevicesFile::IsStorableId(""));
}

class PairedDevicesTest : public ::testing::Test {
protected:
    SettingsSandbox sandbox;
    SettingsRig rig{sandbox};
};

TEST_F(PairedDevicesTest, PairingAHeadsetSavesItAndEndsPairingModeInTheSettingsAndTheirFile) {
    ASSERT_EQ(rig.settings->SetProperty(L"PairingModeEnabled", VemoScopedVariant(true)), VEMO_OK);
    ASSERT_NE(ReadWholeFile(sandbox.SettingsFile()).find("\"PairingModeEnabled\" : true"), std::string::npos)
        << ReadWholeFile(sandbox.SettingsFile());

    EXPECT_TRUE(rig.settings->PairHeadset("id-a", "Quest 2"));
    bool pairing = true;
    EXPECT_EQ(vemo::GetProperty(rig.app.GetPtr(), L"PairingModeEnabled", &pairing), VEMO_OK);
    EXPECT_FALSE(pairing);
    EXPECT_NE(ReadWholeFile(sandbox.SettingsFile()).find("\"PairingModeEnabled\" : false"), std::string::npos)
        << ReadWholeFile(sandbox.SettingsFile());
    PairedHeadsetMap onDisk;
    EXPECT_EQ(PairedDevicesFile::Read(vemo::ConvertUtf8ToUtf16(sandbox.PairedFile()), onDisk),
              PairedDevicesFile::ReadResult::kRead);
    EXPECT_TRUE(SameList(onDisk, Headsets({{"id-a", {"Quest 2", ""}}})));

    // A known ID is left as it is and nothing is saved again.
    const int saves = rig.server->saveCount;
    EXPECT_FALSE(rig.settings->PairHeadset("id-a", "Other"));
    EXPECT_EQ(rig.server->saveCount, saves);
}

TEST_F(PairedDevicesTest, ACraftedTextNeverChangesTheListOrItsFile) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    ASSERT_TRUE(rig.settings->PairHeadset("id-b", "Focus"));
    const std::string before = ReadWholeFile(sandbox.PairedFile());
    const std::string crafted[] = {
        "x\"}, {\"ID\": \"id-a",  // would close the entry and add one
        "evil\\",                 // would swallow the closing quote
        std::string("nul\0id", 7),
        "new\nline",
        std::string(300, 'x'),
        "",
    };
    for (const std::string& text : crafted) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(rig.settings->PairHeadset(text, "Quest"));
        EXPECT_FALSE(rig.settings->PairHeadset("id-new", text.empty() ? "\x01" : text));

        vemo::VemoScopedVariant rename[2] = {VemoScopedVariant("id-a"), VemoScopedVariant(text.c_str())};
        if (!text.empty() && text.find('\0') == std::string::npos) {
            EXPECT_EQ(rig.settings->Execute(OpenVRCmd::kSetHeadsetName, 2, rename, nullptr, nullptr),
                      VEMO_INVALID_ARG);
        }
        vemo::VemoScopedVariant unpair[2] = {VemoScopedVariant("id-b"), VemoScopedVariant(text.c_str())};
        if (text.find('\0') == std::string::npos) {
            EXPECT_EQ(rig.settings->Execute(OpenVRCmd::kUnpair, 2, unpair, nullptr, nullptr), VEMO_INVALID_ARG);
        }
    }
    EXPECT_EQ(ReadWholeFile(sandbox.PairedFile()), before);
    EXPECT_TRUE(rig.settings->IsHeadsetPaired("id-a"));
    EXPECT_TRUE(rig.settings->IsHeadsetPaired("id-b"));
    EXPECT_FALSE(rig.settings->IsHeadsetPaired("id-new"));
}

TEST_F(PairedDevicesTest, AReloadOfAFileThatDoesNotParseKeepsTheList) {
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    WriteFile(sandbox.PairedFile(), R"({"Headsets": [{"ID": "id-a", )");
    EXPECT_FALSE(rig.settings->LoadPairedDevices());
    EXPECT_TRUE(rig.settings->IsHeadsetPaired("id-a"));
}

}  // namespace

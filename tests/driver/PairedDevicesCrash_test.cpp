// A save that dies before its file takes the old one's place: the process
// ends inside rename, as a crash or a power cut would end it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "SettingsSandbox.h"
#include "TempFolder.h"

namespace {

bool g_CrashInRename = false;
constexpr int kCrashExitCode = 42;

}  // namespace

// Every rename of this program comes here first.
extern "C" int rename(const char* from, const char* to) {
    if (g_CrashInRename) {
        ::_exit(kCrashExitCode);
    }
    using RenameFn = int (*)(const char*, const char*);
    static const auto s_Next = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
    return s_Next(from, to);
}

namespace {

TEST(PairedDevicesCrash, ACrashBeforeTheRenameLeavesTheOldFileWhole) {
    // Forked, so that the child writes to this sandbox.
    GTEST_FLAG_SET(death_test_style, "fast");
    SettingsSandbox sandbox;
    SettingsRig rig(sandbox);
    ASSERT_TRUE(rig.settings->PairHeadset("id-a", "Quest"));
    const std::string before = ReadWholeFile(sandbox.PairedFile());
    ASSERT_NE(before.find("id-a"), std::string::npos);

    EXPECT_EXIT(
        {
            g_CrashInRename = true;
            rig.settings->PairHeadset("id-b", "Focus");
        },
        ::testing::ExitedWithCode(kCrashExitCode), "");

    EXPECT_EQ(ReadWholeFile(sandbox.PairedFile()), before);
    vemo::VemoInterfacePtr_T<Settings> pReader(new Settings(sandbox.Environment()));
    EXPECT_TRUE(pReader->Init(nullptr, nullptr, false));
    EXPECT_TRUE(pReader->IsHeadsetPaired("id-a"));
    EXPECT_FALSE(pReader->IsHeadsetPaired("id-b"));
}

}  // namespace

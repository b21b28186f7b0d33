/*
 * Checks the text that the driver shares with other processes through a named memory block,
 * guarded by a named semaphore. A SettingsRig plays the driver, a spawned reader program plays the
 * other side, and BlockText maps the block directly to compare its raw content. The fixture makes
 * the guard before each test body; the tests at the end leave out the guard or the block to see
 * how Settings copes. Several tests put bad content, sizes or a held lock in place first and then
 * expect unchanged text or a clear failure.
 */
#include "SharedStatusBlock.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "SettingsSandbox.h"
#include "SharedMemory.h"

// POSIX leaves this declaration to the program. It is passed on below so that the child runs with
// this process's environment.
extern char** environ;

namespace {

// What the reader process printed: its result, the count and the values.
struct ReaderAnswer {
    // The defaults describe a reader that printed nothing usable, so silence is not taken for a
    // successful empty answer.
    bool ran = false;
    int result = -1;
    unsigned count = 0;
    std::vector<std::string> values;
};

// Runs the reader to its end and returns what it printed. The mode and its values follow the four
// fixed arguments; the text is empty when the pipe or the process could not be made.
std::string RunReader(const SettingsSandbox& sandbox, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {STATUS_READER_PATH, sandbox.AppData(), sandbox.BlockName(),
                                          sandbox.GuardName()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // These pointers lead into the strings of arguments, which must not be changed or resized
    // until the spawn is done. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next, before the reading starts: while it stayed open, the
    // loop would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char piece[512];
    // Reads until the child closes its output, and only then waits for it. Waiting first could
    // block both sides once the output filled the pipe.
    for (ssize_t read = 0; spawned == 0 && (read = ::read(pipeEnds[0], piece, sizeof(piece))) > 0;) {
        output.append(piece, static_cast<size_t>(read));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // Only a child that was started can be waited for. The wait also means that whatever the
    // reader does to the block is done when this function returns.
    if (spawned == 0) {
        ::waitpid(child, &status, 0);
    }
    return output;
}

ReaderAnswer ReadInOtherProcess(const SettingsSandbox& sandbox) {
    ReaderAnswer answer;
    std::istringstream lines(RunReader(sandbox, {"read"}));
    std::string line;
    if (!std::getline(lines, line)) {
        return answer;
    }
    // The first line holds result and count, so "0 3" gives result 0 and count 3. Both numbers
    // must be there for ran to become true; each further line is one value.
    answer.ran = std::sscanf(line.c_str(), "%d %u", &answer.result, &answer.count) == 2;
    while (std::getline(lines, line)) {
        answer.values.push_back(line);
    }
    return answer;
}

// The block's text as any process sees it.
std::string BlockText(const SettingsSandbox& sandbox) {
    vemo::SharedMemory memory;
    bool created = false;
    if (memory.Create(sandbox.BlockName(), SharedStatusBlock::kSize, &created) != 0 || memory.Map() != 0) {
        return "<unmapped>";
    }
    const char* pText = reinterpret_cast<const char*>(memory.Data());
    // The length is capped at the block's size, so a block without a terminating NUL is still read
    // within the mapping.
    return std::string(pText, strnlen(pText, SharedStatusBlock::kSize));
}

class SharedStatusBlockTest : public ::testing::Test {
protected:
    // SetUp runs ahead of the test body, so the guard already exists when the body builds its
    // driver.
    void SetUp() override { ASSERT_TRUE(sandbox.CreateGuard()); }

    SettingsSandbox sandbox;
};

TEST_F(SharedStatusBlockTest, AReaderProcessSeesTheDriversActiveHeadset) {
    SettingsRig driver(sandbox);
    ASSERT_TRUE(driver.settings->PairHeadset("id-a", "Quest 2"));
    vemo::VemoScopedVariant rename[2] = {vemo::VemoScopedVariant("id-a"), vemo::VemoScopedVariant("Living room")};
    ASSERT_EQ(driver.settings->Execute(OpenVRCmd::kSetHeadsetName, 2, rename, nullptr, nullptr), VEMO_OK);

    ReaderAnswer answer = ReadInOtherProcess(sandbox);
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.result, VEMO_OK);
    EXPECT_EQ(answer.count, 0u);
    EXPECT_EQ(BlockText(sandbox), R"({"Running":true})");

    // The type is passed empty, yet the reader gets "Quest 2": it comes from the paired entry, as
    // does the name.
    driver.settings->SetActiveHeadset("id-a", "");
    answer = ReadInOtherProcess(sandbox);
    ASSERT_TRUE(answer.ran);
    EXPECT_EQ(answer.result, VEMO_OK);
    ASSERT_EQ(answer.count, 3u);
    EXPECT_EQ(answer.values, (std::vector<std::string>{"id-a", "Quest 2", "Living room"}));

    // The reader's own start neither cleared nor changed it.
    EXPECT_NE(BlockText(sandbox).find("\"Living room\""), std::string::npos);

    driver.settings->ClearActiveHeadset(false);
    answer = ReadInOtherProcess(sandbox);
    EXPECT_EQ(answer.count, 0u);
    EXPECT_EQ(BlockText(sandbox), R"({"Running":false})");
}

TEST_F(SharedStatusBlockTest, TheDriverSeesWhatAnotherProcessWrote) {
    SettingsRig driver(sandbox);
    RunReader(sandbox, {"write", "id-x", "Pico"});
    vemo::VemoVariant values[3]{};
    vemo::VemoVariant* pValues = values;
    // Goes in as the room in the array and comes back as the number of values filled in.
    uint32_t count = 3;
    ASSERT_EQ(driver.settings->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, &pValues), VEMO_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(values[0].stringValue, "id-x");
    EXPECT_STREQ(values[1].stringValue, "Pico");
    // The writer gave only an id and a type, and the missing name arrives as an empty string, not
    // as a missing value.
    EXPECT_STREQ(values[2].stringValue, "");
    for (vemo::VemoVariant& value : values) {
        vemo::VariantClear(&value);
    }
}

// An unpaired headset has no Name key at all, while a paired one without a name has an empty one.
// The type given with the call wins over the paired one, "Focus 3+" over "Focus 3".
TEST_F(SharedStatusBlockTest, NameIsShownOnlyForPairedHeadsets) {
    SettingsRig driver(sandbox);
    driver.settings->SetActiveHeadset("stranger", "Focus 3");
    EXPECT_EQ(BlockText(sandbox), R"({"Active":{"ID":"stranger","Type":"Focus 3"},"Running":true})");
    ASSERT_TRUE(driver.settings->PairHeadset("stranger", "Focus 3"));
    driver.settings->SetActiveHeadset("stranger", "Focus 3+");
    EXPECT_EQ(BlockText(sandbox), R"({"Active":{"ID":"stranger","Name":"","Type":"Focus 3+"},"Running":true})");
}

TEST_F(SharedStatusBlockTest, TextThatCannotBeStoredLeavesTheBlockUnchanged) {
    SettingsRig driver(sandbox);
    driver.settings->SetActiveHeadset("id-a", "Quest");
    const std::string before = BlockText(sandbox);
    // One text is too long and the others hold a quote, a backslash and a control character. Each
    // is tried as id and as type, since either must stop the whole write.
    const std::string crafted[] = {std::string(300, 'i'), "a\"b", "ends\\", "ctl\x02"};
    for (const std::string& text : crafted) {
        driver.settings->SetActiveHeadset(text, "Quest");
        driver.settings->SetActiveHeadset("id-b", text);
        EXPECT_EQ(BlockText(sandbox), before);
    }
}

TEST_F(SharedStatusBlockTest, AWriteThatDoesNotFitLeavesTheBlockUnchanged) {
    SharedStatusBlock block(sandbox.BlockName(), sandbox.GuardName(), 200);
    ASSERT_TRUE(block.Create("first"));
    // The terminating NUL needs a place too: kSize characters are one too many, kSize - 1 just
    // fit.
    EXPECT_EQ(block.Write(std::string(SharedStatusBlock::kSize, 'x')), SharedStatusBlock::Access::kTooLong);
    EXPECT_EQ(BlockText(sandbox), "first");
    EXPECT_EQ(block.Write(std::string(SharedStatusBlock::kSize - 1, 'y')), SharedStatusBlock::Access::kDone);
    EXPECT_EQ(BlockText(sandbox), std::string(SharedStatusBlock::kSize - 1, 'y'));
}

TEST_F(SharedStatusBlockTest, IsPrivateToTheUserAndGrownWhenSmaller) {
    // An older or half-made block of a few bytes.
    const int handle = ::shm_open(sandbox.BlockName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::ftruncate(handle, 16), 0);
    ::close(handle);

    SettingsRig driver(sandbox);
    // Far more than the 16 bytes made above, so the text can only be complete if the driver
    // enlarged the block.
    driver.settings->SetActiveHeadset(std::string(200, 'a'), std::string(200, 'b'));
    EXPECT_EQ(BlockText(sandbox), "{\"Active\":{\"ID\":\"" + std::string(200, 'a') + "\",\"Type\":\"" +
                                      std::string(200, 'b') + "\"},\"Running\":true}");
    // Linux shows shared memory objects as files here, and the block name brings its own leading
    // slash.
    const std::string path = "/dev/shm" + sandbox.BlockName();
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(SharedStatusBlock::kSize));

    // The first block got its mode from this test's own shm_open, so a block made by the driver is
    // needed to see the mode it chooses.
    SettingsSandbox fresh;
    SettingsRig created(fresh);
    ASSERT_EQ(::stat(("/dev/shm" + fresh.BlockName()).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SharedStatusBlockTest, AReadStopsAtTheBlocksEnd) {
    SettingsRig driver(sandbox);
    {
        vemo::SharedMemory memory;
        bool created = false;
        ASSERT_EQ(memory.Create(sandbox.BlockName(), SharedStatusBlock::kSize, &created), 0);
        ASSERT_EQ(memory.Map(), 0);
        std::memset(memory.Data(), '{', SharedStatusBlock::kSize);  // no NUL anywhere
    }
    uint32_t count = 3;
    EXPECT_EQ(driver.settings->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, nullptr), VEMO_FAIL);
    EXPECT_EQ(count, 0u);
}

TEST_F(SharedStatusBlockTest, AGuardHeldElsewhereCostsABoundedWaitNotAHang) {
    SettingsRig driver(sandbox);
    driver.settings->SetActiveHeadset("id-a", "Quest");
    const std::string before = BlockText(sandbox);
    vemo::NamedSemaphore guard;
    ASSERT_EQ(guard.Open(sandbox.GuardName()), 0);
    // The driver's waits are limited to the sandbox's 200 ms, so the write and the read below both
    // give up and leave the block as it was.
    ASSERT_TRUE(guard.Lock(1000));  // a holder that never gives it back

    driver.settings->SetActiveHeadset("id-b", "Focus");
    EXPECT_EQ(BlockText(sandbox), before);
    uint32_t count = 3;
    EXPECT_EQ(driver.settings->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, nullptr), VEMO_FAIL);
    EXPECT_EQ(count, 0u);

    // Once the guard is free the same write goes through, so the failed attempts did not disturb
    // the lock.
    guard.Unlock();
    driver.settings->SetActiveHeadset("id-b", "Focus");
    EXPECT_NE(BlockText(sandbox).find("id-b"), std::string::npos);
}

TEST(SharedStatusBlockWithoutGuard, IsUsedUnguarded) {
    SettingsSandbox sandbox;  // no guard made
    SettingsRig driver(sandbox);
    driver.settings->SetActiveHeadset("id-a", "Quest");
    EXPECT_NE(BlockText(sandbox).find("id-a"), std::string::npos);
}

TEST(SharedStatusBlockUnmapped, CommandsAnswerFailure) {
    SettingsSandbox sandbox;
    Settings::Environment environment = sandbox.Environment();
    environment.statusBlockName = "/no/such/block";
    // Even an empty list counts as loaded, which lets Init succeed without the block.
    WriteFile(sandbox.PairedFile(), R"({"Headsets": []})");
    vemo::VemoInterfacePtr_T<Settings> pSettings(new Settings(environment));
    ASSERT_TRUE(pSettings->Init(nullptr, nullptr, true));
    pSettings->SetActiveHeadset("id-a", "Quest");
    uint32_t count = 3;
    EXPECT_EQ(pSettings->Execute(OpenVRCmd::kGetActiveHeadset, 0, nullptr, &count, nullptr), VEMO_FAIL);
    EXPECT_EQ(count, 0u);
}

}  // namespace

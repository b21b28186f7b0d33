#include "FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(m_Temp.Path().empty()); }

    std::wstring Wide(const std::string& relative) const {
        return vemo::ConvertUtf8ToUtf16(m_Temp.Path() + (relative.empty() ? "" : "/" + relative));
    }
    void WriteFile(const std::string& relative, const std::string& contents) const {
        std::ofstream(m_Temp.File(relative), std::ios::binary) << contents;
    }
    bool IsFolder(const std::string& relative) const { return fs::is_directory(m_Temp.File(relative)); }
    // Names in a folder, sorted.
    std::vector<std::string> Entries(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_Temp.Path() + "/" + relative)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempFolder m_Temp;
};

std::vector<std::wstring> Names(const std::vector<vemo::VemoFindRecord>& records) {
    std::vector<std::wstring> names;
    for (const vemo::VemoFindRecord& record : records) {
        names.emplace_back(record.name);
    }
    return names;
}

TEST_F(FileUtilsTest, ListingPutsFoldersFirstThenCodeUnitOrder) {
    WriteFile("b", "four");
    fs::create_directory(m_Temp.File("z"));
    fs::create_directory(m_Temp.File("A"));
    WriteFile("B", "");
    WriteFile("\xef\xbc\xa1", "");      // U+FF21
    WriteFile("\xf0\x9f\x98\x80", "");  // U+1F600, a surrogate pair in UTF-16
    std::vector<vemo::VemoFindRecord> records;
    ASSERT_TRUE(vemo::ListDirectorySorted(Wide("*"), records));
    EXPECT_EQ(Names(records), (std::vector<std::wstring>{L"A", L"z", L"B", L"b", L"\U0001f600", L"\uff21"}));
    ASSERT_EQ(records.size(), 6u);
    EXPECT_NE(records[0].attrib & vemo::kVemoFindAttributeFolder, 0u);
    EXPECT_EQ(records[3].attrib & vemo::kVemoFindAttributeFolder, 0u);
    EXPECT_EQ(records[3].size, 4u);
    EXPECT_GT(records[3].time_write, 1600000000);
}

TEST_F(FileUtilsTest, ListingMatchesTheNamePattern) {
    for (const char* name : {"a.json", "b.txt", "c.json", "d.json.bak", "ee.json"}) {
        WriteFile(name, "");
    }
    struct Case {
        std::string pattern;
        bool opened;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {"*.json", true, {L"a.json", L"c.json", L"ee.json"}},
        {"?.json", true, {L"a.json", L"c.json"}},
        {"b.txt", true, {L"b.txt"}},
        {"*.none", false, {}},
        {"*", true, {L"a.json", L"b.txt", L"c.json", L"d.json.bak", L"ee.json"}},
    };
    for (const Case& c : cases) {
        std::vector<vemo::VemoFindRecord> records;
        EXPECT_EQ(vemo::ListDirectorySorted(Wide(c.pattern), records), c.opened) << c.pattern;
        EXPECT_EQ(Names(records), c.names) << c.pattern;
    }
}

TEST_F(FileUtilsTest, ListingOfAMissingOrEmptyFolder) {
    std::vector<vemo::VemoFindRecord> records(3);
    EXPECT_FALSE(vemo::ListDirectorySorted(Wide("missing/*"), records));
    EXPECT_TRUE(records.empty());
    // "." and ".." match, so the pattern opens, but they are left out.
    records.resize(2);
    EXPECT_TRUE(vemo::ListDirectorySorted(Wide("*"), records));
    EXPECT_TRUE(records.empty());
}

TEST_F(FileUtilsTest, CreateDirectoryTreeMakesEveryMissingFolder) {
    EXPECT_TRUE(vemo::CreateDirectoryTree(Wide("a/b/")));
    EXPECT_TRUE(IsFolder("a") && IsFolder("a/b"));
    EXPECT_TRUE(vemo::CreateDirectoryTree(Wide("a/b/")));  // all there already
    EXPECT_TRUE(vemo::CreateDirectoryTree(Wide("x/y/z")));
    EXPECT_TRUE(IsFolder("x/y/z"));
    EXPECT_TRUE(vemo::CreateDirectoryTree(L"/"));
}

TEST_F(FileUtilsTest, CreateDirectoryTreeStopsAtTheFirstFailure) {
    WriteFile("file", "");
    EXPECT_FALSE(vemo::CreateDirectoryTree(Wide("file/sub")));
    EXPECT_FALSE(vemo::CreateDirectoryTree(Wide("file")));  // a file is not the folder asked for
    EXPECT_FALSE(vemo::CreateDirectoryTree(L""));
    fs::create_directory(m_Temp.File("kept"));
    WriteFile("kept/file2", "");
    EXPECT_FALSE(vemo::CreateDirectoryTree(Wide("kept/file2/deeper")));
    EXPECT_TRUE(IsFolder("kept"));
}

TEST_F(FileUtilsTest, CreateDirectoryTreeWalksRelativePaths) {
    const fs::path previous = fs::current_path();
    fs::current_path(m_Temp.Path());
    const bool created = vemo::CreateDirectoryTree(L"./rel/sub");
    fs::current_path(previous);
    EXPECT_TRUE(created);
    EXPECT_TRUE(IsFolder("rel/sub"));
}

TEST(CanonicalizePathTest, ResolvesDotSegmentsTextually) {
    struct Case {
        const wchar_t* input;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"/dir/./sub/../file", L"/dir/file"},
        {L"", L"/"},
        {L"a/../b", L"a/b"},  // no slash before the first segment: only "/.." goes
        {L"a/b/..x", L"ax"},  // "/.." takes a name that begins with two dots along
        {L"/a/b/../../c", L"/c"},
        {L"/a/././b", L"/a/b"},
        {L"./x", L"x"},
        {L"../x", L"x"},
        {L"dir/.", L"dir/"},
        {L"C:/dir", L"C:/dir"},  // no drive letters here
        {L"a\\..\\b", L"a\\..\\b"},  // a backslash is an ordinary character
    };
    for (const Case& c : cases) {
        wchar_t output[vemo::kCanonicalizeOutputChars];
        ASSERT_TRUE(vemo::CanonicalizePath(c.input, output)) << c.input;
        EXPECT_STREQ(output, c.expected) << c.input;
    }
}

TEST(CanonicalizePathTest, RefusesMissingArgumentsLongInputAndSmallBuffers) {
    wchar_t output[vemo::kCanonicalizeOutputChars] = L"untouched";
    EXPECT_FALSE(vemo::CanonicalizePath(nullptr, output));
    EXPECT_FALSE(vemo::CanonicalizePath(L"/a", nullptr));
    const std::wstring tooLong(vemo::kMaxCanonicalizeInputChars, L'a');
    EXPECT_FALSE(vemo::CanonicalizePath(tooLong.c_str(), output));
    EXPECT_STREQ(output, L"untouched");
    const std::wstring longest(vemo::kMaxCanonicalizeInputChars - 1, L'a');
    EXPECT_TRUE(vemo::CanonicalizePath(longest.c_str(), output));
    EXPECT_EQ(std::wstring(output), longest);

    wchar_t small[4] = L"";
    EXPECT_FALSE(vemo::CanonicalizePath(L"/abcd", small, 4));
    EXPECT_TRUE(vemo::CanonicalizePath(L"/ab", small, 4));
    EXPECT_STREQ(small, L"/ab");
}

TEST_F(FileUtilsTest, DirectoryExistsForFoldersOnly) {
    fs::create_directory(m_Temp.File("folder"));
    WriteFile("file", "");
    EXPECT_TRUE(vemo::DirectoryExists(Wide("folder")));
    EXPECT_TRUE(vemo::DirectoryExists(Wide("folder") + L"/"));
    EXPECT_FALSE(vemo::DirectoryExists(Wide("file")));
    EXPECT_FALSE(vemo::DirectoryExists(Wide("missing")));
    EXPECT_TRUE(vemo::DirectoryExists(L"/"));
}

TEST_F(FileUtilsTest, EnsureFileDirectoryCreatesTheFolderOfANewFile) {
    WriteFile("existing.json", "{}");
    EXPECT_TRUE(vemo::EnsureFileDirectory(Wide("existing.json")));
    EXPECT_TRUE(vemo::EnsureFileDirectory(Wide("new/deeper/settings.json")));
    EXPECT_TRUE(IsFolder("new/deeper"));
    EXPECT_FALSE(fs::exists(m_Temp.File("new/deeper/settings.json")));
    EXPECT_FALSE(vemo::EnsureFileDirectory(L"vemo-no-such-file-without-folder"));
    EXPECT_FALSE(vemo::EnsureFileDirectory(Wide("existing.json/inner/file")));
}

TEST_F(FileUtilsTest, ReadBoundedFileReadsARegularFileUpToTheBound) {
    const struct {
        size_t bytes;
        size_t bound;
        vemo::VemoFileRead expected;
    } cases[] = {
        {0, 100, vemo::VemoFileRead::kRead},
        {100, 100, vemo::VemoFileRead::kRead},
        {101, 100, vemo::VemoFileRead::kTooLarge},
        // More than one piece of the read loop.
        {40000, 40000, vemo::VemoFileRead::kRead},
        {40001, 40000, vemo::VemoFileRead::kTooLarge},
    };
    for (const auto& c : cases) {
        WriteFile("file", std::string(c.bytes, 'a'));
        std::string text = "stale";
        EXPECT_EQ(vemo::ReadBoundedFile(Wide("file"), c.bound, text), c.expected) << c.bytes;
        EXPECT_EQ(text, c.expected == vemo::VemoFileRead::kRead ? std::string(c.bytes, 'a') : "") << c.bytes;
    }
    std::string text;
    EXPECT_EQ(vemo::ReadBoundedFile(Wide("missing"), 100, text), vemo::VemoFileRead::kCannotRead);
    EXPECT_EQ(vemo::ReadBoundedFile(Wide(""), 100, text), vemo::VemoFileRead::kCannotRead);  // a folder
    // A device is no file, not an endless one.
    EXPECT_EQ(vemo::ReadBoundedFile(L"/dev/zero", 100, text), vemo::VemoFileRead::kCannotRead);
}

TEST_F(FileUtilsTest, ReadBoundedFileRefusesAFifoWithoutWaitingForAWriter) {
    const std::string fifo = m_Temp.File("settings.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [this] {
        std::string text;
        return vemo::ReadBoundedFile(Wide("settings.json"), 100, text);
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Open the other end, so that the blocked read ends with the test.
        ::close(::open(fifo.c_str(), O_WRONLY));
        FAIL() << "the read waited for a writer";
    }
    EXPECT_EQ(read.get(), vemo::VemoFileRead::kCannotRead);
}

TEST_F(FileUtilsTest, ReplacingThroughADanglingLinkKeepsTheLinkAndCreatesItsTarget) {
    fs::create_directory(m_Temp.File("store"));
    fs::create_symlink("store/settings.json", m_Temp.File("settings.json"));
    ASSERT_TRUE(vemo::ReplaceFileAtomically(Wide("settings.json"), "{}"));
    EXPECT_TRUE(fs::is_symlink(m_Temp.File("settings.json")));
    EXPECT_EQ(ReadWholeFile(m_Temp.File("store/settings.json")), "{}");

    // A chain of links, the last one absolute and dangling.
    fs::create_symlink(m_Temp.File("store/other.json"), m_Temp.File("second"));
    fs::create_symlink("second", m_Temp.File("first"));
    ASSERT_TRUE(vemo::ReplaceFileAtomically(Wide("first"), "x"));
    EXPECT_TRUE(fs::is_symlink(m_Temp.File("first")));
    EXPECT_TRUE(fs::is_symlink(m_Temp.File("second")));
    EXPECT_EQ(ReadWholeFile(m_Temp.File("store/other.json")), "x");

    // Links in a loop, or into a missing folder: nothing is written.
    fs::create_symlink("loop", m_Temp.File("loop"));
    EXPECT_FALSE(vemo::ReplaceFileAtomically(Wide("loop"), "x"));
    fs::create_symlink("nowhere/settings.json", m_Temp.File("lost"));
    EXPECT_FALSE(vemo::ReplaceFileAtomically(Wide("lost"), "x"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"first", "loop", "lost", "second", "settings.json", "store"}));
    EXPECT_EQ(Entries("store"), (std::vector<std::string>{"other.json", "settings.json"}));
}

TEST_F(FileUtilsTest, ReplacingRemovesTheTemporariesThatDeadSavesOfTheFileLeft) {
    WriteFile("settings.json", "old");
    for (const char* left : {"settings.json.12345-0.tmp", "settings.json.4000000000-17.tmp"}) {
        WriteFile(left, "half a sav");
    }
    // Not temporaries of this file.
    const std::vector<std::string> others = {"other.json.12345-0.tmp", "settings.json.1-2.tmp.keep",
                                             "settings.json.1-x.tmp", "settings.json.bak", "settings.json.tmp"};
    for (const std::string& other : others) {
        WriteFile(other, "keep");
    }
    ASSERT_TRUE(vemo::ReplaceFileAtomically(Wide("settings.json"), "new"));
    EXPECT_EQ(ReadWholeFile(m_Temp.File("settings.json")), "new");
    std::vector<std::string> expected = others;
    expected.push_back("settings.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
}

TEST_F(FileUtilsTest, ReplacingKeepsTheTemporaryOfASaveInProgress) {
    // Another save holds the folder from creating its temporary to its rename.
    WriteFile("settings.json.555-1.tmp", "being written");
    const int folder = ::open(m_Temp.Path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_SH), 0);
    EXPECT_TRUE(vemo::ReplaceFileAtomically(Wide("settings.json"), "new"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"settings.json", "settings.json.555-1.tmp"}));
    // Its process is gone: the lock went with it.
    ::close(folder);
    EXPECT_TRUE(vemo::ReplaceFileAtomically(Wide("settings.json"), "newer"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"settings.json"}));
    EXPECT_EQ(ReadWholeFile(m_Temp.File("settings.json")), "newer");
}

}  // namespace

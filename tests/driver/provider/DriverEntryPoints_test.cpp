/*
 * Checks how the driver library is attached, how its factory hands out interfaces, and how it is
 * registered with the host's tool. Attach count, runtime state and the factory's objects are
 * reached through static calls and shared by the whole process, so a test that attaches also
 * detaches at least as often, or it would disturb the next one. The registration tests build a
 * runtime folder on disk with a shell script as the tool and read back the arguments it wrote
 * down. Where nothing may be started, a recording function takes the place of the launch.
 */
#include "DriverEntryPoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IServerTrackedDeviceProviderImpl.h"
#include "IVRWatchdogProviderImpl.h"
#include "LibraryLoader.h"
#include "StringUtils.h"
#include "TempFolder.h"

namespace {

// Only its address matters: it lies inside this program, and the module folder found from it is
// where the first test expects the runtime library.
const int kAddressInThisProgram = 0;

// A loader that finds nothing: the runtime is missing.
class MissingLibraryLoader final : public vemo::LibraryLoader {
public:
    // The null result is what makes Attach fail in the test that uses this loader.
    void* Load(const std::string&) override { return nullptr; }
    void* Symbol(void*, const char*) override { return nullptr; }
    void Unload(void*) override {}
    bool FileExists(const std::string&) override { return false; }
};

TEST(DriverEntryPointsTest, TwoAttachesAndOneDetachKeepTheRuntimeTheSecondDetachReleasesIt) {
    VemoFactoryHelper helper;
    ASSERT_TRUE(DriverEntryPoints::Attach(helper, &kAddressInThisProgram));
    ASSERT_TRUE(DriverEntryPoints::Attach(helper, &kAddressInThisProgram));
    EXPECT_EQ(DriverEntryPoints::GetAttachCount(), 2u);
    EXPECT_EQ(helper.GetRefCount(), 1);  // loaded once, by the first attach
    const std::string folder = DriverEntryPoints::GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    // The closing slash is part of the contract, as file names are appended directly.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + VemoFactoryHelper::kRuntimeLibraryName));

    DriverEntryPoints::Detach(helper);
    // The count has gone from 2 to 1, so the runtime must stay loaded for the remaining attach.
    EXPECT_TRUE(DriverEntryPoints::IsRuntimeLoaded());
    EXPECT_NE(helper.GetFactory(), nullptr);
    DriverEntryPoints::Detach(helper);
    EXPECT_FALSE(DriverEntryPoints::IsRuntimeLoaded());
    EXPECT_EQ(helper.GetFactory(), nullptr);
    EXPECT_EQ(DriverEntryPoints::GetAttachCount(), 0u);
    DriverEntryPoints::Detach(helper);  // one too many does nothing
    EXPECT_EQ(DriverEntryPoints::GetAttachCount(), 0u);
}

// One request to the factory: the name asked for, whether an object is expected, and the code
// expected with it.
struct FactoryCase {
    const char* name;
    bool object;
    int code;
};

void ExpectFactory(const FactoryCase& c) {
    // Starts at a value no case expects, so a factory that forgets to write the code is noticed.
    int code = -1;
    void* pResult = DriverEntryPoints::HmdDriverFactory(c.name, &code);
    // A null name is one of the cases and must not be streamed as a C string, hence the
    // replacement text.
    EXPECT_EQ(pResult != nullptr, c.object) << (c.name ? c.name : "(null)");
    EXPECT_EQ(code, c.code) << (c.name ? c.name : "(null)");
}

TEST(DriverEntryPointsTest, WithoutTheRuntimeTheFactoryHandsOutNothingWith200) {
    MissingLibraryLoader loader;
    VemoFactoryHelper helper(loader);
    EXPECT_FALSE(DriverEntryPoints::Attach(helper, &kAddressInThisProgram));
    // The name is judged first: a null or unknown name gets 106 or 105 even without the runtime,
    // and only a known name gets as far as 200.
    for (const FactoryCase& c : {FactoryCase{nullptr, false, 106}, FactoryCase{"IServerTrackedDeviceProvider_004", false, 200},
                                 FactoryCase{"IVRWatchdogProvider_001", false, 200},
                                 FactoryCase{"IVRSomethingElse_001", false, 105}}) {
        ExpectFactory(c);
    }
    // Called although Attach returned false. A surplus Detach does nothing, so the count is zero
    // afterwards either way.
    DriverEntryPoints::Detach(helper);
}

TEST(DriverEntryPointsTest, TheFactoryAnswersByExactNameWithOneInstanceEach) {
    VemoFactoryHelper helper;
    ASSERT_TRUE(DriverEntryPoints::Attach(helper, &kAddressInThisProgram));
    // The near misses differ in version, in case or by a trailing space. They all give 105, so the
    // comparison covers the whole string and respects case.
    for (const FactoryCase& c : {FactoryCase{"IServerTrackedDeviceProvider_004", true, 0},
                                 FactoryCase{"IVRWatchdogProvider_001", true, 0}, FactoryCase{nullptr, false, 106},
                                 FactoryCase{"IServerTrackedDeviceProvider_003", false, 105},
                                 FactoryCase{"iservertrackeddeviceprovider_004", false, 105},
                                 FactoryCase{"IServerTrackedDeviceProvider_004 ", false, 105},
                                 FactoryCase{"", false, 105}}) {
        ExpectFactory(c);
    }
    // The code pointer may be null when the caller wants only the object.
    void* pFirst = DriverEntryPoints::HmdDriverFactory("IServerTrackedDeviceProvider_004", nullptr);
    EXPECT_EQ(DriverEntryPoints::HmdDriverFactory("IServerTrackedDeviceProvider_004", nullptr), pFirst);
    void* pWatchdog = DriverEntryPoints::HmdDriverFactory("IVRWatchdogProvider_001", nullptr);
    // Cleanup from the host, twice, frees nothing: the next request gets the same object.
    static_cast<vr::IVRWatchdogProvider*>(pWatchdog)->Cleanup();
    static_cast<vr::IVRWatchdogProvider*>(pWatchdog)->Cleanup();
    EXPECT_EQ(DriverEntryPoints::HmdDriverFactory("IVRWatchdogProvider_001", nullptr), pWatchdog);
    // Casting back from void* is valid only if the factory converted the object to this very
    // interface before returning it.
    static_cast<vr::IServerTrackedDeviceProvider*>(pFirst)->Cleanup();
    static_cast<vr::IServerTrackedDeviceProvider*>(pFirst)->Cleanup();
    DriverEntryPoints::Detach(helper);
}

TEST(DriverEntryPointsTest, TheDriverRootIsTwoLevelsAboveTheLibraryFolder) {
    // Pure text work, no folder has to exist: /d/bin/linux64/ loses its closing slash, then
    // linux64, then bin, leaving /d. Paths with too few levels give an empty root.
    const struct {
        const char* folder;
        const char* root;
    } cases[] = {{"/d/bin/linux64/", "/d"}, {"/d/bin/linux64", "/d"}, {"/opt/tarn vr/bin/linux64/", "/opt/tarn vr"},
                 {"/bin/linux64/", ""}, {"/linux64/", ""}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(DriverEntryPoints::DriverRoot(c.folder), c.root) << c.folder;
    }
}

// ---- registration

class RegistrationTest : public ::testing::Test {
protected:
    // The first runtime folder is never created and the second has a space in its name, so the
    // tests also cover passing over a missing folder and handling such a path. There is no tool
    // until WriteTool is called.
    void SetUp() override {
        runtime = folder.File("steam vr") + "/";
        std::filesystem::create_directories(runtime + "bin/linux64");
        paths.runtime = {vemo::ConvertUtf8ToUtf16(folder.File("absent") + "/"), vemo::ConvertUtf8ToUtf16(runtime)};
    }

    // A stand-in for the host's tool: writes its arguments, one a line, beside
    // itself and exits with the code given.
    void WriteTool(int exitCode) {
        const std::string tool = runtime + DriverRegistration::kToolPath;
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and run. The quoted "$@" keeps an argument with spaces on
        // one line.
        std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/args\"\nexit "
                            << exitCode << "\n";
        chmod(tool.c_str(), 0755);
    }
    // Returns the arguments of the latest run only, since the script overwrites the file, and
    // without the tool's own name. If the tool has not run, the list is empty.
    std::vector<std::string> ToolArguments() {
        std::ifstream in(runtime + "bin/linux64/args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    TempFolder folder;
    std::string runtime;
    OpenVRPaths paths;
};

TEST_F(RegistrationTest, TheToolGetsItsArgumentsAsAVectorAndSuccessIsItsExitCodeZero) {
    WriteTool(0);
    // A shell would split this at the spaces and the semicolon. Coming back as a single line shows
    // that no shell has interpreted it.
    const std::string root = "/opt/tarn vr; touch /tmp/never";
    testing::internal::CaptureStdout();
    // Register returns 1 for success and 0 for failure, the reverse of the tool's exit code.
    EXPECT_EQ(DriverRegistration::Register(paths, root, true), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Success!");
    EXPECT_EQ(ToolArguments(), (std::vector<std::string>{"adddriver", root}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DriverRegistration::Register(paths, "/d", false), 1);
    // The text is not needed, but the capture has to be ended, as only one may be open at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ToolArguments(), (std::vector<std::string>{"removedriver", "/d"}));
}

TEST_F(RegistrationTest, ANonZeroExitOrAToolThatCannotStartIsAFailure) {
    WriteTool(3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DriverRegistration::Register(paths, "/d", true), 0);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("Failed to run"), std::string::npos) << error;
    EXPECT_NE(error.find("exit code 3"), std::string::npos) << error;
    // An exit code lies between 0 and 255, so -1 can only mean that the tool did not start.
    EXPECT_EQ(DriverRegistration::RunTool({folder.File("no-such-tool")}, folder.Path()), -1);
}

TEST_F(RegistrationTest, NothingRunsWithoutARuntimeAToolOrARoot) {
    std::vector<std::vector<std::string>> runs;
    // Reports success whenever it is called, so a 0 from Register together with an empty list
    // shows that it stopped before the launch.
    const DriverRegistration::Runner recorder = [&](const std::vector<std::string>& argv, const std::string&) {
        runs.push_back(argv);
        return 0;
    };
    EXPECT_EQ(DriverRegistration::Register(paths, "/d", true, recorder), 0);  // no tool in either folder
    WriteTool(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DriverRegistration::Register(paths, "", true, recorder), 0);
    EXPECT_EQ(DriverRegistration::Register(OpenVRPaths{}, "/d", true, recorder), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SteamVR is not installed.\n"), std::string::npos);
    EXPECT_TRUE(runs.empty());
    testing::internal::CaptureStdout();
    // The same paths that failed at first succeed now that the tool exists, which shows that the
    // earlier refusals came from what was missing.
    EXPECT_EQ(DriverRegistration::Register(paths, "/d", true, recorder), 1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(runs.size(), 1u);
    // The first runtime folder whose tool exists.
    EXPECT_EQ(runs[0], (std::vector<std::string>{runtime + "bin/linux64/vrpathreg", "adddriver", "/d"}));
}

}  // namespace

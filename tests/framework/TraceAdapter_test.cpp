#include "TraceAdapter.h"

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "VemoFactoryHelper.h"

namespace {

using vemo::VemoTrace;

// Routes the runtime's lines into a file of a fresh folder.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        pTrace = vemo::GetTrace();
        ASSERT_NE(pTrace, nullptr);
        previousLevel = pTrace->SetGlobalLevel(vemo::VEMO_TRACE_DEBUG);
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
        path = folder.File("trace.log");
        std::wstring widePath(path.begin(), path.end());
        ASSERT_EQ(pTrace->SetPath(widePath.c_str()), VEMO_OK);
        pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, true);
        pTrace->SetWriterLevel(VEMO_TRACE_WRITER_FILE, vemo::VEMO_TRACE_DEBUG);
    }

    void TearDown() override {
        pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, false);
        pTrace->EnableWriter(VEMO_TRACE_WRITER_CONSOLE, false);
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, true);
        pTrace->SetWriterLevel(VEMO_TRACE_WRITER_DEBUG_OUTPUT, vemo::VEMO_TRACE_DEBUG);
        pTrace->SetWriterLevel(VEMO_TRACE_WRITER_CONSOLE, vemo::VEMO_TRACE_DEBUG);
        pTrace->SetPath(L"");
        pTrace->SetGlobalLevel(previousLevel);
    }

    std::string Log() const { return ReadWholeFile(path); }

    TempFolder folder;
    std::string path;
    VemoTrace* pTrace = nullptr;
    int32_t previousLevel = 0;
};

VEMO_RESULT CheckFalse(int value) {
    VEMO_RETURN_IF_FALSE(L"Checker", value > 10, VEMO_OUT_OF_RANGE, L"value %d too small", value);
    return VEMO_OK;
}

VEMO_RESULT CheckResult(VEMO_RESULT inner) {
    VEMO_RETURN_IF_FAILED(L"Checker", inner, L"inner call of %s", L"Open");
    return VEMO_OK;
}

VEMO_RESULT CheckPointer(const void* pData) {
    VEMO_RETURN_IF_INVALID_POINTER(L"Checker", pData);
    return VEMO_OK;
}

TEST_F(TraceTest, ZeroArgumentCountWritesFormatLiterally) {
    VEMO_TRACE_I(L"Scope", L"100%d done %s");
    EXPECT_NE(Log().find("[Scope] 100%d done %s"), std::string::npos) << Log();
}

TEST_F(TraceTest, ArgumentsAreFormattedWithWideRules) {
    VEMO_TRACE_W(L"Scope", L"%d-%s-%S", 7, L"wide", "na\xc3\xafve");
    EXPECT_NE(Log().find("Warning [Scope] 7-wide-na\xc3\xafve"), std::string::npos) << Log();
}

TEST_F(TraceTest, FailedCheckWritesAssertionTextAndReturnsNamedCode) {
    EXPECT_EQ(CheckFalse(3), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(CheckFalse(11), VEMO_OK);
    const std::string log = Log();
    EXPECT_NE(log.find("Error [Checker] Assertion failed:value 3 too small"), std::string::npos) << log;
    EXPECT_EQ(log.find("value 11"), std::string::npos);
}

TEST_F(TraceTest, FailedResultCheckWritesResultTextAndReturnsTheResult) {
    EXPECT_EQ(CheckResult(VEMO_INVALID_ARG), VEMO_INVALID_ARG);
    EXPECT_EQ(CheckResult(VEMO_OK), VEMO_OK);
    EXPECT_NE(Log().find("Error [Checker] VEMO_ERROR 4 : VEMO_INVALID_ARG: inner call of Open"), std::string::npos)
        << Log();
}

TEST_F(TraceTest, NullPointerCheckNamesTheParameter) {
    EXPECT_EQ(CheckPointer(nullptr), VEMO_INVALID_POINTER);
    EXPECT_NE(Log().find("invalid pointer : pData"), std::string::npos) << Log();
}

TEST_F(TraceTest, FormatTraceMessageCopiesFormatWhenNoArguments) {
    std::wstring text;
    vemo::FormatTraceMessage(text, 0, L"%d%%");
    EXPECT_EQ(text, L"%d%%");
    vemo::FormatTraceMessage(text, 1, L"%d%%", 5);
    EXPECT_EQ(text, L"5%");
}

struct LevelCase {
    int32_t globalLevel;
    int32_t writerLevel;
    int32_t lineLevel;
    bool written;
};

class TraceLevelTest : public TraceTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(TraceLevelTest, LineIsWrittenOnlyWithinGlobalAndWriterLevels) {
    const LevelCase& c = GetParam();
    pTrace->SetGlobalLevel(c.globalLevel);
    pTrace->SetWriterLevel(VEMO_TRACE_WRITER_FILE, c.writerLevel);
    VEMO_TRACE(c.lineLevel, L"Levels", L"the line");
    EXPECT_EQ(Log().find("the line") != std::string::npos, c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, TraceLevelTest,
                         ::testing::Values(LevelCase{0, 3, 0, true}, LevelCase{0, 3, 1, false},
                                           LevelCase{2, 3, 2, true}, LevelCase{2, 3, 3, false},
                                           LevelCase{3, 1, 2, false}, LevelCase{3, 1, 1, true},
                                           LevelCase{3, 3, 3, true}));

TEST_F(TraceTest, DisabledWriterWritesNothing) {
    pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, false);
    VEMO_TRACE_E(L"Scope", L"not written");
    EXPECT_EQ(Log().find("not written"), std::string::npos);
    EXPECT_FALSE(pTrace->WriterEnabled(VEMO_TRACE_WRITER_FILE));
    EXPECT_FALSE(pTrace->EnableWriter(L"NoSuchWriter", true));
    EXPECT_EQ(pTrace->SetWriterLevel(L"NoSuchWriter", 1), -1);
}

TEST_F(TraceTest, WritersGoToTheirStreams) {
    pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, false);
    pTrace->EnableWriter(VEMO_TRACE_WRITER_CONSOLE, true);
    pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, true);
    pTrace->SetWriterLevel(VEMO_TRACE_WRITER_DEBUG_OUTPUT, vemo::VEMO_TRACE_ERROR);

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    VEMO_TRACE_E(L"Scope", L"an error");
    VEMO_TRACE_I(L"Scope", L"some info");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("an error"), std::string::npos);
    EXPECT_NE(out.find("some info"), std::string::npos);
    EXPECT_NE(err.find("an error"), std::string::npos);
    EXPECT_EQ(err.find("some info"), std::string::npos);
}

TEST_F(TraceTest, FileWriterFollowsSetPath) {
    VEMO_TRACE_E(L"Scope", L"first file");
    const std::string second = folder.File("second.log");
    std::wstring wideSecond(second.begin(), second.end());
    ASSERT_EQ(pTrace->SetPath(wideSecond.c_str()), VEMO_OK);
    VEMO_TRACE_E(L"Scope", L"second file");
    EXPECT_NE(Log().find("first file"), std::string::npos);
    EXPECT_EQ(Log().find("second file"), std::string::npos);
    EXPECT_NE(ReadWholeFile(second).find("second file"), std::string::npos);

    int64_t size = 0;
    ASSERT_EQ(pTrace->GetPath(nullptr, &size), VEMO_OK);
    std::wstring read(static_cast<size_t>(size), L'\0');
    ASSERT_EQ(pTrace->GetPath(read.data(), &size), VEMO_OK);
    EXPECT_EQ(std::wstring(read.c_str()), wideSecond);
}

TEST_F(TraceTest, EveryResultCodeHasAText) {
    for (VEMO_RESULT code : {VEMO_OK, VEMO_FAIL, VEMO_UNEXPECTED, VEMO_ACCESS_DENIED, VEMO_INVALID_ARG,
                             VEMO_OUT_OF_RANGE, VEMO_OUT_OF_MEMORY, VEMO_INVALID_POINTER, VEMO_NO_INTERFACE,
                             VEMO_NOT_IMPLEMENTED, VEMO_NOT_SUPPORTED, VEMO_NOT_FOUND, VEMO_ALREADY_INITIALIZED,
                             VEMO_NOT_INITIALIZED, VEMO_FORMAT_CHANGED, VEMO_EOF, VEMO_REPEAT, VEMO_INPUT_FULL,
                             VEMO_CODEC_NOT_FOUND}) {
        EXPECT_STRNE(pTrace->GetResultText(code), L"VEMO_UNKNOWN_RESULT") << code;
    }
    std::wstring text;
    vemo::FormatResult(text, VEMO_NOT_FOUND);
    EXPECT_EQ(text, L"VEMO_ERROR 11 : VEMO_NOT_FOUND: ");
}

TEST(TraceCacheTest, TerminateOfTheLastHolderClearsTheCache) {
    // The adapter loaded the runtime for itself earlier or loads it now; a
    // holder that comes and goes must never leave a stale pointer behind.
    ASSERT_EQ(g_VemoFactoryHelper.Init(), VEMO_OK);
    VemoTrace* pTrace = vemo::GetTrace();
    ASSERT_NE(pTrace, nullptr);
    g_VemoFactoryHelper.Terminate();
    VemoTrace* pAfter = vemo::GetTrace();
    ASSERT_NE(pAfter, nullptr);
    EXPECT_EQ(pAfter, g_VemoFactoryHelper.GetTrace());
    EXPECT_NE(vemo::GetDebug(), nullptr);
}

}  // namespace

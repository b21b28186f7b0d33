#include <gtest/gtest.h>

#include "TraceAdapter.h"
#include "VemoFactoryHelper.h"

namespace {

// Without a runtime library the adapter still writes its lines, to stderr.
TEST(TraceFallbackTest, LinesGoToStandardErrorWithoutRuntime) {
    g_VemoFactoryHelper.SetModuleFolder("/nonexistent-folder");
    ASSERT_EQ(vemo::GetTrace(), nullptr);
    EXPECT_EQ(vemo::GetDebug(), nullptr);

    ::testing::internal::CaptureStderr();
    VEMO_TRACE_E(L"Fallback", L"no runtime %d", 42);
    VEMO_TRACE_W(L"Fallback", L"literal %d");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error [Fallback] no runtime 42"), std::string::npos) << err;
    EXPECT_NE(err.find("literal %d"), std::string::npos) << err;

    std::wstring text;
    vemo::FormatResult(text, VEMO_FAIL);
    EXPECT_EQ(text, L"VEMO_ERROR 1 : : ");
}

}  // namespace

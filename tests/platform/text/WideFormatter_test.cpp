#include "WideFormatter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "CommaDecimalLocale.h"

namespace {

using vemo::FormatWide;

TEST(WideFormatterTest, ConversionsFollowTheWidePrintfRules) {
    struct Case {
        std::wstring actual;
        std::wstring expected;
    };
    const Case cases[] = {
        {FormatWide(L"plain"), L"plain"},
        {FormatWide(L"%d|%5d|%-5d|%05d", -3, 42, 42, 42), L"-3|   42|42   |00042"},
        {FormatWide(L"%u %x %X %o", 4000000000u, 255u, 255u, 8u), L"4000000000 ff FF 10"},
        {FormatWide(L"%lld %llu %I64d %zu", -9000000000LL, 18000000000ULL, 7LL, size_t{12}),
         L"-9000000000 18000000000 7 12"},
        {FormatWide(L"%hd %hhu", 70000, 300), L"4464 44"},
        {FormatWide(L"%.2f %5.1f %e %g %g", 3.14159, 2.25, 1.5, 1e-20, 100000.0),
         L"3.14   2.2 1.500000e+00 1e-20 100000"},
        {FormatWide(L"%s and %ls", L"wide", L"long wide"), L"wide and long wide"},
        {FormatWide(L"%S and %hs", "narrow", "short narrow"), L"narrow and short narrow"},
        {FormatWide(L"%S", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), L"caf\u00e9 \u20ac \U0001F600"},
        {FormatWide(L"%S", "bad \xff end \xc3"), L"bad \uFFFD end \uFFFD"},
        {FormatWide(L"[%8s][%-6S][%.3s]", L"abc", "de", L"truncate"), L"[     abc][de    ][tru]"},
        {FormatWide(L"%c%C%hc", L'\u00e9', 'A', 'b'), L"\u00e9Ab"},
        {FormatWide(L"%s %S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
         L"(null) (null)"},
        {FormatWide(L"100%% %*d|%-*d|", 4, 7, 3, 8), L"100%    7|8  |"},
        {FormatWide(L"%.*f", 3, 1.0), L"1.000"},
        {FormatWide(L"%q stays"), L"%q stays"},
        {FormatWide(L"ends with %"), L"ends with "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(WideFormatterTest, LongNumberTextsAreNotCut) {
    const std::wstring text = FormatWide(L"%f", 1e308);
    EXPECT_GT(text.size(), 300u);
    EXPECT_EQ(text.substr(0, 4), L"1000");
    EXPECT_EQ(text.substr(text.size() - 7), L".000000");
}

TEST(WideFormatterTest, NumbersDoNotDependOnTheProcessLocale) {
    const CommaDecimalLocale comma;
    if (!comma.Active()) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    char sample[16];
    std::snprintf(sample, sizeof(sample), "%.2f", 1.5);
    ASSERT_STREQ(sample, "1,50");  // the C library follows it
    EXPECT_EQ(FormatWide(L"%.2f %S %g %e", 1.5, "\xc3\xa9", 0.25, 2.5), L"1.50 \u00e9 0.25 2.500000e+00");
}

TEST(WideFormatterTest, Utf8RoundTripThroughWide) {
    std::wstring wide;
    vemo::AppendUtf8AsWide(wide, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", SIZE_MAX);
    EXPECT_EQ(wide, L"a\u00e9\u20ac\U0001F600");
    std::string utf8;
    vemo::AppendWideAsUtf8(utf8, wide.c_str(), wide.size());
    EXPECT_EQ(utf8, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");

    std::wstring stopped;
    vemo::AppendUtf8AsWide(stopped, "ab\0cd", 5);
    EXPECT_EQ(stopped, L"ab");

    // Overlong forms and surrogates are not code points.
    std::wstring invalid;
    vemo::AppendUtf8AsWide(invalid, "\xc0\xaf|\xed\xa0\x80", SIZE_MAX);
    EXPECT_EQ(invalid, L"\uFFFD|\uFFFD");
}

}  // namespace

#include "StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using namespace std::string_literals;

TEST(StringUtilsTest, Utf8AndWideConversionsReplaceInvalidInputAndStopAtNul) {
    struct WideToUtf8 {
        std::wstring wide;
        std::string utf8;
    };
    const WideToUtf8 toUtf8[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"abc\0def"s, "abc"},
        {L"caf\u00e9 \u20ac \U0001F600", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xef\xbf\xbd"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)) + L"x", "\xef\xbf\xbdx"},
    };
    for (const WideToUtf8& c : toUtf8) {
        EXPECT_EQ(vemo::ConvertUtf16ToUtf8(c.wide), c.utf8);
    }

    struct Utf8ToWide {
        std::string utf8;
        std::wstring wide;
    };
    const Utf8ToWide toWide[] = {
        {"", L""},
        {"a\0b"s, L"a"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", L"caf\u00e9 \U0001F600"},
        {"bad \xff end", L"bad \uFFFD end"},
        {"cut \xc3", L"cut \uFFFD"},
        {"\xc0\x80", L"\uFFFD"},  // overlong NUL
    };
    for (const Utf8ToWide& c : toWide) {
        EXPECT_EQ(vemo::ConvertUtf8ToUtf16(c.utf8), c.wide) << c.utf8;
    }
}

TEST(StringUtilsTest, ConversionsDoNotDependOnTheProcessLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (const char* name : {"C", "C.UTF-8", "POSIX"}) {
        if (std::setlocale(LC_ALL, name) == nullptr) {
            continue;
        }
        EXPECT_EQ(vemo::ConvertUtf8ToUtf16("\xc3\xa9"), L"\u00e9") << name;
        EXPECT_EQ(vemo::ConvertUtf16ToUtf8(L"\u00e9"), "\xc3\xa9") << name;
        EXPECT_EQ(vemo::FormatWString(L"%.1f %S", 2.5, "\xe2\x82\xac"), L"2.5 \u20ac") << name;
        EXPECT_EQ(vemo::ConvertWideToMultiByte(L"\u00e9"), "\xe9") << name;
    }
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(StringUtilsTest, MultiByteConversionsUseTheClassicCodePage) {
    EXPECT_EQ(vemo::ConvertWideToMultiByte(L"abc\u00ff"), "abc\xff");
    EXPECT_EQ(vemo::ConvertWideToMultiByte(L"a\u0100b"), "");
    EXPECT_EQ(vemo::ConvertWideToMultiByte(L"ab\0\u0100"s), "ab");
    EXPECT_EQ(vemo::ConvertWideToMultiByte(L""), "");
    EXPECT_EQ(vemo::ConvertMultiByteToWide("abc\xe9"), L"abc\u00e9");
    EXPECT_EQ(vemo::ConvertMultiByteToWide("x\0y"s), L"x");
}

TEST(StringUtilsTest, LowerCasing) {
    EXPECT_EQ(vemo::StringToLower("HeLLo World 123 \xc3\x89"), "hello world 123 \xc3\x89");
    EXPECT_EQ(vemo::StringToLower("AB\0CD"s), "ab");
    struct Case {
        std::wstring input;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"\u00c0B", L"\u00c0b"},  // 0x80 to 0xFF keep their value
        {L"\u00c9\u00de", L"\u00c9\u00de"},
        {L"\u0100\u0391\u0416\uff21", L"\u0101\u03b1\u0436\uff41"},
        {L"MiXeD\0TAIL"s, L"mixed"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vemo::WStringToLower(c.input), c.expected);
    }
}

TEST(StringUtilsTest, WideTextsSortByTheirUtf16CodeUnits) {
    struct Case {
        std::wstring first;
        std::wstring second;
        bool less;
    };
    const Case cases[] = {
        {L"Bitrate", L"bitrate", true},
        {L"Frame", L"FrameRate", true},
        {L"FrameRate", L"Frame", false},
        {L"same", L"same", false},
        {L"", L"a", true},
        {L"\ud7ff", L"\U0001f600", true},   // below the surrogates
        {L"\U0001f600", L"\uff21", true},   // a surrogate pair before U+FF21
        {L"\U0001f600", L"\ue000", true},
        {L"\uffff", L"\U00010000", false},
        {L"\U00010000", L"\U0010ffff", true},
        {L"a\U0001f600", L"a\uff21b", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vemo::WideLessByUtf16Units(c.first, c.second), c.less)
            << vemo::ConvertUtf16ToUtf8(c.first) << " / " << vemo::ConvertUtf16ToUtf8(c.second);
    }
}

TEST(StringUtilsTest, FormatsWithWidePrintfConventions) {
    EXPECT_EQ(vemo::FormatWString(L"%d:%s:%S:%5.2f", -4, L"wide", "narrow", 3.14159), L"-4:wide:narrow: 3.14");
    EXPECT_EQ(vemo::FormatWString(L"no arguments"), L"no arguments");
    EXPECT_EQ(vemo::FormatWString(L"a%cb", 0), L"a");  // the text ends at its first NUL
}

}  // namespace

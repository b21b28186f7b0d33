/*
 * Checks a tagged value type: conversion between types, comparison, copying and clearing, and the
 * readers that turn text into numbers, flags, pairs and colors. The conversion test is a table run
 * against every target type, so a pair that must fail is checked as well as one that must work.
 * Expected values sit in VemoScopedVariant, which frees its payload by itself; plain VemoVariant
 * is used where the test sets fields by hand or borrows a payload. Texts handed out by the getters
 * belong to the caller and go back through CoTaskMemFree. Shared objects are watched through their
 * reference count.
 */
#include "VemoVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CommaDecimalLocale.h"
#include "VemoTaskMemory.h"

namespace {

using namespace vemo;

// Adds nothing to the counting base; the tests need an object whose QueryRefCount shows how many
// holders a variant call has left.
class Counted final : public VemoInterfaceImpl<VemoInterface> {};

std::string Describe(const VemoVariant& value) {
    // The returned text is the caller's to free. It is null for a type without a text form, such
    // as a float size, which is why the pointer is tested before use.
    char* pText = VariantToNarrowString(&value);
    std::string text = "type " + std::to_string(value.type) + " '" + (pText != nullptr ? pText : "<none>") + "'";
    CoTaskMemFree(pText);
    return text;
}

bool Equal(const VemoVariant& a, const VemoVariant& b) {
    bool equal = false;
    // A comparison that fails counts as not equal, so an unknown type cannot pass as a match.
    return VariantCompare(&a, &b, &equal) == VEMO_OK && equal;
}

// Needed because two variants holding NaN do not compare equal, so the conversion test has to look
// at the value itself.
bool IsNaN(const VemoVariant& value) {
    return (value.type == VEMO_VARIANT_DOUBLE && std::isnan(value.doubleValue)) ||
           (value.type == VEMO_VARIANT_FLOAT && std::isnan(value.floatValue));
}

struct Outcome {
    VEMO_VARIANT_TYPE target;
    VemoScopedVariant expected;
};

// The text form goes to both text targets, the wide one converted from UTF-8.
std::vector<Outcome> Text(const char* narrow, const wchar_t* wide) {
    return {{VEMO_VARIANT_STRING, VemoScopedVariant(narrow)}, {VEMO_VARIANT_WSTRING, VemoScopedVariant(wide)}};
}

// first is taken by value, so it can be extended and returned without touching the caller's list.
// This lets a row add the two text outcomes to its numeric ones in a single expression.
std::vector<Outcome> Join(std::vector<Outcome> first, const std::vector<Outcome>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One source with its successful conversions. An empty outcomes list, as for an interface, means
// that the source converts to its own type and to nothing else.
struct Row {
    const char* label;
    VemoScopedVariant source;
    std::vector<Outcome> outcomes;  // every target not listed (nor the source's own) gives 4
};

// Crosses the table with the type numbers 0 up to VEMO_VARIANT_TYPE_COUNT - 1. A new type
// therefore needs entries in the rows that can reach it, or the test expects its conversion to
// fail.
TEST(VemoVariantTest, ChangeTypeOverEverySourceAndTarget) {
    Counted* pObject = new Counted;
    pObject->Acquire();
    // NaN counts as true and passes between float and double, but has no int64 reading, so that
    // target is left out of its row.
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Numbers are cut toward zero: -2.75 gives -2 and 0.5 gives 0. Text is read by a different
    // rule per target. "640x480" has no int64 because the text is not a number as a whole, a
    // double stops at the x with 640, and a size takes both numbers. A rect accepts commas, so it
    // stops there too and keeps {640, 0, 0, 0}. A color byte holds 640 modulo 256, which is 128.
    // "0x1F" is 31 as an int64, but 0 as a double and {0, 1} as a size.
    const std::vector<Row> rows = {
        {"empty", VemoScopedVariant(),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(false)},
               {VEMO_VARIANT_INT64, VemoScopedVariant(0)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.0)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(0.0f)}},
              Text("", L""))},
        {"bool true", VemoScopedVariant(true),
         Join({{VEMO_VARIANT_INT64, VemoScopedVariant(1)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(1.0)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f)}},
              Text("true", L"true"))},
        {"bool false", VemoScopedVariant(false),
         Join({{VEMO_VARIANT_INT64, VemoScopedVariant(0)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.0)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(0.0f)}},
              Text("false", L"false"))},
        {"int64", VemoScopedVariant(int64_t{-9000000000}),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(true)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(-9000000000.0)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(-9000000000.0f)}},
              Text("-9000000000", L"-9000000000"))},
        {"int64 zero", VemoScopedVariant(0),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(false)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.0)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(0.0f)}},
              Text("0", L"0"))},
        {"double", VemoScopedVariant(-2.75),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(true)},
               {VEMO_VARIANT_INT64, VemoScopedVariant(-2)},
               {VEMO_VARIANT_FLOAT, VemoScopedVariant(-2.75f)}},
              Text("-2.750000", L"-2.750000"))},
        // No int64 and no float holds it.
        {"double beyond int64 and float", VemoScopedVariant(1e39),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(true)}},
              Text("999999999999999939709166371603178586112.000000",
                   L"999999999999999939709166371603178586112.000000"))},
        {"float", VemoScopedVariant(0.5f),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(true)},
               {VEMO_VARIANT_INT64, VemoScopedVariant(0)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.5)}},
              Text("0.500000", L"0.500000"))},
        {"float NaN", VemoScopedVariant(kNaN),
         Join({{VEMO_VARIANT_BOOL, VemoScopedVariant(true)},
               {VEMO_VARIANT_DOUBLE, VemoScopedVariant(static_cast<double>(kNaN))}},
              Text("nan", L"nan"))},
        {"rect", VemoScopedVariant(VemoRect{1, 2, 3, 4}), Text("1,2,3,4", L"1,2,3,4")},
        {"size", VemoScopedVariant(VemoSize{640, 480}), Text("640,480", L"640,480")},
        {"point", VemoScopedVariant(VemoPoint{-1, 2}), Text("-1,2", L"-1,2")},
        {"rate", VemoScopedVariant(VemoRate{4000000000u, 1001}), Text("4000000000,1001", L"4000000000,1001")},
        {"ratio", VemoScopedVariant(VemoRatio{16, 9}), Text("16,9", L"16,9")},
        {"color", VemoScopedVariant(VemoColor{1, 2, 3, 255}), Text("1,2,3,255", L"1,2,3,255")},
        {"interface", VemoScopedVariant(static_cast<VemoInterface*>(pObject)), {}},
        {"fsize", VemoScopedVariant(VemoFloatSize{1.0f, 2.0f}), {}},
        {"fpoint2D", VemoScopedVariant(VemoFloatPoint2D{1.0f, 2.0f}), {}},
        {"fpoint3D", VemoScopedVariant(VemoFloatPoint3D{1.0f, 2.0f, 3.0f}), {}},
        {"fvect4", VemoScopedVariant(VemoFloatVector4D{1.0f, 2.0f, 3.0f, 4.0f}), {}},
        {"string number", VemoScopedVariant("12"),
         {{VEMO_VARIANT_INT64, VemoScopedVariant(12)},
          {VEMO_VARIANT_DOUBLE, VemoScopedVariant(12.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(12.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"12")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{12, 0, 0, 0})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{12, 0})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{12, 0})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{12, 0, 0, 0})}}},
        {"string one", VemoScopedVariant(" 1"),
         {{VEMO_VARIANT_INT64, VemoScopedVariant(1)},
          {VEMO_VARIANT_DOUBLE, VemoScopedVariant(1.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L" 1")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{1, 0, 0, 0})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{1, 0})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{1, 0})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{1, 0, 0, 0})}}},
        {"string bool", VemoScopedVariant("1"),
         {{VEMO_VARIANT_BOOL, VemoScopedVariant(true)},
          {VEMO_VARIANT_INT64, VemoScopedVariant(1)},
          {VEMO_VARIANT_DOUBLE, VemoScopedVariant(1.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"1")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{1, 0, 0, 0})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{1, 0})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{1, 0})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{1, 0, 0, 0})}}},
        // The int64 reading takes whole texts only; the others read as scanf does.
        {"string size", VemoScopedVariant("640x480"),
         {{VEMO_VARIANT_DOUBLE, VemoScopedVariant(640.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(640.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"640x480")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{640, 0, 0, 0})},
          {VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{640, 480})},
          {VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{640, 480})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{640, 0})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{640, 0})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{128, 0, 0, 0})}}},
        {"string list", VemoScopedVariant("1,2,3,4"),
         {{VEMO_VARIANT_DOUBLE, VemoScopedVariant(1.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"1,2,3,4")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{1, 2, 3, 4})},
          {VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{1, 2})},
          {VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{1, 2})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{1, 2})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{1, 2})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{1, 2, 3, 4})}}},
        {"string hex", VemoScopedVariant("0x1F"),
         {{VEMO_VARIANT_INT64, VemoScopedVariant(31)},
          {VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(0.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"0x1F")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{0, 0, 0, 0})},
          {VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{0, 1})},
          {VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{0, 1})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{0, 0})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{0, 0})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{0, 0, 0, 0})}}},
        {"string word", VemoScopedVariant("yes"), {{VEMO_VARIANT_WSTRING, VemoScopedVariant(L"yes")}}},
        // Numbers that do not fit the field's width are not read.
        {"string overflow", VemoScopedVariant("99999999999999999999"),
         {{VEMO_VARIANT_DOUBLE, VemoScopedVariant(1e20)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(1e20f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"99999999999999999999")}}},
        {"string negative", VemoScopedVariant("-1,-2"),
         {{VEMO_VARIANT_DOUBLE, VemoScopedVariant(-1.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(-1.0f)},
          {VEMO_VARIANT_WSTRING, VemoScopedVariant(L"-1,-2")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{-1, -2, 0, 0})},
          {VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{-1, -2})},
          {VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{-1, -2})}}},
        {"string utf8", VemoScopedVariant("caf\xc3\xa9"), {{VEMO_VARIANT_WSTRING, VemoScopedVariant(L"caf\u00e9")}}},
        {"wstring", VemoScopedVariant(L"TRUE"),
         {{VEMO_VARIANT_BOOL, VemoScopedVariant(true)}, {VEMO_VARIANT_STRING, VemoScopedVariant("TRUE")}}},
        {"wstring list", VemoScopedVariant(L"3,4"),
         {{VEMO_VARIANT_DOUBLE, VemoScopedVariant(3.0)},
          {VEMO_VARIANT_FLOAT, VemoScopedVariant(3.0f)},
          {VEMO_VARIANT_STRING, VemoScopedVariant("3,4")},
          {VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{3, 4, 0, 0})},
          {VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{3, 4})},
          {VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{3, 4})},
          {VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{3, 4})},
          {VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{3, 4})},
          {VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{3, 4, 0, 0})}}},
        {"wstring non-ASCII", VemoScopedVariant(L"\u20ac\U0001F600"),
         {{VEMO_VARIANT_STRING, VemoScopedVariant("\xe2\x82\xac\xf0\x9f\x98\x80")}}},
    };

    for (const Row& row : rows) {
        for (VEMO_VARIANT_TYPE target = 0; target < VEMO_VARIANT_TYPE_COUNT; ++target) {
            SCOPED_TRACE(std::string(row.label) + " to type " + std::to_string(target));
            const VemoVariant* pExpected = nullptr;
            for (const Outcome& outcome : row.outcomes) {
                // The second test drops an entry whose value was built with another type than its
                // target, for instance an int64 0 under a double. Such an entry counts as not
                // listed, and the conversion is then expected to fail.
                if (outcome.target == target && outcome.expected.type == target) {
                    pExpected = &outcome.expected;
                }
            }
            // A source converted to its own type is a plain copy, so the expected value is the
            // source and rows need no entry for it.
            if (target == row.source.type) {
                pExpected = &row.source;
            }
            VemoScopedVariant converted(VemoRect{9, 9, 9, 9});  // a stale value to be replaced
            const VEMO_RESULT result = VariantChangeType(&converted, &row.source, target);
            // A refused conversion into a separate destination must not leave the old rect: it
            // ends up empty. The in-place test below shows the opposite rule.
            if (pExpected == nullptr) {
                EXPECT_EQ(result, VEMO_INVALID_ARG) << Describe(converted);
                EXPECT_EQ(converted.type, VEMO_VARIANT_EMPTY);
                continue;
            }
            ASSERT_EQ(result, VEMO_OK);
            if (IsNaN(*pExpected)) {
                EXPECT_TRUE(IsNaN(converted)) << Describe(converted);
            } else {
                EXPECT_TRUE(Equal(converted, *pExpected)) << Describe(converted) << " expected " << Describe(*pExpected);
            }
        }
    }
    // Only the row's own variant and its same-type copies (cleared) ever held it.
    EXPECT_EQ(pObject->QueryRefCount(), 2u);
    pObject->Release();
}

TEST(VemoVariantTest, ChangeTypeInPlaceAndOnBadArguments) {
    VemoScopedVariant text("42");
    // A null source means converting the variant in place. Passing the same variant twice, as done
    // below, has the same meaning, and there the old payload must be read before it is replaced.
    EXPECT_EQ(VariantChangeType(&text, nullptr, VEMO_VARIANT_INT64), VEMO_OK);
    EXPECT_EQ(text.type, VEMO_VARIANT_INT64);
    EXPECT_EQ(text.int64Value, 42);
    EXPECT_EQ(VariantChangeType(&text, &text, VEMO_VARIANT_WSTRING), VEMO_OK);
    EXPECT_STREQ(text.wstringValue, L"42");

    // A failed change in place keeps the value it could not convert.
    VemoScopedVariant word("yes");
    // Source and destination are one here, so emptying the destination on failure, as happens with
    // a separate one, would lose the caller's value.
    EXPECT_EQ(VariantChangeType(&word, nullptr, VEMO_VARIANT_BOOL), VEMO_INVALID_ARG);
    EXPECT_STREQ(word.stringValue, "yes");

    EXPECT_EQ(VariantChangeType(nullptr, &word, VEMO_VARIANT_STRING), VEMO_INVALID_POINTER);
    VemoScopedVariant out;
    EXPECT_EQ(VariantChangeType(&out, &word, VEMO_VARIANT_TYPE_COUNT), VEMO_INVALID_ARG);
    VemoVariant unknown;
    unknown.type = VEMO_VARIANT_TYPE_COUNT;
    EXPECT_EQ(VariantChangeType(&out, &unknown, VEMO_VARIANT_STRING), VEMO_INVALID_ARG);
    // Equal type numbers must not open the same-type shortcut for an unknown type.
    EXPECT_EQ(VariantChangeType(&out, &unknown, VEMO_VARIANT_TYPE_COUNT), VEMO_INVALID_ARG);
    EXPECT_EQ(out.type, VEMO_VARIANT_EMPTY);
}

TEST(VemoVariantTest, LongNumberTextsAreWhole) {
    VemoScopedVariant huge(1e308);
    char* pText = VariantToNarrowString(&huge);
    ASSERT_NE(pText, nullptr);
    const std::string text = pText;
    CoTaskMemFree(pText);
    // 1e308 is written out in fixed notation: 309 digits, then a point and six decimals, 316
    // characters. A text built in a small fixed buffer would be cut.
    EXPECT_EQ(text.size(), 309u + 7u);
    EXPECT_EQ(text.substr(0, 20), "10000000000000000109");
    EXPECT_EQ(text.substr(text.size() - 7), ".000000");

    VemoScopedVariant lowest(-std::numeric_limits<double>::max());
    VemoScopedVariant wide;
    ASSERT_EQ(VariantChangeType(&wide, &lowest, VEMO_VARIANT_WSTRING), VEMO_OK);
    EXPECT_EQ(std::wcslen(wide.wstringValue), 1u + 309u + 7u);
    EXPECT_EQ(wide.wstringValue[0], L'-');

    // The magnitude 9223372036854775808 is one more than an int64 can hold as a positive number.
    // Formatting or parsing that goes through the positive value would overflow, so both
    // directions are tried.
    VemoScopedVariant extremes(std::numeric_limits<int64_t>::min());
    pText = VariantToNarrowString(&extremes);
    EXPECT_STREQ(pText, "-9223372036854775808");
    CoTaskMemFree(pText);
    VemoScopedVariant back;
    VemoScopedVariant minimumText("-9223372036854775808");
    ASSERT_EQ(VariantChangeType(&back, &minimumText, VEMO_VARIANT_INT64), VEMO_OK);
    EXPECT_EQ(back.int64Value, std::numeric_limits<int64_t>::min());
}

TEST(VemoVariantTest, NumberTextsDoNotDependOnTheProcessLocale) {
    const CommaDecimalLocale comma;
    // The switch depends on what the machine has installed; without a comma locale the checks
    // would prove nothing, so the test is skipped.
    if (!comma.Active()) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    // Under such a locale printf writes 1,500000 for this value; the text must keep the point.
    VemoScopedVariant value(1.5);
    char* pText = VariantToNarrowString(&value);
    EXPECT_STREQ(pText, "1.500000");
    CoTaskMemFree(pText);
    VemoScopedVariant single(0.5f);
    pText = VariantToNarrowString(&single);
    EXPECT_STREQ(pText, "0.500000");
    CoTaskMemFree(pText);
    VemoScopedVariant text("2.25");
    // Reading must hold to the point as well: a locale-bound scanf would stop after the 2. The
    // values have exact binary forms, so they can be compared with ==.
    EXPECT_EQ(VariantToDouble(&text), 2.25);
    EXPECT_EQ(VariantToFloat(&text), 2.25f);
}

TEST(VemoVariantTest, CompareFollowsTypeAndValue) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
    // The objects live on the stack, so the test takes a reference of its own: variants that come
    // and go must not bring the count to zero.
    Counted object;
    object.Acquire();
    Counted other;
    other.Acquire();
    VemoVariant nullText;
    nullText.type = VEMO_VARIANT_STRING;
    nullText.stringValue = nullptr;
    struct Case {
        const char* label;
        VemoScopedVariant a;
        VemoVariant b;  // a borrowed view, owned by a or by the case's constants
        bool equal;
    };
    // b is a sliced copy of the fields that owns nothing. Cases whose b holds a text or an
    // interface therefore take it from named constants, which outlive the table; a temporary there
    // would free its payload before the comparison. Plain values such as a rect carry no pointer,
    // so a temporary is enough.
    const VemoScopedVariant one(1);
    const VemoScopedVariant text("abc");
    const VemoScopedVariant wideText(L"abc");
    const VemoScopedVariant shorter("ab");
    const VemoScopedVariant nan(kNaN);
    const VemoScopedVariant vectorNaN(VemoFloatVector4D{1, 2, 3, kFloatNaN});
    const VemoScopedVariant vector(VemoFloatVector4D{1, 2, 3, 4});
    const VemoScopedVariant pointerToObject(static_cast<VemoInterface*>(&object));
    // Type comes before value: int64 1 and double 1.0 differ, and so do the narrow and wide forms
    // of abc. Within a type, -0.0 equals 0.0 and NaN does not equal NaN, as with the == operator.
    // Interfaces are equal when they are the same object.
    const Case cases[] = {
        {"empties", VemoScopedVariant(), VemoScopedVariant(), true},
        {"int64 and double", VemoScopedVariant(1.0), one, false},
        {"int64", VemoScopedVariant(1), one, true},
        {"NaN, two variants", VemoScopedVariant(kNaN), nan, false},
        {"double zero signs", VemoScopedVariant(-0.0), VemoScopedVariant(0.0), true},
        {"texts", VemoScopedVariant("abc"), text, true},
        {"prefix text", VemoScopedVariant("abc"), shorter, false},
        {"narrow and wide", VemoScopedVariant("abc"), wideText, false},
        {"wide texts", VemoScopedVariant(L"abc"), wideText, true},
        {"no text and empty text", VemoScopedVariant(""), nullText, true},
        {"same interface", VemoScopedVariant(static_cast<VemoInterface*>(&object)), pointerToObject, true},
        {"other interface", VemoScopedVariant(static_cast<VemoInterface*>(&other)), pointerToObject, false},
        {"rects", VemoScopedVariant(VemoRect{1, 2, 3, 4}), VemoScopedVariant(VemoRect{1, 2, 3, 5}), false},
        {"rates", VemoScopedVariant(VemoRate{30, 1}), VemoScopedVariant(VemoRate{30, 1}), true},
        {"colors", VemoScopedVariant(VemoColor{1, 2, 3, 4}), VemoScopedVariant(VemoColor{1, 2, 3, 5}), false},
        {"fsize", VemoScopedVariant(VemoFloatSize{1, 2}), VemoScopedVariant(VemoFloatSize{1, 2}), true},
        {"fpoint3D", VemoScopedVariant(VemoFloatPoint3D{1, 2, 3}), VemoScopedVariant(VemoFloatPoint3D{1, 2, 4}),
         false},
        {"fvect4", VemoScopedVariant(VemoFloatVector4D{1, 2, 3, 4}), vector, true},
        {"fvect4 with NaN", VemoScopedVariant(VemoFloatVector4D{1, 2, 3, kFloatNaN}), vectorNaN, false},
    };
    for (const Case& c : cases) {
        // Starts as the wrong answer, so a comparison that forgets to write its result fails.
        bool equal = !c.equal;
        EXPECT_EQ(VariantCompare(&c.a, &c.b, &equal), VEMO_OK) << c.label;
        EXPECT_EQ(equal, c.equal) << c.label;
    }

    bool equal = false;
    // The same NaN differed in two variants above; handing in one variant twice is equal
    // regardless of its value.
    EXPECT_EQ(VariantCompare(&nan, &nan, &equal), VEMO_OK);
    EXPECT_TRUE(equal) << "the same object is equal to itself";
    VemoVariant unknown;
    unknown.type = 30;
    VemoVariant unknownToo = unknown;
    EXPECT_EQ(VariantCompare(&unknown, &unknownToo, &equal), VEMO_INVALID_ARG);
    EXPECT_EQ(VariantCompare(nullptr, &one, &equal), VEMO_INVALID_POINTER);
    EXPECT_EQ(VariantCompare(&one, nullptr, &equal), VEMO_INVALID_POINTER);
    EXPECT_EQ(VariantCompare(&one, &one, nullptr), VEMO_INVALID_POINTER);

    EXPECT_FALSE(FloatVector4Equal({kFloatNaN, 0, 0, 0}, {kFloatNaN, 0, 0, 0}));
    EXPECT_TRUE(FloatVector4Equal({1, 2, 3, 4}, {1, 2, 3, 4}));
}

TEST(VemoVariantTest, CopyAndClearOwnTheirPayloads) {
    Counted* pObject = new Counted;
    pObject->Acquire();
    {
        VemoVariant source;
        source.type = VEMO_VARIANT_INTERFACE;
        source.pInterface = pObject;
        // source is filled in by hand, so its reference must be taken by hand too. The count is
        // now 2, and the copy makes it 3.
        pObject->Acquire();
        VemoVariant copy;
        EXPECT_EQ(VariantCopy(&copy, &source), VEMO_OK);
        EXPECT_EQ(copy.pInterface, pObject);
        EXPECT_EQ(pObject->QueryRefCount(), 3u);
        // Copying onto itself must not change the count. Clearing the destination before taking
        // from the source would release the reference it is about to copy.
        EXPECT_EQ(VariantCopy(&copy, &copy), VEMO_OK);
        EXPECT_EQ(pObject->QueryRefCount(), 3u);
        VariantClear(&copy);
        EXPECT_EQ(copy.type, VEMO_VARIANT_EMPTY);
        VariantClear(&source);
        EXPECT_EQ(source.pInterface, nullptr);
        EXPECT_EQ(pObject->QueryRefCount(), 1u);
    }
    pObject->Release();

    // Copies are separate texts: each is freed once (the sanitizers watch it).
    VemoVariant wide;
    ASSERT_EQ(VariantAssignWString(&wide, L"wide text"), VEMO_OK);
    VemoVariant wideCopy;
    ASSERT_EQ(VariantCopy(&wideCopy, &wide), VEMO_OK);
    // Different addresses show that the text was duplicated, so clearing wide leaves the copy its
    // own block to free.
    EXPECT_NE(wideCopy.wstringValue, wide.wstringValue);
    EXPECT_STREQ(wideCopy.wstringValue, L"wide text");
    VariantClear(&wide);
    EXPECT_EQ(wide.type, VEMO_VARIANT_EMPTY);
    VariantClear(&wide);
    VariantClear(&wideCopy);

    VemoVariant empty;
    VariantClear(&empty);
    EXPECT_EQ(empty.type, VEMO_VARIANT_EMPTY);
    VariantClear(nullptr);
    VariantInit(nullptr);
    VemoVariant stale;
    stale.type = VEMO_VARIANT_BOOL;
    VariantInit(&stale);
    EXPECT_EQ(stale.type, VEMO_VARIANT_EMPTY);

    VemoVariant unknown;
    unknown.type = VEMO_VARIANT_TYPE_COUNT;
    VemoVariant target;
    EXPECT_EQ(VariantCopy(&target, &unknown), VEMO_INVALID_ARG);
    // With both arguments bad, the null destination decides the result, not the unknown type.
    EXPECT_EQ(VariantCopy(nullptr, &unknown), VEMO_INVALID_POINTER);
    EXPECT_EQ(VariantCopy(&target, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(VariantAssignString(&target, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(VariantAssignWString(nullptr, L"x"), VEMO_INVALID_POINTER);

    // The scoped holder's copies share an interface by reference only.
    Counted* pShared = new Counted;
    pShared->Acquire();
    {
        VemoScopedVariant first(static_cast<VemoInterface*>(pShared));
        VemoScopedVariant second = first;
        second = first;
        // One for pShared, one for first and one for second. Assigning first again gives back the
        // reference second already held, so it adds none.
        EXPECT_EQ(pShared->QueryRefCount(), 3u);
    }
    EXPECT_EQ(pShared->QueryRefCount(), 1u);
    pShared->Release();
}

TEST(VemoVariantTest, TextReaders) {
    struct BoolCase {
        const char* text;
        bool value;
        VEMO_RESULT result;
    };
    // Whole spellings only, four per value. Mixed case such as tRUE or a leading blank is refused,
    // unlike in the number readers, which skip blanks.
    const BoolCase bools[] = {
        {"true", true, VEMO_OK},   {"True", true, VEMO_OK},   {"TRUE", true, VEMO_OK},   {"1", true, VEMO_OK},
        {"false", false, VEMO_OK}, {"False", false, VEMO_OK}, {"FALSE", false, VEMO_OK}, {"0", false, VEMO_OK},
        {"tRUE", false, VEMO_INVALID_ARG}, {"yes", false, VEMO_INVALID_ARG}, {" 1", false, VEMO_INVALID_ARG},
        {"", false, VEMO_INVALID_ARG}, {nullptr, false, VEMO_INVALID_ARG},
    };
    for (const BoolCase& c : bools) {
        // -1 is none of the expected results, so a reader that leaves it unwritten is caught.
        VEMO_RESULT result = -1;
        EXPECT_EQ(ParseBool(c.text, &result), c.value) << (c.text ? c.text : "null");
        EXPECT_EQ(result, c.result) << (c.text ? c.text : "null");
    }

    struct PairCase {
        const char* text;
        int32_t first;
        int32_t second;
        VEMO_RESULT result;
    };
    // Two numbers with a comma or an x between them. The separator is required, the second number
    // is not: "12," gives 12 and 0, while "640" fails as a whole. Text after the second number is
    // ignored, so "1,2x3" gives 1 and 2. 3000000000 exceeds an int32 and is refused.
    const PairCase pairs[] = {
        {"640x480", 640, 480, VEMO_OK},       {"1920,1080", 1920, 1080, VEMO_OK},
        {"-5, 7", -5, 7, VEMO_OK},            {"12,", 12, 0, VEMO_OK},
        {"7x", 7, 0, VEMO_OK},                {"1,2x3", 1, 2, VEMO_OK},
        {"640", 0, 0, VEMO_INVALID_ARG},      {"x480", 0, 0, VEMO_INVALID_ARG},
        {",5", 0, 0, VEMO_INVALID_ARG},       {"", 0, 0, VEMO_INVALID_ARG},
        {nullptr, 0, 0, VEMO_INVALID_ARG},    {"3000000000x1", 0, 0, VEMO_INVALID_ARG},
    };
    for (const PairCase& c : pairs) {
        VEMO_RESULT result = -1;
        const VemoPoint pair = ParseSizeOrPoint(c.text, &result);
        EXPECT_EQ(pair.x, c.first) << (c.text ? c.text : "null");
        EXPECT_EQ(pair.y, c.second) << (c.text ? c.text : "null");
        EXPECT_EQ(result, c.result) << (c.text ? c.text : "null");
    }

    struct ColorCase {
        const char* text;
        uint32_t value;
        VEMO_RESULT result;
    };
    // The first number ends up in the lowest byte, so 1,2,3,4 packs to 0x04030201. Larger numbers
    // keep their low 8 bits: 256, 257, 258 and 511 become 0, 1, 2 and 255. Missing numbers are 0
    // once one was read, while a text without a number gives 0xFF000000 and an error.
    const ColorCase colors[] = {
        {"1,2,3,4", 0x04030201u, VEMO_OK},
        {"255,0", 0x000000FFu, VEMO_OK},
        {"256,257,258,511", 0xFF020100u, VEMO_OK},
        {"", 0xFF000000u, VEMO_INVALID_ARG},
        {nullptr, 0xFF000000u, VEMO_INVALID_ARG},
        {"red", 0xFF000000u, VEMO_INVALID_ARG},
    };
    for (const ColorCase& c : colors) {
        VEMO_RESULT result = -1;
        EXPECT_EQ(ParseColor(c.text, &result).Value(), c.value) << (c.text ? c.text : "null");
        EXPECT_EQ(result, c.result) << (c.text ? c.text : "null");
    }
}

TEST(VemoVariantTest, TypedGettersConvertOrGiveZero) {
    const VemoScopedVariant empty;
    const VemoScopedVariant text("4,5");
    const VemoScopedVariant word("none");
    const VemoScopedVariant number(7);

    // These getters return no status: a value that cannot be converted, such as the text none,
    // looks the same as a real 0.
    EXPECT_EQ(VariantToDouble(&empty), 0.0);
    // Reading stops at the comma of 4,5, while the int64 getter below needs the text as a whole
    // and gives 0.
    EXPECT_EQ(VariantToDouble(&text), 4.0);
    EXPECT_EQ(VariantToDouble(&word), 0.0);
    EXPECT_EQ(VariantToDouble(&number), 7.0);
    EXPECT_EQ(VariantToFloat(&number), 7.0f);
    EXPECT_EQ(VariantToInt64(&text), 0) << "not a whole number";
    EXPECT_TRUE(VariantToBool(&number));

    EXPECT_EQ(VariantToSize(&text).width, 4);
    EXPECT_EQ(VariantToSize(&text).height, 5);
    EXPECT_EQ(VariantToPoint(&word).x, 0);
    EXPECT_EQ(VariantToRect(&text).top, 5);
    EXPECT_EQ(VariantToRate(&text).den, 5u);
    EXPECT_EQ(VariantToRatio(&number).num, 0u) << "an int64 has no ratio";

    const VemoScopedVariant vector(VemoFloatVector4D{1, 2, 3, 4});
    EXPECT_EQ(VariantToFloatVector4D(&vector).w, 4.0f);
    EXPECT_EQ(VariantToFloatVector4D(&text).w, 0.0f);
    const VemoScopedVariant floatSize(VemoFloatSize{1.5f, 2.5f});
    EXPECT_EQ(VariantToFloatSize(&floatSize).height, 2.5f);
    // Both types hold two floats, yet a float size does not convert to a float point.
    EXPECT_EQ(VariantToFloatPoint2D(&floatSize).x, 0.0f);
    const VemoScopedVariant point3D(VemoFloatPoint3D{1, 2, 3});
    EXPECT_EQ(VariantToFloatPoint3D(&point3D).z, 3.0f);

    char* pText = nullptr;
    VariantToString(&text, &pText);
    EXPECT_STREQ(pText, "4,5");
    EXPECT_NE(pText, text.stringValue);
    CoTaskMemFree(pText);
    // pText still holds the freed address. The call has to overwrite it with null even though
    // there is no text, and nothing needs freeing afterwards.
    VariantToString(&floatSize, &pText);
    EXPECT_EQ(pText, nullptr);
    const VemoScopedVariant wide(L"\u00e9");
    pText = VariantToNarrowString(&wide);
    EXPECT_STREQ(pText, "\xc3\xa9");
    CoTaskMemFree(pText);
}

}  // namespace

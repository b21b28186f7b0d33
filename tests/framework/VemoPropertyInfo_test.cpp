/*
 * Checks how a property declaration becomes a typed default, minimum and maximum, and how
 * CastVariantToVemoProperty turns a loosely typed value into a property's type. Larger sets of
 * inputs are rows of a table that one loop runs, with the row's label added to failure output.
 * Declared values go through VemoPropertyInfoImpl, and the result is compared with an expected
 * variant by the Equal helper. Ownership is checked separately, by comparing text pointers and by
 * counting the references held on a small object.
 */
#include "VemoPropertyInfo.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

namespace {

using namespace vemo;

// Gives the tests a concrete object whose reference count they can read. A new one holds no
// reference yet, so a test calls Acquire right after creating it to own the first.
class Counted final : public VemoInterfaceImpl<VemoInterface> {};

// A comparison that fails counts as unequal, so a test cannot pass on a pair VariantCompare
// refuses. Rows that expect an unset bound rely on two empty variants comparing equal.
bool Equal(const VemoVariant& a, const VemoVariant& b) {
    bool equal = false;
    return VariantCompare(&a, &b, &equal) == VEMO_OK && equal;
}

TEST(VemoPropertyInfoTest, InitConvertsDeclarationsOrFallsBack) {
    // An empty variant and a text that converts to no number are kept apart because they can lead
    // to different bounds. For int64, empty converts to 0 and gives bounds of 0, while the bad
    // text falls back to INT32_MIN and INT32_MAX.
    const VemoScopedVariant none;
    const VemoScopedVariant bad("not a value");
    struct Case {
        const char* label;
        VEMO_VARIANT_TYPE type;
        VemoScopedVariant defaultValue;
        VemoScopedVariant minValue;
        VemoScopedVariant maxValue;
        VemoScopedVariant expectedDefault;
        VemoScopedVariant expectedMin;  // empty: not set
        VemoScopedVariant expectedMax;
    };
    // Bounds depend on the type as well as the input. Bool, rect, ratio, color, text and interface
    // rows end with none, int64, double and float convert what was declared, and size, point, rate
    // and the float structures use wide limits when nothing is declared. In "size declared", the
    // texts "1920x1080" and "4096,4096" show that both separators are read as a size.
    const Case cases[] = {
        {"bool", VEMO_VARIANT_BOOL, bad, bad, bad, VemoScopedVariant(false), none, none},
        {"bool from text", VEMO_VARIANT_BOOL, VemoScopedVariant("True"), none, none, VemoScopedVariant(true), none,
         none},
        {"int64 declared", VEMO_VARIANT_INT64, VemoScopedVariant("42"), VemoScopedVariant(1.0),
         VemoScopedVariant(100), VemoScopedVariant(42), VemoScopedVariant(1), VemoScopedVariant(100)},
        // Empty converts to 0, so an int64 without bounds gets 0..0.
        {"int64 empty", VEMO_VARIANT_INT64, none, none, none, VemoScopedVariant(0), VemoScopedVariant(0),
         VemoScopedVariant(0)},
        {"int64 bad", VEMO_VARIANT_INT64, bad, bad, bad, VemoScopedVariant(0), VemoScopedVariant(INT32_MIN),
         VemoScopedVariant(INT32_MAX)},
        {"double empty", VEMO_VARIANT_DOUBLE, none, none, none, VemoScopedVariant(0.0), VemoScopedVariant(0.0),
         VemoScopedVariant(0.0)},
        {"double bad", VEMO_VARIANT_DOUBLE, bad, bad, bad, VemoScopedVariant(0.0), VemoScopedVariant(DBL_MIN),
         VemoScopedVariant(DBL_MAX)},
        {"rect", VEMO_VARIANT_RECT, none, none, none, VemoScopedVariant(VemoRect{0, 0, 0, 0}), none, none},
        {"rect from text", VEMO_VARIANT_RECT, VemoScopedVariant("1,2,3,4"), none, none,
         VemoScopedVariant(VemoRect{1, 2, 3, 4}), none, none},
        {"size", VEMO_VARIANT_SIZE, none, none, none, VemoScopedVariant(VemoSize{0, 0}),
         VemoScopedVariant(VemoSize{INT32_MIN, INT32_MIN}), VemoScopedVariant(VemoSize{INT32_MAX, INT32_MAX})},
        {"size declared", VEMO_VARIANT_SIZE, VemoScopedVariant("1920x1080"), VemoScopedVariant(VemoSize{1, 1}),
         VemoScopedVariant("4096,4096"), VemoScopedVariant(VemoSize{1920, 1080}), VemoScopedVariant(VemoSize{1, 1}),
         VemoScopedVariant(VemoSize{4096, 4096})},
        {"point", VEMO_VARIANT_POINT, bad, bad, bad, VemoScopedVariant(VemoPoint{0, 0}),
         VemoScopedVariant(VemoPoint{INT32_MIN, INT32_MIN}), VemoScopedVariant(VemoPoint{INT32_MAX, INT32_MAX})},
        {"rate", VEMO_VARIANT_RATE, none, none, none, VemoScopedVariant(VemoRate{0, 0}),
         VemoScopedVariant(VemoRate{0, 1}), VemoScopedVariant(VemoRate{2147483647u, 2147483647u})},
        {"ratio", VEMO_VARIANT_RATIO, none, none, none, VemoScopedVariant(VemoRatio{0, 0}), none, none},
        {"color", VEMO_VARIANT_COLOR, none, none, none, VemoScopedVariant(VemoColor{0, 0, 0, 255}), none, none},
        {"color declared", VEMO_VARIANT_COLOR, VemoScopedVariant("1,2,3,4"), none, none,
         VemoScopedVariant(VemoColor{1, 2, 3, 4}), none, none},
        {"string", VEMO_VARIANT_STRING, none, none, none, VemoScopedVariant(""), none, none},
        {"string from number", VEMO_VARIANT_STRING, VemoScopedVariant(5), none, none, VemoScopedVariant("5"), none,
         none},
        {"wstring", VEMO_VARIANT_WSTRING, VemoScopedVariant(VemoFloatSize{1, 2}), none, none, VemoScopedVariant(L""),
         none, none},
        {"interface", VEMO_VARIANT_INTERFACE, VemoScopedVariant(5), none, none,
         VemoScopedVariant(static_cast<VemoInterface*>(nullptr)), none, none},
        {"float empty", VEMO_VARIANT_FLOAT, none, none, none, VemoScopedVariant(0.0f), VemoScopedVariant(0.0f),
         VemoScopedVariant(0.0f)},
        {"float bad", VEMO_VARIANT_FLOAT, bad, bad, bad, VemoScopedVariant(0.0f), VemoScopedVariant(FLT_MIN),
         VemoScopedVariant(FLT_MAX)},
        {"fsize", VEMO_VARIANT_FLOAT_SIZE, none, none, none, VemoScopedVariant(VemoFloatSize{0, 0}),
         VemoScopedVariant(VemoFloatSize{FLT_MIN, FLT_MIN}), VemoScopedVariant(VemoFloatSize{FLT_MAX, FLT_MAX})},
        {"fsize declared", VEMO_VARIANT_FLOAT_SIZE, VemoScopedVariant(VemoFloatSize{1.5f, 2.5f}), none, none,
         VemoScopedVariant(VemoFloatSize{1.5f, 2.5f}), VemoScopedVariant(VemoFloatSize{FLT_MIN, FLT_MIN}),
         VemoScopedVariant(VemoFloatSize{FLT_MAX, FLT_MAX})},
        {"fpoint2D", VEMO_VARIANT_FLOAT_POINT2D, none, none, none, VemoScopedVariant(VemoFloatPoint2D{0, 0}),
         VemoScopedVariant(VemoFloatPoint2D{FLT_MIN, FLT_MIN}), VemoScopedVariant(VemoFloatPoint2D{FLT_MAX, FLT_MAX})},
        {"fpoint3D", VEMO_VARIANT_FLOAT_POINT3D, none, none, none, VemoScopedVariant(VemoFloatPoint3D{0, 0, 0}),
         VemoScopedVariant(VemoFloatPoint3D{FLT_MIN, FLT_MIN, FLT_MIN}),
         VemoScopedVariant(VemoFloatPoint3D{FLT_MAX, FLT_MAX, FLT_MAX})},
        {"fvect4", VEMO_VARIANT_FLOAT_VECTOR4D, none, none, none, VemoScopedVariant(VemoFloatVector4D{0, 0, 0, 0}),
         VemoScopedVariant(VemoFloatVector4D{FLT_MIN, FLT_MIN, FLT_MIN, FLT_MIN}),
         VemoScopedVariant(VemoFloatVector4D{FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX})},
        {"empty type", VEMO_VARIANT_EMPTY, VemoScopedVariant(1), VemoScopedVariant(1), VemoScopedVariant(1), none,
         none, none},
        {"unknown type", 40, VemoScopedVariant(1), VemoScopedVariant(1), VemoScopedVariant(1), none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Content type 7 is passed on purpose as a value that differs from the 0 expected below.
        const VemoPropertyInfoImpl info(L"Name", L"Description", c.type, 7, c.defaultValue, c.minValue, c.maxValue,
                                        VEMO_PROPERTY_ACCESS_READ_WRITE);
        // The type is kept as declared even when it is not a known one, as with the row of type
        // 40, whose three values all end up empty.
        EXPECT_EQ(info.type, c.type);
        // The content type passed in is not kept for the types in this table, so 7 reads back as
        // 0.
        EXPECT_EQ(info.contentType, 0u);
        EXPECT_STREQ(info.name, L"Name");
        EXPECT_STREQ(info.description, L"Description");
        EXPECT_TRUE(Equal(info.defaultValue, c.expectedDefault)) << "default of type " << info.defaultValue.type;
        EXPECT_TRUE(Equal(info.minValue, c.expectedMin)) << "minimum of type " << info.minValue.type;
        EXPECT_TRUE(Equal(info.maxValue, c.expectedMax)) << "maximum of type " << info.maxValue.type;
        // A new property starts out with its converted default as the current value, not with the
        // raw declared one.
        EXPECT_TRUE(Equal(info.m_CurrentValue, info.defaultValue));
    }
}

TEST(VemoPropertyInfoTest, ConstructorsSetAccessAndOwnTheirTexts) {
    // The name lives in a string that is changed further down, so the test can tell a copied name
    // from a borrowed pointer.
    std::wstring name = L"Volume";
    // The null description must read back as an empty text. The last argument is a bool here: true
    // gives full access and false gives read and write, while the third object below passes an
    // access mask that is kept as it is.
    const VemoPropertyInfoImpl runtime(name.c_str(), nullptr, VEMO_VARIANT_STRING, 3, VemoScopedVariant("loud"),
                                       VemoScopedVariant(), VemoScopedVariant(), true);
    const VemoPropertyInfoImpl fixed(L"Fixed", L"", VEMO_VARIANT_BOOL, 0, VemoScopedVariant(true),
                                     VemoScopedVariant(), VemoScopedVariant(), false);
    const VemoPropertyInfoImpl readOnly(L"ReadOnly", L"", VEMO_VARIANT_BOOL, 0, VemoScopedVariant(true),
                                        VemoScopedVariant(), VemoScopedVariant(), VEMO_PROPERTY_ACCESS_READ);
    // If the info had kept the caller's pointer, the check of the name below would no longer be
    // sure to see "Volume".
    name = L"changed";
    EXPECT_STREQ(runtime.name, L"Volume");
    EXPECT_STREQ(runtime.description, L"");
    EXPECT_EQ(runtime.accessType, VEMO_PROPERTY_ACCESS_FULL);
    EXPECT_EQ(fixed.accessType, VEMO_PROPERTY_ACCESS_READ_WRITE);
    EXPECT_EQ(readOnly.accessType, VEMO_PROPERTY_ACCESS_READ);
    EXPECT_EQ(runtime.contentType, 0u);
    // The current value is a separate copy; each text is freed once.
    EXPECT_STREQ(runtime.m_CurrentValue.stringValue, "loud");
    // Equal text at different addresses proves two buffers. With a shared one, clearing both
    // variants would free the same memory twice.
    EXPECT_NE(runtime.m_CurrentValue.stringValue, runtime.defaultValue.stringValue);

    // In-place construction and Init give the same; a second Init replaces.
    VemoPropertyInfoImpl inPlace;
    // The first Init leaves a text in the object, so the second one has an old value to replace.
    inPlace.Init(L"Later", L"d", VEMO_VARIANT_WSTRING, 9, VemoScopedVariant(L"first"), VemoScopedVariant(),
                 VemoScopedVariant(), VEMO_PROPERTY_ACCESS_FULL, nullptr);
    inPlace.Init(L"Later", L"d", VEMO_VARIANT_WSTRING, 9, VemoScopedVariant(L"second"), VemoScopedVariant(),
                 VemoScopedVariant(), VEMO_PROPERTY_ACCESS_FULL, nullptr);
    EXPECT_STREQ(inPlace.defaultValue.wstringValue, L"second");
    EXPECT_EQ(inPlace.contentType, 0u);

    // The test keeps a reference of its own, so the object outlives the info and its count can
    // still be read after the block.
    Counted* pObject = new Counted;
    pObject->Acquire();
    {
        const VemoPropertyInfoImpl object(L"Object", L"", VEMO_VARIANT_INTERFACE, 0,
                                          VemoScopedVariant(static_cast<VemoInterface*>(pObject)),
                                          VemoScopedVariant(), VemoScopedVariant(), true);
        EXPECT_EQ(object.m_CurrentValue.pInterface, pObject);
        // The count is 1 from the test, 1 from the default and 1 from the current value. The
        // temporary variant used for the declaration has already let go at the end of its
        // statement.
        EXPECT_EQ(pObject->QueryRefCount(), 3u) << "default and current value hold one each";
    }
    // Leaving the block destroyed the info, which must have returned both of its references.
    EXPECT_EQ(pObject->QueryRefCount(), 1u);
    pObject->Release();
}

// The entry with a null name ends the table. Its number cannot mark the end, because 0 is also the
// number of "Off". The entry 7 is named "2" to make a text that could match either a number or a
// name.
const VemoEnumDescriptionEntry kModes[] = {
    {0, L"Off"}, {1, L"On"}, {2, L"Auto"}, {7, L"2"}, {-3, L"Back"}, {0, nullptr},
};
const VemoEnumDescriptionEntry kNoEntries[] = {{0, nullptr}};
// The first number is not 0, so falling back to the first entry can be told from falling back to
// zero.
const VemoEnumDescriptionEntry kStartsAtFive[] = {{5, L"Five"}, {6, L"Six"}, {0, nullptr}};

TEST(VemoPropertyInfoTest, EnumValuesMatchByNumberThenByName) {
    struct Case {
        const char* label;
        const VemoEnumDescriptionEntry* pTable;
        VemoScopedVariant source;
        VEMO_RESULT result;
        int64_t value;
    };
    // A source that reads as a number is looked up by number, and other text must equal a whole
    // name with the same case. So "2" gives 2 for "Auto" and not 7, while "auto" and "Aut" are
    // refused.
    const Case cases[] = {
        {"listed number", kModes, VemoScopedVariant(1), VEMO_OK, 1},
        {"negative number", kModes, VemoScopedVariant(-3), VEMO_OK, -3},
        {"name", kModes, VemoScopedVariant("Auto"), VEMO_OK, 2},
        {"wide name", kModes, VemoScopedVariant(L"Back"), VEMO_OK, -3},
        {"name in other case", kModes, VemoScopedVariant("auto"), VEMO_INVALID_ARG, 0},
        {"part of a name", kModes, VemoScopedVariant("Aut"), VEMO_INVALID_ARG, 0},
        // The number 2 is found before the entry named "2" is looked at.
        {"number before name", kModes, VemoScopedVariant("2"), VEMO_OK, 2},
        {"number text", kModes, VemoScopedVariant("7"), VEMO_OK, 7},
        {"unlisted number", kModes, VemoScopedVariant(5), VEMO_INVALID_ARG, 0},
        {"bool as number", kModes, VemoScopedVariant(true), VEMO_OK, 1},
        {"double as number", kModes, VemoScopedVariant(2.0), VEMO_OK, 2},
        {"no text form", kModes, VemoScopedVariant(VemoFloatSize{1, 2}), VEMO_INVALID_ARG, 0},
        {"empty table", kNoEntries, VemoScopedVariant(0), VEMO_INVALID_ARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting from a rect shows that a successful cast replaces both the type and the value
        // of what the output held.
        VemoScopedVariant converted(VemoRect{1, 1, 1, 1});
        EXPECT_EQ(CastVariantToVemoProperty(&converted, &c.source, VEMO_VARIANT_INT64, 0, c.pTable), c.result);
        // The output is looked at only on success, so this table makes no promise about what a
        // refused cast leaves behind.
        if (c.result == VEMO_OK) {
            EXPECT_EQ(converted.type, VEMO_VARIANT_INT64);
            EXPECT_EQ(converted.int64Value, c.value);
        }
    }

    // A declared default outside the table becomes the first entry.
    struct DefaultCase {
        const VemoEnumDescriptionEntry* pTable;
        VemoScopedVariant declared;
        int64_t expected;
    };
    // 9 is not in kModes, so its first number, 0, is used. An empty default on kStartsAtFive gives
    // 5, since 0 is not listed there. With no entries at all, 3 becomes 0.
    const DefaultCase defaults[] = {
        {kModes, VemoScopedVariant(9), 0},
        {kModes, VemoScopedVariant("On"), 1},
        {kStartsAtFive, VemoScopedVariant(), 5},
        {kStartsAtFive, VemoScopedVariant("Six"), 6},
        {kNoEntries, VemoScopedVariant(3), 0},
    };
    for (const DefaultCase& c : defaults) {
        // Bounds of 1 are passed in so that the checks below can show they are dropped when a
        // table is given.
        const VemoPropertyInfoImpl info(L"Mode", L"", VEMO_VARIANT_INT64, 0, c.declared, VemoScopedVariant(1),
                                        VemoScopedVariant(1), true, c.pTable);
        EXPECT_EQ(info.defaultValue.int64Value, c.expected);
        EXPECT_EQ(info.minValue.type, VEMO_VARIANT_EMPTY) << "an enum has no bounds";
        EXPECT_EQ(info.maxValue.type, VEMO_VARIANT_EMPTY);
        // The info keeps the pointer and not a copy of the entries, so a table has to outlive the
        // infos that use it.
        EXPECT_EQ(info.pEnumDescription, c.pTable);
    }
}

TEST(VemoPropertyInfoTest, CastToInterfaceAndBadArguments) {
    Counted* pObject = new Counted;
    pObject->Acquire();
    {
        const VemoScopedVariant object(static_cast<VemoInterface*>(pObject));
        VemoScopedVariant converted;
        EXPECT_EQ(CastVariantToVemoProperty(&converted, &object, VEMO_VARIANT_INTERFACE, 0, nullptr), VEMO_OK);
        EXPECT_EQ(converted.pInterface, pObject);
        // The three references belong to the test, the source variant and the converted one.
        EXPECT_EQ(pObject->QueryRefCount(), 3u);

        const VemoScopedVariant number(5);
        // An interface property accepts a number, but what it holds then is a null interface. The
        // output still owns the object from the cast above, which the count below must see
        // released.
        EXPECT_EQ(CastVariantToVemoProperty(&converted, &number, VEMO_VARIANT_INTERFACE, 0, nullptr), VEMO_OK);
        EXPECT_EQ(converted.type, VEMO_VARIANT_INTERFACE);
        EXPECT_EQ(converted.pInterface, nullptr);
        EXPECT_EQ(pObject->QueryRefCount(), 2u) << "the replaced value let go of its reference";

        // Without a table the plain conversion decides.
        VemoScopedVariant text(L"12");
        // Source and output are the same variant here, so the cast has to finish reading the text
        // before it overwrites it.
        EXPECT_EQ(CastVariantToVemoProperty(&text, &text, VEMO_VARIANT_INT64, 0, nullptr), VEMO_OK);
        EXPECT_EQ(text.int64Value, 12);
        // A number has no float size form, and without a table that conversion failure is what the
        // caller gets.
        EXPECT_EQ(CastVariantToVemoProperty(&converted, &number, VEMO_VARIANT_FLOAT_SIZE, 0, nullptr),
                  VEMO_INVALID_ARG);
        EXPECT_EQ(CastVariantToVemoProperty(nullptr, &number, VEMO_VARIANT_INT64, 0, nullptr), VEMO_INVALID_POINTER);
    }
    EXPECT_EQ(pObject->QueryRefCount(), 1u);
    pObject->Release();
}

}  // namespace

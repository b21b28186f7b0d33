/*
 * Checks the helpers that move C++ values, arrays and variants into and out of JSON elements. A
 * fixture creates a new parser for each test, and the tests either build nodes through the writers
 * or parse literal text and pass the result to the readers. Written elements are compared as
 * compact text, so member order and number format are part of what is checked. Read tests preset
 * their out values, which shows whether a failed read left them alone. Two small reference-counted
 * classes stand in for objects held by variants: one can read and write itself, the other cannot.
 */
#include "JSONHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using vemo::JSONParser;
using vemo::VemoScopedVariant;
using vemo::VemoVariant;
using NodePtr = vemo::VemoInterfacePtr_T<JSONParser::Node>;
using ValuePtr = vemo::VemoInterfacePtr_T<JSONParser::Value>;
using ArrayPtr = vemo::VemoInterfacePtr_T<JSONParser::Array>;

// Writes and reads one member "Name"; counts its reads.
class NamedThing final : public vemo::VemoInterfaceImpl<vemo::VemoInterfaceJSONSerializable> {
public:
    explicit NamedThing(std::string name) : m_Name(std::move(name)) {}

    // Answers the serializable identity here and passes other requests to the base class. The
    // helpers reach ToJson and FromJson through this identity, so without it the object would be
    // treated like Plain.
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        // A null out pointer also falls through to the base class, so it is not written to here.
        if (ppInterface != nullptr && iid == vemo::VemoInterfaceJSONSerializable::IID()) {
            *ppInterface = static_cast<vemo::VemoInterfaceJSONSerializable*>(this);
            // The caller receives a reference of its own and must release it.
            Acquire();
            return VEMO_OK;
        }
        return VemoInterfaceImpl::QueryInterface(iid, ppInterface);
    }

    // Adds its member straight into the node it is given, so the caller decides under which name
    // that node is stored.
    VEMO_RESULT ToJson(JSONParser* pParser, JSONParser::Node* pNode) override {
        vemo::JSONPutString(pParser, pNode, "Name", m_Name);
        return VEMO_OK;
    }

    VEMO_RESULT FromJson(JSONParser::Node* pNode) override {
        // Counted before the lookup, so a read that finds no "Name" still counts as a call.
        ++m_Reads;
        // A missing or null "Name" gives VEMO_NOT_FOUND and leaves m_Name as it was; the variant
        // test below relies on that.
        return vemo::GetStringValue(pNode, "Name", m_Name) ? VEMO_OK : VEMO_NOT_FOUND;
    }

    std::string m_Name;
    int m_Reads = 0;
};

// An object that is not serializable.
class Plain final : public vemo::VemoInterfaceImpl<vemo::VemoInterface> {};

class JSONHelpersTest : public ::testing::Test {
protected:
    // A fatal assertion, because the helpers below use m_pParser without checking it.
    void SetUp() override { ASSERT_EQ(vemo::CreateJSONParser(&m_pParser), VEMO_OK); }

    // Uses EXPECT because the fatal ASSERT macros work only in functions that return void. A
    // failure is recorded and the test goes on.
    NodePtr NewNode() {
        NodePtr pNode;
        EXPECT_EQ(m_pParser->CreateNode(&pNode), VEMO_OK);
        return pNode;
    }

    NodePtr Parse(const std::string& text) {
        NodePtr pNode;
        EXPECT_EQ(m_pParser->Parse(text, &pNode), VEMO_OK) << text;
        return pNode;
    }

    std::string Compact(JSONParser::Element* pElement) { return m_pParser->Stringify(pElement); }

    // Converts the variant to its "Type" and "Val" node and returns that node as compact text.
    std::string VariantJson(const VemoVariant& variant) {
        NodePtr pNode;
        EXPECT_EQ(vemo::JSONVariantToNode(m_pParser, &pNode, &variant), VEMO_OK);
        return Compact(pNode);
    }

    vemo::VemoInterfacePtr_T<JSONParser> m_pParser;
};

TEST_F(JSONHelpersTest, WritersGiveEachTypeItsShape) {
    NodePtr pNode = NewNode();
    JSONParser* p = m_pParser;
    vemo::JSONPutDouble(p, pNode, "double", 2.5);
    // 0.1f is widened to double before it is printed, hence 0.1000000014901161 in the expected
    // text.
    vemo::JSONPutFloat(p, pNode, "float", 0.1f);
    vemo::JSONPutBool(p, pNode, "bool", true);
    // The two 64-bit limits need 19 and 20 digits, more than a double can hold exactly, so a
    // detour through double would change the text.
    vemo::JSONPutInt64(p, pNode, "int64", std::numeric_limits<int64_t>::min());
    vemo::JSONPutUInt64(p, pNode, "uint64", std::numeric_limits<uint64_t>::max());
    vemo::JSONPutInt32(p, pNode, "int32", -7);
    vemo::JSONPutUInt32(p, pNode, "uint32", 4000000000u);
    vemo::JSONPutString(p, pNode, "string", "Quest");
    // An empty string is written as null, not as "".
    vemo::JSONPutString(p, pNode, "empty", "");
    const float floats[] = {0.25f, -1.0f, 3.0f};
    vemo::JSONPutFloatArray(p, pNode, "floats", floats, 3);
    // A null pointer is accepted together with a count of zero and gives an empty array, not null.
    vemo::JSONPutFloatArray(p, pNode, "nofloats", nullptr, 0);
    vemo::JSONPutEncoderSize(p, pNode, 1920, 1080);
    vemo::JSONPutViewport(p, pNode, 0, 10, 1920, 1070);
    vemo::VemoInterfacePtr_T<NamedThing> pThing;
    pThing.Attach(new NamedThing("avc"));
    // Attach takes over a reference without adding one, so the reference that pThing will release
    // is taken here.
    pThing->Acquire();
    vemo::JSONPutCodecs(p, pNode, pThing);
    vemo::JSONPutInt32(p, pNode, "int32", 99);  // the first member stays
    // A null parser or a null node makes the writer do nothing; "ignored" is absent from the
    // expected text.
    vemo::JSONPutInt32(nullptr, pNode, "ignored", 1);
    vemo::JSONPutInt32(p, nullptr, "ignored", 1);

    // Members come out in byte order, not in the order of the calls: capitals sort before small
    // letters, so "Codecs" leads although it was written late.
    EXPECT_EQ(Compact(pNode),
              "{\"Codecs\":{\"Name\":\"avc\"},\"EncoderSize\":[1920,1080],\"Viewport\":[0,10,1920,1070],"
              "\"bool\":true,\"double\":2.5,\"empty\":null,\"float\":0.1000000014901161,\"floats\":[0.25,-1,3],"
              "\"int32\":-7,\"int64\":-9223372036854775808,\"nofloats\":[],\"string\":\"Quest\","
              "\"uint32\":4000000000,\"uint64\":18446744073709551615}");

    // Codecs of an object that cannot write itself is an empty object.
    NodePtr pOther = NewNode();
    vemo::VemoInterfacePtr_T<Plain> pPlain;
    pPlain.Attach(new Plain());
    pPlain->Acquire();
    vemo::JSONPutCodecs(p, pOther, pPlain);
    EXPECT_EQ(Compact(pOther), "{\"Codecs\":{}}");
}

// Each builder must return an element whose one reference belongs to the caller. Acquire returns
// the new count, so 2 right after creation means that the builder kept none for itself.
TEST_F(JSONHelpersTest, BuildersHandOutOneReference) {
    const int32_t ints[] = {-1, 2};
    const uint32_t uints[] = {4294967295u};
    ArrayPtr pArray;
    ASSERT_EQ(vemo::JSONCreateInt32Array(m_pParser, &pArray, ints, 2), VEMO_OK);
    EXPECT_EQ(Compact(pArray), "[-1,2]");
    EXPECT_EQ(pArray->Acquire(), 2u);  // ours and the one taken here
    // Gives back the extra reference, so that the smart pointer holds the last one again.
    pArray->Release();
    ASSERT_EQ(vemo::JSONCreateUInt32Array(m_pParser, &pArray, uints, 1), VEMO_OK);
    EXPECT_EQ(Compact(pArray), "[4294967295]");
    ASSERT_EQ(vemo::JSONCreateFloatArray(m_pParser, &pArray, nullptr, 0), VEMO_OK);
    EXPECT_EQ(Compact(pArray), "[]");
    // A null out pointer and a null parser are both refused with the same code.
    EXPECT_EQ(vemo::JSONCreateInt32Array(m_pParser, nullptr, ints, 2), VEMO_INVALID_ARG);
    EXPECT_EQ(vemo::JSONCreateInt32Array(nullptr, &pArray, ints, 2), VEMO_INVALID_ARG);

    ValuePtr pValue;
    ASSERT_EQ(vemo::JSONCreateBoolValue(m_pParser, &pValue, false), VEMO_OK);
    EXPECT_EQ(Compact(pValue), "false");
    ASSERT_EQ(vemo::JSONCreateFloatValue(m_pParser, &pValue, 1.5f), VEMO_OK);
    EXPECT_EQ(Compact(pValue), "1.5");
    ASSERT_EQ(vemo::JSONCreateStringValue(m_pParser, &pValue, "x"), VEMO_OK);
    EXPECT_EQ(Compact(pValue), "\"x\"");
    // The same rule as in the string writer: empty text becomes a null value.
    ASSERT_EQ(vemo::JSONCreateStringValue(m_pParser, &pValue, ""), VEMO_OK);
    EXPECT_TRUE(pValue->IsNull());
    EXPECT_EQ(pValue->Acquire(), 2u);
    pValue->Release();

    NodePtr pNode;
    // No object still succeeds and gives an empty node, so the caller has something to store.
    ASSERT_EQ(vemo::JSONCreateNodeFromObject(m_pParser, &pNode, nullptr), VEMO_OK);
    EXPECT_EQ(Compact(pNode), "{}");
}

// Covers which members count as found and what they convert to. Numeric readers accept numbers,
// strings and null, but not objects or arrays; the string reader also turns null away.
TEST_F(JSONHelpersTest, ReadersFindValuesByNameOnly) {
    NodePtr pNode = Parse(
        "{\"str42\":\"42\",\"null\":null,\"obj\":{},\"arr\":[1],\"neg\":-1,\"big\":99999999999,\"empty\":\"\","
        "\"text\":\"abc\",\"flag\":true,\"real\":2.5}");
    struct Case {
        const char* name;
        bool found;
        int32_t i32;
    };
    // The value -5 marks rows where the out value must stay untouched. A found member overwrites
    // it even when its text holds no number: "abc", "" and null give 0. 99999999999 does not fit
    // and is clamped to 2147483647.
    const Case cases[] = {
        {"str42", true, 42}, {"null", true, 0},      {"obj", false, -5},  {"arr", false, -5},
        {"absent", false, -5}, {"big", true, 2147483647}, {"empty", true, 0}, {"text", true, 0},
    };
    for (const Case& c : cases) {
        // Set again for each row, so that a value from the row before cannot pass for an untouched
        // one.
        int32_t value = -5;
        EXPECT_EQ(vemo::GetInt32Value(pNode, c.name, value), c.found) << c.name;
        EXPECT_EQ(value, c.i32) << c.name;
    }
    uint32_t u32 = 0;
    EXPECT_TRUE(vemo::GetUInt32Value(pNode, "neg", u32));
    // -1 wraps to the highest unsigned value instead of being clamped to 0; the 64-bit read below
    // does the same.
    EXPECT_EQ(u32, 4294967295u);
    int64_t i64 = 0;
    EXPECT_TRUE(vemo::GetInt64Value(pNode, "big", i64));
    EXPECT_EQ(i64, 99999999999);
    uint64_t u64 = 0;
    EXPECT_TRUE(vemo::GetUInt64Value(pNode, "neg", u64));
    EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
    double real = 0;
    EXPECT_TRUE(vemo::GetDoubleValue(pNode, "real", real));
    EXPECT_EQ(real, 2.5);
    float single = 0;
    EXPECT_TRUE(vemo::GetFloatValue(pNode, "str42", single));
    EXPECT_EQ(single, 42.0f);
    bool flag = false;
    EXPECT_TRUE(vemo::GetBoolValue(pNode, "flag", flag));
    EXPECT_TRUE(flag);
    // flag is true at this point, so the false below proves that null was read and stored.
    EXPECT_TRUE(vemo::GetBoolValue(pNode, "null", flag));
    EXPECT_FALSE(flag);

    std::string text = "kept";
    // Null was found by the int32 and bool readers above, but counts as absent for strings, and
    // the old text is kept.
    EXPECT_FALSE(vemo::GetStringValue(pNode, "null", text));
    EXPECT_FALSE(vemo::GetStringValue(pNode, "obj", text));
    EXPECT_FALSE(vemo::GetStringValue(nullptr, "text", text));
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(vemo::GetStringValue(pNode, "text", text));
    EXPECT_EQ(text, "abc");
    // A bare number is handed out as its text.
    EXPECT_TRUE(vemo::GetStringValue(pNode, "neg", text));
    EXPECT_EQ(text, "-1");

    // An empty string is written as null and then reads as absent.
    NodePtr pWritten = NewNode();
    vemo::JSONPutString(m_pParser, pWritten, "name", "");
    text = "kept";
    // The temporary node lives until the end of the whole expression, long enough for the read.
    EXPECT_FALSE(vemo::GetStringValue(Parse(Compact(pWritten)), "name", text));
    EXPECT_EQ(text, "kept");
}

// The count is passed both ways: the room in the array goes in, the number of entries stored comes
// out.
TEST_F(JSONHelpersTest, FloatArraysReadAsFarAsThereIsRoom) {
    NodePtr pNode = Parse("{\"three\":[1.5,2,3],\"empty\":[],\"mixed\":[1,[2],\"3\"],\"number\":4}");
    float values[4] = {9, 9, 9, 9};
    // Room for two of the three entries. The read still succeeds, and the 9 in values[2] shows
    // that nothing was written past the room.
    size_t count = 2;
    EXPECT_TRUE(vemo::GetFloatArrayValue(pNode, "three", values, count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(values[0], 1.5f);
    EXPECT_EQ(values[1], 2.0f);
    EXPECT_EQ(values[2], 9.0f);
    count = 4;
    EXPECT_TRUE(vemo::GetFloatArrayValue(pNode, "empty", values, count));
    EXPECT_EQ(count, 0u);
    count = 4;
    // An entry that is not a value, here [2], is stored as 0 and still counted, so later entries
    // keep their index. The string "3" is converted to 3.
    EXPECT_TRUE(vemo::GetFloatArrayValue(pNode, "mixed", values, count));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[2], 3.0f);
    count = 4;
    // A member that is no array and one that is absent both fail and leave count at 4.
    EXPECT_FALSE(vemo::GetFloatArrayValue(pNode, "number", values, count));
    EXPECT_FALSE(vemo::GetFloatArrayValue(pNode, "absent", values, count));
    EXPECT_EQ(count, 4u);
}

// Tuple readers fill their fields by position. Missing or unreadable entries become 0, surplus
// ones are ignored, and an element that is no array fails.
TEST_F(JSONHelpersTest, TuplesReadFromArraysWithMissingEntriesZero) {
    NodePtr pNode = Parse("{\"one\":[5],\"three\":[5,6,7],\"number\":5,\"nested\":[[1],2]}");
    vemo::VemoSize size{-1, -1};
    // [5] sets the width to 5, and the height goes from -1 to 0 instead of keeping its old value.
    EXPECT_TRUE(vemo::JSONElementToSize(pNode->GetElementByName("one"), size));
    EXPECT_EQ(size.width, 5);
    EXPECT_EQ(size.height, 0);
    EXPECT_TRUE(vemo::JSONElementToSize(pNode->GetElementByName("three"), size));
    EXPECT_EQ(size.width, 5);
    EXPECT_EQ(size.height, 6);
    EXPECT_FALSE(vemo::JSONElementToSize(pNode->GetElementByName("number"), size));
    EXPECT_FALSE(vemo::JSONElementToSize(nullptr, size));
    // Neither failed read touched the size from the call before.
    EXPECT_EQ(size.width, 5);
    vemo::VemoPoint point{};
    EXPECT_TRUE(vemo::JSONElementToPoint(pNode->GetElementByName("nested"), point));
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 2);
    vemo::VemoFloatVector4D vector{1, 1, 1, 1};
    // The fourth component starts as 1 and must become 0, as the array has three entries.
    EXPECT_TRUE(vemo::JSONElementToFloat4(pNode->GetElementByName("three"), vector));
    EXPECT_EQ(vector.x, 5.0f);
    EXPECT_EQ(vector.z, 7.0f);
    EXPECT_EQ(vector.w, 0.0f);

    int64_t integer = 3;
    EXPECT_FALSE(vemo::JSONValueToInt64(nullptr, integer));
    EXPECT_EQ(integer, 3);
    // An array is an element but has no number to read: the call succeeds and stores 0. A null
    // element, as above, fails and stores nothing.
    EXPECT_TRUE(vemo::JSONValueToInt64(pNode->GetElementByName("one"), integer));
    EXPECT_EQ(integer, 0);
    float single = 1;
    EXPECT_FALSE(vemo::JSONValueToFloat(nullptr, single));
    EXPECT_TRUE(vemo::JSONValueToFloat(pNode->GetElementByName("number"), single));
    EXPECT_EQ(single, 5.0f);
    bool flag = true;
    EXPECT_FALSE(vemo::JSONValueToBool(nullptr, flag));
    EXPECT_TRUE(flag);
}

TEST_F(JSONHelpersTest, ColourIsWrittenAlphaFirstAndReadsBack) {
    // Four different bytes, so that two swapped channels would show. The fourth field, 0x11, is
    // the top byte of the combined value and comes first in the array as 17.
    VemoScopedVariant colour(vemo::VemoColor{0x44, 0x33, 0x22, 0x11});
    ASSERT_EQ(colour.colorValue.Value(), 0x11223344u);
    EXPECT_EQ(VariantJson(colour), "{\"Type\":\"color\",\"Val\":[17,68,51,34]}");

    // Each entry of "wide" is a channel plus 256: 273 is 0x111 and leaves 0x11, 324 is 0x144 and
    // leaves 0x44. The fifth entry is ignored.
    NodePtr pNode = Parse("{\"c\":[17,68,51,34],\"wide\":[273,324,307,290,1]}");
    vemo::VemoColor read{};
    EXPECT_TRUE(vemo::JSONElementToColor(pNode->GetElementByName("c"), read));
    EXPECT_EQ(read.Value(), 0x11223344u);
    EXPECT_TRUE(vemo::JSONElementToColor(pNode->GetElementByName("wide"), read));  // low 8 bits of each
    EXPECT_EQ(read.Value(), 0x11223344u);
}

// Writes a variant of each type, compares the exact text, then reads that text into a new variant
// and compares the two.
TEST_F(JSONHelpersTest, VariantsOfEveryTypeRoundTrip) {
    vemo::VemoInterfacePtr_T<NamedThing> pThing;
    pThing.Attach(new NamedThing("hevc"));
    pThing->Acquire();
    struct Case {
        VemoScopedVariant variant;
        const char* json;
    };
    const Case cases[] = {
        {VemoScopedVariant(), "{\"Type\":\"empty\",\"Val\":null}"},
        {VemoScopedVariant(true), "{\"Type\":\"bool\",\"Val\":true}"},
        {VemoScopedVariant(int64_t{-5000000000}), "{\"Type\":\"int64\",\"Val\":-5000000000}"},
        {VemoScopedVariant(2.5), "{\"Type\":\"double\",\"Val\":2.5}"},
        {VemoScopedVariant(vemo::VemoRect{1, -2, 3, 4}), "{\"Type\":\"rect\",\"Val\":[1,-2,3,4]}"},
        {VemoScopedVariant(vemo::VemoSize{1920, 1080}), "{\"Type\":\"size\",\"Val\":[1920,1080]}"},
        {VemoScopedVariant(vemo::VemoPoint{-7, 8}), "{\"Type\":\"point\",\"Val\":[-7,8]}"},
        {VemoScopedVariant(vemo::VemoRate{90000, 1001}), "{\"Type\":\"rate\",\"Val\":[90000,1001]}"},
        {VemoScopedVariant(vemo::VemoRatio{16, 9}), "{\"Type\":\"ratio\",\"Val\":[16,9]}"},
        {VemoScopedVariant(vemo::VemoColor{1, 2, 3, 255}), "{\"Type\":\"color\",\"Val\":[255,1,2,3]}"},
        {VemoScopedVariant("caf\xc3\xa9"), "{\"Type\":\"string\",\"Val\":\"caf\xc3\xa9\"}"},
        {VemoScopedVariant(L"\u20ac 5"), "{\"Type\":\"wstring\",\"Val\":\"\xe2\x82\xac 5\"}"},
        {VemoScopedVariant(static_cast<vemo::VemoInterface*>(pThing.GetPtr())),
         "{\"Type\":\"interface\",\"Val\":{\"Name\":\"hevc\"}}"},
        {VemoScopedVariant(0.5f), "{\"Type\":\"float\",\"Val\":0.5}"},
        {VemoScopedVariant(vemo::VemoFloatSize{1.5f, 2.0f}), "{\"Type\":\"fsize\",\"Val\":[1.5,2]}"},
        {VemoScopedVariant(vemo::VemoFloatPoint2D{-0.25f, 0.0f}), "{\"Type\":\"fpoint2D\",\"Val\":[-0.25,0]}"},
        {VemoScopedVariant(vemo::VemoFloatPoint3D{1, 2, 3}), "{\"Type\":\"fpoint3D\",\"Val\":[1,2,3]}"},
        {VemoScopedVariant(vemo::VemoFloatVector4D{0, 0, 0, 1}), "{\"Type\":\"fvect4\",\"Val\":[0,0,0,1]}"},
    };
    for (const Case& c : cases) {
        const std::string json = VariantJson(c.variant);
        EXPECT_EQ(json, c.json);
        // GetVariantValue looks up a member by name, so the printed variant is wrapped in an
        // object under "v".
        NodePtr pRoot = Parse("{\"v\":" + json + "}");
        VemoScopedVariant read;
        // Reading an interface fills an object that the variant already holds, so one must be put
        // there first.
        if (c.variant.type == vemo::VEMO_VARIANT_INTERFACE) {
            read = VemoScopedVariant(static_cast<vemo::VemoInterface*>(new NamedThing("")));
        }
        // An empty variant reads back with the right type, yet the call returns false, since there
        // is no value to find.
        const bool expected = c.variant.type != vemo::VEMO_VARIANT_EMPTY;
        EXPECT_EQ(vemo::GetVariantValue(pRoot, "v", &read), expected) << json;
        EXPECT_EQ(read.type, c.variant.type) << json;
        if (c.variant.type == vemo::VEMO_VARIANT_INTERFACE) {
            // The two variants hold different objects, so what was read is compared by name and
            // not through VariantCompare.
            EXPECT_EQ(static_cast<NamedThing*>(read.pInterface)->m_Name, "hevc");
        } else {
            bool equal = false;
            EXPECT_EQ(vemo::VariantCompare(&read, &c.variant, &equal), VEMO_OK);
            EXPECT_TRUE(equal) << json;
        }
    }
    VemoScopedVariant unknown;
    // A type number that the writer does not know is written as an empty variant.
    unknown.type = 40;
    EXPECT_EQ(VariantJson(unknown), "{\"Type\":\"empty\",\"Val\":null}");
}

TEST_F(JSONHelpersTest, VariantReadsFailOnWrongTypeNamesAndMissingValues) {
    struct Case {
        const char* json;
        bool result;
        uint32_t type;
    };
    // The type column shows how far a read got. An unknown, misspelt, null or missing "Type"
    // leaves the int64 in place. Once the name is recognised the variant takes that type, even if
    // "Val" is then missing or unusable, so a false result does not mean an unchanged variant.
    // Names are case-sensitive: "Double" is not "double".
    const Case cases[] = {
        {"{\"Type\":\"Double\",\"Val\":2}", false, vemo::VEMO_VARIANT_INT64},
        {"{\"Type\":\"quaternion\",\"Val\":2}", false, vemo::VEMO_VARIANT_INT64},
        {"{\"Type\":null,\"Val\":2}", false, vemo::VEMO_VARIANT_INT64},
        {"{\"Val\":2}", false, vemo::VEMO_VARIANT_INT64},
        {"{\"Type\":\"double\"}", false, vemo::VEMO_VARIANT_DOUBLE},
        {"{\"Type\":\"double\",\"Val\":\"\"}", true, vemo::VEMO_VARIANT_DOUBLE},
        {"{\"Type\":\"size\",\"Val\":5}", false, vemo::VEMO_VARIANT_SIZE},
        {"{\"Type\":\"string\",\"Val\":null}", false, vemo::VEMO_VARIANT_STRING},
        {"{\"Type\":\"wstring\",\"Val\":[1]}", false, vemo::VEMO_VARIANT_WSTRING},
        {"{\"Type\":\"empty\",\"Val\":1}", false, vemo::VEMO_VARIANT_EMPTY},
        // No object to read into: the variant ends up empty.
        {"{\"Type\":\"interface\",\"Val\":{\"Name\":\"x\"}}", false, vemo::VEMO_VARIANT_EMPTY},
    };
    for (const Case& c : cases) {
        // Starts as an int64, so INT64 in the table means that the type was not changed.
        VemoScopedVariant read(int64_t{7});
        EXPECT_EQ(vemo::JSONNodeToVariant(Parse(c.json), &read), c.result) << c.json;
        EXPECT_EQ(read.type, c.type) << c.json;
    }
    VemoScopedVariant text("old");
    EXPECT_FALSE(vemo::JSONNodeToVariant(Parse("{\"Type\":\"string\"}"), &text));
    ASSERT_EQ(text.type, vemo::VEMO_VARIANT_STRING);
    // The failed read has dropped "old" and left an empty string, not a null pointer.
    EXPECT_STREQ(text.stringValue, "");
    EXPECT_FALSE(vemo::JSONNodeToVariant(nullptr, &text));

    // A held object that cannot read itself, or a value that is no object.
    VemoScopedVariant plain(static_cast<vemo::VemoInterface*>(new Plain()));
    EXPECT_FALSE(vemo::JSONNodeToVariant(Parse("{\"Type\":\"interface\",\"Val\":{}}"), &plain));
    EXPECT_EQ(plain.type, vemo::VEMO_VARIANT_INTERFACE);
    // This raw pointer stays valid as long as the variant made from it holds the object.
    auto* pThing = new NamedThing("kept");
    VemoScopedVariant thing(static_cast<vemo::VemoInterface*>(pThing));
    EXPECT_FALSE(vemo::JSONNodeToVariant(Parse("{\"Type\":\"interface\",\"Val\":\"x\"}"), &thing));
    // The value was a string, so the conversion failed before it called FromJson.
    EXPECT_EQ(pThing->m_Reads, 0);
    // FromJson finds no "Name" and returns VEMO_NOT_FOUND, but the conversion still reports
    // success: it needs an object to pass on, not a good result from reading it.
    EXPECT_TRUE(vemo::JSONNodeToVariant(Parse("{\"Type\":\"interface\",\"Val\":{}}"), &thing));
    EXPECT_EQ(pThing->m_Reads, 1);
    EXPECT_EQ(pThing->m_Name, "kept");
}

}  // namespace

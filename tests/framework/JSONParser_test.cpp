/*
 * Checks the JSON parser, its element classes and its printer through the public interface. Many
 * tests go in a circle: text is parsed, printed again and compared, so that reader and printer
 * must agree on member order, number text and quoting. Others build nodes, arrays and values by
 * hand to check reference counts, identities and layout. Failures are compared by numeric code and
 * by the offset that the parser keeps from one call to the next. The expected texts pin a dialect
 * that is looser than standard JSON.
 */
#include "JSONParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "CommaDecimalLocale.h"

namespace {

using vemo::JSONParser;
using NodePtr = vemo::VemoInterfacePtr_T<JSONParser::Node>;
using ValuePtr = vemo::VemoInterfacePtr_T<JSONParser::Value>;
using ArrayPtr = vemo::VemoInterfacePtr_T<JSONParser::Array>;

class JSONParserTest : public ::testing::Test {
protected:
    // Stops the test at once if there is no parser, since the helpers below use it unchecked.
    void SetUp() override { ASSERT_EQ(vemo::CreateJSONParser(&m_pParser), VEMO_OK); }

    // Compact text of a parsed document, or "error <code> at <offset>".
    std::string Reprint(const std::string& text) {
        NodePtr pRoot;
        const VEMO_RESULT code = m_pParser->Parse(text, &pRoot);
        if (code != VEMO_OK) {
            // A failed parse must not hand out a partly built tree.
            EXPECT_EQ(pRoot.GetPtr(), nullptr);
            // The offset is state of the parser and not part of the result, so it has to be read
            // before another parse replaces it.
            return "error " + std::to_string(code) + " at " + std::to_string(m_pParser->GetLastErrorOffset());
        }
        return m_pParser->Stringify(pRoot);
    }

    // Records a failure but returns all the same; a test that goes on to use the root should
    // assert it first.
    NodePtr ParseOrFail(const std::string& text) {
        NodePtr pRoot;
        EXPECT_EQ(m_pParser->Parse(text, &pRoot), VEMO_OK) << text;
        return pRoot;
    }

    ValuePtr NewValue() {
        ValuePtr pValue;
        EXPECT_EQ(m_pParser->CreateValue(&pValue), VEMO_OK);
        return pValue;
    }

    ArrayPtr NewArray() {
        ArrayPtr pArray;
        EXPECT_EQ(m_pParser->CreateArray(&pArray), VEMO_OK);
        return pArray;
    }

    NodePtr NewNode() {
        NodePtr pNode;
        EXPECT_EQ(m_pParser->CreateNode(&pNode), VEMO_OK);
        return pNode;
    }

    // Asks for the Value identity instead of casting, so a member that is an array or object gives
    // a null pointer.
    ValuePtr MemberValue(JSONParser::Node* pNode, const char* name) {
        return ValuePtr::QueryFrom(pNode->GetElementByName(name));
    }

    vemo::VemoInterfacePtr_T<JSONParser> m_pParser;
};

// Each row parses a text and compares the compact reprint, or the error code and offset, so one
// table covers both accepted and refused input.
TEST_F(JSONParserTest, ParsesTheDialectAndPrintsItCompact) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Names sort as unsigned bytes: the first byte of the accented name, 0xC3, comes after "z".
    // Error offsets point at the start of what failed: in {"a":1,"a":2} the second name opens at
    // 7, and in {"a":[1,2} the unclosed bracket is at 5. With two repeated names the one that
    // comes first in the text is reported, 13 and not 19. The rows with error 2 stand before the
    // other failures because that error leaves the kept offset alone, and it is still 0 there.
    const Case cases[] = {
        // Bytes around the outer braces are ignored; members come out sorted.
        {"xx {\"b\":1,\"a\":2} yy", "{\"a\":2,\"b\":1}"},
        {"{\"Codecs\":1,\"Codec\":2,\"a\":3,\"Z\":4}", "{\"Codec\":2,\"Codecs\":1,\"Z\":4,\"a\":3}"},
        {"{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":2,\"\xc3\xa9\":1}"},
        {"{ }", "{}"},
        {"{\n\t\"a\" : {\"k\" : [1 , \"x\" , null , true , {\"q\":false}]}\n}",
         "{\"a\":{\"k\":[1,\"x\",null,true,{\"q\":false}]}}"},
        // Arrays: empty entries, trailing comma, blanks only.
        {"{\"a\":[1,,2]}", "{\"a\":[1,\"\",2]}"},
        {"{\"a\":[1,]}", "{\"a\":[1]}"},
        {"{\"a\":[]}", "{\"a\":[]}"},
        {"{\"a\":[\t\t]}", "{\"a\":[]}"},
        {"{\"a\":[ ]}", "{\"a\":[]}"},
        {"{\"a\":[1, ]}", "{\"a\":[1]}"},
        // Scalars keep their text; nothing after a colon is an empty string.
        {"{\"a\":true }", "{\"a\":true}"},
        {"{\"a\":tru}", "{\"a\":tru}"},
        {"{\"a\":'abc'}", "{\"a\":abc}"},
        {"{\"a\":,\"b\":1}", "{\"a\":\"\",\"b\":1}"},
        {"{\"a\":   }", "{\"a\":\"\"}"},
        {"{\"a\":-1.50e3}", "{\"a\":-1.50e3}"},
        // A backslash escapes nothing in a string: x\ then the object ends.
        {"{\"a\":\"x\\\"y\"}", "{\"a\":\"x\\\"}"},
        // The member loop decides where the object ends.
        {"{\"a\":1 2,\"b\":3}", "{\"a\":1 2}"},
        {"{\"a\":1} and then {\"b\":2}", "{\"a\":1}"},
        {"{\"a\":1\n] later }", "{\"a\":1}"},
        // Failures with their codes and offsets.
        {"[1,2]", "error 2 at 0"},
        {"", "error 2 at 0"},
        {"{\"a\":1", "error 2 at 0"},
        {"{\"a\":1,\"a\":2}", "error 7 at 7"},
        {"{\"b\":1,\"a\":2,\"b\":3,\"a\":4}", "error 7 at 13"},
        {"{\"a}", "error 1 at 1"},
        {"{\"a\"}", "error 4 at 1"},
        {"{\"a\":\"x}", "error 1 at 5"},
        {"{\"a\":[1,2}", "error 3 at 5"},
        // A nested container reads only up to its own closing bracket: the
        // object of "a" ends at the first "}", so its array has no "]".
        {"{\"a\":{\"b\":[1}]}", "error 3 at 10"},
        {"{\"a\":{\"b\":1}", "error 6 at 1"},
        {"{\"a\":{\"b\":{}}", "error 6 at 1"},
        {"{\"b\":{},\"a\":x", "error 4 at 12"},
        {"{\"b\":{},\"a\":   ", "error 5 at 12"},
        {"{\"a\":{\"b\":1,\"b\":2}}", "error 7 at 12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Reprint(c.text), c.expected) << c.text;
    }
}

// The kept offset changes only with some failures. The first line sets it to 7, and the calls
// after it must leave it so.
TEST_F(JSONParserTest, FailuresKeepTheOffsetRulesAndHandOutNothing) {
    EXPECT_EQ(Reprint("{\"a\":1,\"a\":2}"), "error 7 at 7");
    // The brace check and a null out pointer leave the last offset alone.
    EXPECT_EQ(m_pParser->Parse("no braces", static_cast<JSONParser::Node**>(nullptr)), 8);
    // The code is new but the 7 is left from the duplicate name above; on a new parser this would
    // be 0.
    EXPECT_EQ(Reprint("no braces"), "error 2 at 7");
    EXPECT_EQ(Reprint("{\"ok\":1}"), "{\"ok\":1}");
    // A successful parse does not clear the offset either, so it means something only after a
    // failure that sets it.
    EXPECT_EQ(m_pParser->GetLastErrorOffset(), 7u);
}

TEST_F(JSONParserTest, NestingDeeperThanTheLimitFails) {
    // Builds a document with the given number of levels: for 3 and square brackets it is
    // {"a":[[1]]}.
    const auto nested = [](uint32_t levels, char open, char close) {
        // The root object is the first level.
        std::string text = "{\"a\":";
        for (uint32_t i = 1; i < levels; ++i) {
            // A nested object needs a member name before the next level can open; an array does
            // not.
            text += open == '[' ? std::string(1, open) : std::string("{\"a\":");
        }
        text += "1";
        for (uint32_t i = 1; i < levels; ++i) {
            text += close;
        }
        return text + "}";
    };
    const uint32_t limit = JSONParser::kMaxDepth;
    // At the limit the document still parses. Comparing the start of the text is enough to tell it
    // from an error.
    EXPECT_EQ(Reprint(nested(limit, '[', ']')).substr(0, 6), "{\"a\":[");
    // One level more fails with the code of the container that went too deep: 3 for arrays, 2 for
    // objects.
    EXPECT_EQ(Reprint(nested(limit + 1, '[', ']')).substr(0, 7), "error 3");
    EXPECT_EQ(Reprint(nested(limit, '{', '}')).substr(0, 6), "{\"a\":{");
    EXPECT_EQ(Reprint(nested(limit + 1, '{', '}')).substr(0, 7), "error 2");
    // Far deeper than the stack would take, and unclosed.
    EXPECT_EQ(Reprint("{\"a\":" + std::string(200000, '[') + "}").substr(0, 7), "error 3");
}

// Reads 20000 members given in descending order, so their input order is the exact reverse of the
// sorted order that the node must present.
TEST_F(JSONParserTest, WideDocumentsInAnyOrderReadWhole) {
    std::string text = "{";
    const int count = 20000;
    for (int i = count - 1; i >= 0; --i) {
        char name[16];
        // Five digits with leading zeros make byte order the same as numeric order; without them
        // "m10" would sort before "m2". The longest name takes 7 bytes with its terminator.
        std::snprintf(name, sizeof(name), "m%05d", i);
        // Each member is an array of three kinds of entry, such as [5,"s",{}]. The last one
        // written, number 0, gets no comma.
        text += std::string("\"") + name + "\":[" + std::to_string(i) + ",\"s\",{}]" + (i != 0 ? "," : "");
    }
    text += "}";
    NodePtr pRoot = ParseOrFail(text);
    ASSERT_TRUE(pRoot);
    ASSERT_EQ(pRoot->GetElementCount(), static_cast<size_t>(count));
    std::string name;
    auto pFirst = ArrayPtr::QueryFrom(pRoot->GetElementAt(0, &name));
    EXPECT_EQ(name, "m00000");
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(pFirst->GetElementCount(), 3u);
    // The member exists, so the null pointer comes from the query for Value and not from the
    // lookup.
    EXPECT_FALSE(MemberValue(pRoot, "m19999"));  // an array, not a value
    // Index count - 1 is the highest name, although it came first in the text.
    pRoot->GetElementAt(count - 1, &name);
    EXPECT_EQ(name, "m19999");
}

TEST_F(JSONParserTest, PrintsTheSettingsFormat) {
    // A: {K: 1, L: "x"}, B: [1, 2]
    NodePtr pRoot = NewNode();
    NodePtr pA = NewNode();
    ValuePtr pK = NewValue();
    pK->SetValueAsInt32(1);
    ValuePtr pL = NewValue();
    pL->SetValue("x");
    // "L" goes in before "K", and "B" before "A" below, so the sorted output cannot come from the
    // order of the calls.
    EXPECT_EQ(pA->AddElement("L", pL), VEMO_OK);
    EXPECT_EQ(pA->AddElement("K", pK), VEMO_OK);
    ArrayPtr pB = NewArray();
    for (int i = 1; i <= 2; ++i) {
        ValuePtr pEntry = NewValue();
        pEntry->SetValueAsInt32(i);
        pB->AddElement(pEntry);
    }
    EXPECT_EQ(pRoot->AddElement("B", pB), VEMO_OK);
    EXPECT_EQ(pRoot->AddElement("A", pA), VEMO_OK);

    EXPECT_EQ(m_pParser->Stringify(pRoot), "{\"A\":{\"K\":1,\"L\":\"x\"},\"B\":[1,2]}");
    EXPECT_EQ(pRoot->Stringify(), m_pParser->Stringify(pRoot));
    const std::string settings = m_pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0);
    // A nested container starts on a line of its own, and an object puts each member on one. An
    // array keeps its plain entries on one line and writes the indent of its level before the
    // closing bracket, which gives [1,2 followed by a tab and the bracket.
    EXPECT_EQ(settings,
              "{\n"
              "\t\"A\" : \n"
              "\t{\n"
              "\t\t\"K\" : 1,\n"
              "\t\t\"L\" : \"x\"\n"
              "\t},\n"
              "\t\"B\" : \n"
              "\t[1,2\t]\n"
              "}");
    // The added white space is no part of the data: reading the settings text and printing it
    // compactly gives the same string.
    EXPECT_EQ(Reprint(settings), m_pParser->Stringify(pRoot));

    // Compared with the settings format, members still start new lines but nested containers and
    // closing brackets do not, and each level is indented by two spaces instead of a tab.
    const JSONParser::OutputFormat spaced{1, 0, ' ', 2};
    EXPECT_EQ(m_pParser->Stringify(pRoot, spaced, 0),
              "{\n  \"A\" :   {\n    \"K\" : 1,\n    \"L\" : \"x\"  },\n  \"B\" :   [1,2  ]}");
}

TEST_F(JSONParserTest, PrintsArraysEntriesAndValuesByTheirRules) {
    const JSONParser::OutputFormat& settings = JSONParser::kSettingsFormat;
    ArrayPtr pNumbers = NewArray();
    for (int i = 1; i <= 3; ++i) {
        ValuePtr pEntry = NewValue();
        pEntry->SetValueAsInt32(i);
        pNumbers->AddElement(pEntry);
    }
    // At level 2 both brackets are preceded by two tabs, and the entries between them get none.
    EXPECT_EQ(m_pParser->Stringify(pNumbers, settings, 2), "\t\t[1,2,3\t\t]");
    EXPECT_EQ(m_pParser->Stringify(NewArray(), settings, 2), "\t\t[\t\t]");
    EXPECT_EQ(m_pParser->Stringify(NewArray()), "[]");

    // Objects inside an array break the line; empty entries print null.
    ArrayPtr pMixed = NewArray();
    // A null entry is allowed; it takes a place in the array and prints as null.
    pMixed->AddElement(nullptr);
    pMixed->AddElement(NewNode());
    pMixed->AddElement(NewNode());
    EXPECT_EQ(m_pParser->Stringify(pMixed), "[null,{},{}]");
    // Each object moves to a new line, one level deeper than the array. After an object the
    // closing bracket gets its own line too, unlike in the array of numbers above.
    EXPECT_EQ(m_pParser->Stringify(pMixed, settings, 0), "[null,\n\t{\n\t},\n\t{\n\t}\n]");

    NodePtr pNode = NewNode();
    EXPECT_EQ(pNode->AddElement("none", nullptr), VEMO_OK);
    // A value that was never set prints as an empty string, like one set to "". A missing element
    // and a value set to null both print null.
    ValuePtr pUnset = NewValue();
    EXPECT_EQ(pNode->AddElement("unset", pUnset), VEMO_OK);
    ValuePtr pEmpty = NewValue();
    pEmpty->SetValue("");
    EXPECT_EQ(pNode->AddElement("empty", pEmpty), VEMO_OK);
    ValuePtr pNull = NewValue();
    pNull->SetToNull();
    EXPECT_EQ(pNode->AddElement("null", pNull), VEMO_OK);
    ValuePtr pText = NewValue();
    pText->SetValue("a b");
    EXPECT_EQ(pNode->AddElement("text", pText), VEMO_OK);
    EXPECT_EQ(m_pParser->Stringify(pNode), "{\"empty\":\"\",\"none\":null,\"null\":null,\"text\":\"a b\",\"unset\":\"\"}");
    EXPECT_EQ(m_pParser->Stringify(pNode, settings, 0),
              "{\n\t\"empty\" : \"\",\n\t\"none\" : null,\n\t\"null\" : null,\n\t\"text\" : \"a b\",\n"
              "\t\"unset\" : \"\"\n}");
    // No element gives empty text, not the word null.
    EXPECT_EQ(m_pParser->Stringify(nullptr), "");
}

// Follows one value through its owners to show that a container takes its own reference and gives
// it back when it is destroyed.
TEST_F(JSONParserTest, ContainersHoldTheirOwnReferences) {
    NodePtr pNode = NewNode();
    ValuePtr pFirst = NewValue();
    pFirst->SetValueAsInt32(1);
    ValuePtr pSecond = NewValue();
    pSecond->SetValueAsInt32(2);
    EXPECT_EQ(pNode->AddElement("a", pFirst), VEMO_OK);
    // A name already in use is refused with 7, the code the parser reports for duplicates, and the
    // first element stays.
    EXPECT_EQ(pNode->AddElement("a", pSecond), 7);
    EXPECT_EQ(pNode->GetElementCount(), 1u);
    EXPECT_EQ(MemberValue(pNode, "a")->GetValue(), "1");
    EXPECT_EQ(pNode->GetElementByName("b"), nullptr);
    std::string name = "unchanged";
    EXPECT_EQ(pNode->GetElementAt(1, &name), nullptr);
    // A failed lookup by index does not touch the name.
    EXPECT_EQ(name, "unchanged");

    // The raw pointer outlives both owners because of the extra reference taken on the next line.
    JSONParser::Value* pRaw = pFirst;
    pFirst->Acquire();
    pFirst.Reset();
    pNode.Reset();  // the node's reference goes; ours remains
    // After the smart pointer and the node have let go, one reference is left, and this call ends
    // it. A result of 0 also shows that the lookup by name above left none behind. pRaw must not
    // be used after this.
    EXPECT_EQ(pRaw->Release(), 0u);

    ArrayPtr pArray = NewArray();
    pArray->AddElement(pSecond);
    pArray->AddElement(nullptr);
    EXPECT_EQ(pArray->GetElementCount(), 2u);
    EXPECT_EQ(pArray->GetElementAt(0), static_cast<JSONParser::Element*>(pSecond.GetPtr()));
    // A null entry and an index past the end both return null, so the element count is needed to
    // tell them apart.
    EXPECT_EQ(pArray->GetElementAt(1), nullptr);
    EXPECT_EQ(pArray->GetElementAt(2), nullptr);
}

// An element answers to Element and to its own kind, but not to the base interface or to another
// kind. The parser itself does answer to the base interface.
TEST_F(JSONParserTest, ElementsAnswerOnlyTheirOwnIdentities) {
    NodePtr pNode = NewNode();
    void* pOut = nullptr;
    EXPECT_EQ(pNode->QueryInterface(JSONParser::Element::IID(), &pOut), VEMO_OK);
    // Each successful query hands out a reference. The void pointer has to be cast to the very
    // interface that was asked for before it is released.
    static_cast<JSONParser::Element*>(pOut)->Release();
    EXPECT_EQ(pNode->QueryInterface(JSONParser::Node::IID(), &pOut), VEMO_OK);
    static_cast<JSONParser::Node*>(pOut)->Release();
    EXPECT_EQ(pNode->QueryInterface(vemo::VemoInterface::IID(), &pOut), VEMO_NO_INTERFACE);
    EXPECT_EQ(pNode->QueryInterface(JSONParser::Value::IID(), &pOut), VEMO_NO_INTERFACE);
    EXPECT_FALSE(ValuePtr::QueryFrom(NewArray()));
    EXPECT_TRUE(ArrayPtr::QueryFrom(static_cast<JSONParser::Element*>(NewArray())));

    EXPECT_EQ(m_pParser->QueryInterface(vemo::VemoInterface::IID(), &pOut), VEMO_OK);
    static_cast<vemo::VemoInterface*>(pOut)->Release();
    // The create methods refuse a null out pointer with 8, the code that Parse gives for the same
    // mistake.
    EXPECT_EQ(m_pParser->CreateNode(nullptr), 8);
    EXPECT_EQ(m_pParser->CreateValue(nullptr), 8);
    EXPECT_EQ(m_pParser->CreateArray(nullptr), 8);
    EXPECT_EQ(vemo::CreateJSONParser(nullptr), VEMO_INVALID_ARG);
}

// Numbers are stored as text in plain decimal notation, without an exponent, however large or
// small they are.
TEST_F(JSONParserTest, SettersFormatNumbersWithoutTheLocale) {
    struct Case {
        double value;
        const char* text;
        bool isNull;
    };
    // 1e20 is written with all 21 digits, while 1e-20 has no digit within the decimals kept and
    // becomes 0. Negative zero keeps its sign. NaN and the infinities, which JSON cannot express,
    // turn the value into null.
    const Case cases[] = {
        {3.0, "3", false},
        {0.1, "0.1", false},
        {-0.0, "-0", false},
        {1e-20, "0", false},
        {1.5, "1.5", false},
        {-0.25, "-0.25", false},
        {123456789.125, "123456789.125", false},
        {1e20, "100000000000000000000", false},
        {std::numeric_limits<double>::quiet_NaN(), "null", true},
        {-std::numeric_limits<double>::quiet_NaN(), "null", true},
        {std::numeric_limits<double>::infinity(), "null", true},
        {-std::numeric_limits<double>::infinity(), "null", true},
    };
    // One value is used for all rows, so each setter must fully replace the text before it.
    ValuePtr pValue = NewValue();
    for (const Case& c : cases) {
        pValue->SetValueAsDouble(c.value);
        EXPECT_EQ(pValue->GetValue(), c.text) << c.value;
        EXPECT_EQ(pValue->IsNull(), c.isNull) << c.value;
    }
    pValue->SetValueAsDouble(std::numeric_limits<double>::max());
    // The largest double is about 1.8e308, which takes 309 digits when written out.
    EXPECT_EQ(pValue->GetValue().size(), 309u);
    pValue->SetValueAsFloat(0.5f);
    EXPECT_EQ(pValue->GetValue(), "0.5");
    pValue->SetValueAsFloat(0.1f);  // widened, not the float's shortest text
    EXPECT_EQ(pValue->GetValue(), "0.1000000014901161");

    pValue->SetValueAsInt32(std::numeric_limits<int32_t>::min());
    EXPECT_EQ(pValue->GetValue(), "-2147483648");
    pValue->SetValueAsUInt32(std::numeric_limits<uint32_t>::max());
    EXPECT_EQ(pValue->GetValue(), "4294967295");
    pValue->SetValueAsInt64(std::numeric_limits<int64_t>::min());
    EXPECT_EQ(pValue->GetValue(), "-9223372036854775808");
    pValue->SetValueAsUInt64(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(pValue->GetValue(), "18446744073709551615");
    EXPECT_EQ(pValue->Stringify(), "18446744073709551615");
    pValue->SetValueAsBool(false);
    EXPECT_EQ(pValue->Stringify(), "false");
    pValue->SetValue("12");
    // Text set as a string prints with quotes even if it looks like a number, yet the numeric
    // getters still read it.
    EXPECT_EQ(pValue->Stringify(), "\"12\"");
    EXPECT_EQ(pValue->GetValueAsInt32(), 12);
}

TEST_F(JSONParserTest, NumberTextsDoNotFollowTheProcessLocale) {
    // A named object, so it lives to the end of the test; a temporary would be gone after this
    // line.
    const CommaDecimalLocale comma;
    if (!comma.Active()) {
        // Without such a locale on the machine the checks below would prove nothing, so the test
        // is skipped instead of passing.
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    ValuePtr pValue = NewValue();
    pValue->SetValueAsDouble(1.5);
    EXPECT_EQ(pValue->GetValue(), "1.5");
    pValue->SetValueAsFloat(-0.25f);
    EXPECT_EQ(pValue->GetValue(), "-0.25");
    pValue->SetValue("2.75");
    // A reader that followed the locale would stop at the dot and return 2.
    EXPECT_EQ(pValue->GetValueAsDouble(), 2.75);
    EXPECT_EQ(pValue->GetValueAsFloat(), 2.75f);
    pValue->SetValue("0.5");
    // With the dot not understood, 0.5 would read as 0 and give false.
    EXPECT_TRUE(pValue->GetValueAsBool());
}

// Each getter converts the stored text on its own, so one member can give different answers to
// different getters. The table fixes all of them for each text.
TEST_F(JSONParserTest, GettersReadTheTextWhateverTheKind) {
    struct Case {
        const char* member;  // as it stands in the document
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        double d;
        bool flag;
    };
    const uint32_t u32Max = std::numeric_limits<uint32_t>::max();
    const uint64_t u64Max = std::numeric_limits<uint64_t>::max();
    const int32_t i32Max = std::numeric_limits<int32_t>::max();
    const int32_t i32Min = std::numeric_limits<int32_t>::min();
    const int64_t i64Max = std::numeric_limits<int64_t>::max();
    const int64_t i64Min = std::numeric_limits<int64_t>::min();
    // Integer getters take the leading digits and stop: 2.5e3x gives 2, while the double getter
    // gives 2500. Values out of range are clamped, but a negative number wraps in the unsigned
    // 64-bit getter, and the 32-bit one then clamps to its highest value. The bool getter follows
    // the double, so .5 is true though its integer is 0, and 1e-400 is false because it underflows
    // to 0. Bare true is true, but the quoted word is false.
    const Case cases[] = {
        {"12abc", 12, 12, 12, 12, 12.0, true},
        {"99999999999", i32Max, u32Max, 99999999999LL, 99999999999ULL, 99999999999.0, true},
        {"-99999999999", i32Min, u32Max, -99999999999LL, static_cast<uint64_t>(-99999999999LL), -99999999999.0,
         true},
        {"-1", -1, u32Max, -1, u64Max, -1.0, true},
        {"99999999999999999999", i32Max, u32Max, i64Max, u64Max, 1e20, true},
        {"-9223372036854775808", i32Min, u32Max, i64Min, 9223372036854775808ULL, -9223372036854775808.0, true},
        {"\"  +42\"", 42, 42, 42, 42, 42.0, true},
        {"\"12\"", 12, 12, 12, 12, 12.0, true},
        {"2.5e3x", 2, 2, 2, 2, 2500.0, true},
        {"1e400", 1, 1, 1, 1, std::numeric_limits<double>::infinity(), true},
        {"-1e400", -1, u32Max, -1, u64Max, -std::numeric_limits<double>::infinity(), true},
        {"1e-400", 1, 1, 1, 1, 0.0, false},
        {"0.0", 0, 0, 0, 0, 0.0, false},
        {".5", 0, 0, 0, 0, 0.5, true},
        {"-", 0, 0, 0, 0, 0.0, false},
        {"true", 0, 0, 0, 0, 0.0, true},
        {"false", 0, 0, 0, 0, 0.0, false},
        {"null", 0, 0, 0, 0, 0.0, false},
        {"\"true\"", 0, 0, 0, 0, 0.0, false},
        {"\"1\"", 1, 1, 1, 1, 1.0, true},
        {"\"\"", 0, 0, 0, 0, 0.0, false},
        {"abc", 0, 0, 0, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        NodePtr pRoot = ParseOrFail(std::string("{\"v\":") + c.member + "}");
        ValuePtr pValue = MemberValue(pRoot, "v");
        // Fatal, because the lines below use the pointer directly.
        ASSERT_TRUE(pValue) << c.member;
        EXPECT_EQ(pValue->GetValueAsInt32(), c.i32) << c.member;
        EXPECT_EQ(pValue->GetValueAsUInt32(), c.u32) << c.member;
        EXPECT_EQ(pValue->GetValueAsInt64(), c.i64) << c.member;
        EXPECT_EQ(pValue->GetValueAsUInt64(), c.u64) << c.member;
        EXPECT_EQ(pValue->GetValueAsDouble(), c.d) << c.member;
        EXPECT_EQ(pValue->GetValueAsFloat(), static_cast<float>(c.d)) << c.member;
        EXPECT_EQ(pValue->GetValueAsBool(), c.flag) << c.member;
    }
    NodePtr pRoot = ParseOrFail("{\"n\":nan,\"s\":\"123\",\"t\":123}");
    // NaN is not equal to itself, so it cannot go in the table, which compares with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(MemberValue(pRoot, "n")->GetValueAsDouble()));
    // NaN is not equal to zero either, so it counts as true.
    EXPECT_TRUE(MemberValue(pRoot, "n")->GetValueAsBool());
    // Time reads only strings.
    EXPECT_EQ(MemberValue(pRoot, "s")->GetValueAsTime(), 123);
    // The same digits without quotes are not a string, so the time getter returns 0.
    EXPECT_EQ(MemberValue(pRoot, "t")->GetValueAsTime(), 0);
    ValuePtr pTime = NewValue();
    pTime->SetValueAsTime(1700000000, 1);
    EXPECT_EQ(pTime->GetValue(), "1700000000");
    EXPECT_EQ(pTime->GetValueAsTime(), 0);
    // A value that was never set reads as 0, but it is not null: null has to be set.
    EXPECT_EQ(NewValue()->GetValueAsInt64(), 0);
    EXPECT_FALSE(NewValue()->IsNull());
}

// Sends one nested document through both layouts and back. The compact text is the common measure,
// as it is the same however the input was spaced or ordered.
TEST_F(JSONParserTest, PrintedDocumentsReadBackAsWritten) {
    NodePtr pRoot = ParseOrFail(
        "{\"pose\":{\"p\":[0.25,-1.5,3],\"q\":[0,0,0,1]},\"name\":\"Quest 3 \\\\\",\"list\":[{\"a\":1},[],\"\",null],"
        "\"deep\":{\"x\":{\"y\":{}}},\"flag\":false}");
    ASSERT_TRUE(pRoot);
    const std::string compact = m_pParser->Stringify(pRoot);
    const std::string settings = m_pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0);
    EXPECT_EQ(Reprint(compact), compact);
    EXPECT_EQ(Reprint(settings), compact);
    // The document holds two backslashes before the closing quote. They escape nothing, so both
    // are part of the text and the quote still ends it.
    EXPECT_EQ(MemberValue(pRoot, "name")->GetValue(), "Quest 3 \\\\");
}

// IsWritableText needs no parser object, so these checks do without the fixture.
TEST(JSONParserTextTest, WritableTextsReadBackUnchanged) {
    struct Case {
        const char* text;
        // The length is given separately because one text contains a zero byte, where strlen would
        // stop at 3 instead of 8.
        size_t size;
        bool writable;
    };
    // Brackets, inner backslashes and bytes above 127 are accepted. A quote anywhere, a backslash
    // at the end or a zero byte is refused. Sizes count bytes, so the accented word has 5.
    const Case cases[] = {
        {"", 0, true},
        {"plain text", 10, true},
        {"back\\slash inside", 17, true},
        {"braces { [ ] }", 14, true},
        {"caf\xc3\xa9", 5, true},
        {"even \\\\", 7, false},  // any trailing backslash is refused
        {"a \"quote\"", 9, false},
        {"ends in \\", 9, false},
        {"nul\0byte", 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JSONParser::IsWritableText(std::string_view(c.text, c.size)), c.writable) << c.text;
    }
}

}  // namespace

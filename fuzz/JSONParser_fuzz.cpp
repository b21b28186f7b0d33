// Feeds outside text to the JSON parser, walks and prints what it accepts,
// reads it back, reads variants from every object, and loads the document's
// "Common" section into a storage of every settings type, saves that storage
// and loads it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <memory>

#include "JSONHelpers.h"
#include "JSONParser.h"
#include "PropertyStorageExJSON.h"
#include "VemoPropertyStorageExImpl.h"

namespace {

using vemo::JSONParser;

// Asks each element in turn whether it is a value, an array or an object, and recurses into the
// last two. It serves both the first tree and the one read back from the compact print, so the
// name check below covers both.
void Walk(JSONParser::Element* pElement, uint32_t depth) {
    // Bounds the recursion at twice the parser's own nesting limit, which keeps the stack finite
    // whatever the tree looks like.
    if (pElement == nullptr || depth > 2 * JSONParser::kMaxDepth) {
        return;
    }
    const auto pValue = vemo::VemoInterfacePtr_T<JSONParser::Value>::QueryFrom(pElement);
    if (pValue) {
        // Calls every getter whatever the value holds, so the conversions between unlike types run
        // too. The volatile keeps the sum from being optimized away.
        volatile double sink = pValue->GetValueAsDouble() + static_cast<double>(pValue->GetValueAsInt64()) +
                               static_cast<double>(pValue->GetValueAsUInt32()) + pValue->GetValueAsFloat() +
                               (pValue->GetValueAsBool() ? 1 : 0) + static_cast<double>(pValue->GetValueAsTime());
        (void)sink;
        return;
    }
    const auto pArray = vemo::VemoInterfacePtr_T<JSONParser::Array>::QueryFrom(pElement);
    if (pArray) {
        for (size_t i = 0; i < pArray->GetElementCount(); ++i) {
            Walk(pArray->GetElementAt(i), depth + 1);
        }
        // Tried on arrays of any length and content, not just on four numbers, so short and mixed
        // arrays reach both conversions.
        vemo::VemoFloatVector4D vector{};
        vemo::JSONElementToFloat4(pArray, vector);
        vemo::VemoColor colour{};
        vemo::JSONElementToColor(pArray, colour);
        return;
    }
    const auto pNode = vemo::VemoInterfacePtr_T<JSONParser::Node>::QueryFrom(pElement);
    if (pNode) {
        std::string name;
        for (size_t i = 0; i < pNode->GetElementCount(); ++i) {
            JSONParser::Element* pMember = pNode->GetElementAt(i, &name);
            // The lookup must return the very same element, so names have to be unique within an
            // object. If {"a":1,"a":2} were kept as two members, one of them would fail this test.
            if (pNode->GetElementByName(name) != pMember) {
                std::abort();  // every name is found again
            }
            Walk(pMember, depth + 1);
        }
        vemo::VemoScopedVariant variant;
        vemo::JSONNodeToVariant(pNode, &variant);
    }
}

// The null name ends the table, as 0 is also the value of "Off". The -7 brings in a negative
// value.
const vemo::VemoEnumDescriptionEntry kModes[] = {{0, L"Off"}, {1, L"On"}, {-7, L"Minus"}, {0, nullptr}};

class Storage final : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<vemo::VemoPropertyStorageEx>> {
public:
    Storage() {
        using vemo::VemoScopedVariant;
        // Gives each property a default of its own type and leaves the two variants after it
        // empty.
        const auto add = [this](const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, const vemo::VemoVariant& value) {
            m_PropertiesInfo[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(
                name, L"", type, 0, value, VemoScopedVariant(), VemoScopedVariant(), vemo::VEMO_PROPERTY_ACCESS_FULL);
        };
        add(L"Flag", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false));
        add(L"Number", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(0));
        add(L"Real", vemo::VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.0));
        add(L"Single", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(0.0f));
        add(L"Rect", vemo::VEMO_VARIANT_RECT, VemoScopedVariant(vemo::VemoRect{}));
        add(L"Size", vemo::VEMO_VARIANT_SIZE, VemoScopedVariant(vemo::VemoSize{}));
        add(L"Point", vemo::VEMO_VARIANT_POINT, VemoScopedVariant(vemo::VemoPoint{}));
        add(L"Rate", vemo::VEMO_VARIANT_RATE, VemoScopedVariant(vemo::VemoRate{}));
        add(L"Ratio", vemo::VEMO_VARIANT_RATIO, VemoScopedVariant(vemo::VemoRatio{}));
        add(L"Text", vemo::VEMO_VARIANT_STRING, VemoScopedVariant(""));
        add(L"Wide", vemo::VEMO_VARIANT_WSTRING, VemoScopedVariant(L""));
        add(L"FSize", vemo::VEMO_VARIANT_FLOAT_SIZE, VemoScopedVariant(vemo::VemoFloatSize{}));
        add(L"FPoint", vemo::VEMO_VARIANT_FLOAT_POINT2D, VemoScopedVariant(vemo::VemoFloatPoint2D{}));
        add(L"FPoint3", vemo::VEMO_VARIANT_FLOAT_POINT3D, VemoScopedVariant(vemo::VemoFloatPoint3D{}));
        add(L"Vector", vemo::VEMO_VARIANT_FLOAT_VECTOR4D, VemoScopedVariant(vemo::VemoFloatVector4D{}));
        // Built without the helper, which has no parameter for the enum table.
        m_PropertiesInfo[L"Mode"] = std::make_shared<vemo::VemoPropertyInfoImpl>(
            L"Mode", L"", vemo::VEMO_VARIANT_INT64, 0, VemoScopedVariant(0), VemoScopedVariant(),
            VemoScopedVariant(), true, kModes);
    }
};

// Loads the section, saves the storage into a new document and loads that.
void LoadSaveLoad(JSONParser* pParser, JSONParser::Node* pRoot) {
    vemo::VemoInterfacePtr_T<Storage> pStorage;
    pStorage.Attach(new Storage());
    // Takes the reference that the smart pointer gives up at the end of the function.
    pStorage->Acquire();
    // The result is ignored: the section may be absent or of the wrong kind, and the save below
    // then works with whatever the storage holds.
    PropertyStorageExJSON::LoadSection(pStorage, pRoot, "Common");
    vemo::VemoInterfacePtr_T<JSONParser::Node> pSaved;
    if (pParser->CreateNode(&pSaved) != VEMO_OK) {
        return;
    }
    // Saves into a fresh node, so the new document holds only what the storage writes and nothing
    // else from the input.
    PropertyStorageExJSON::SaveSection(pParser, pSaved, pStorage, "Common");
    vemo::VemoInterfacePtr_T<JSONParser::Node> pReread;
    if (pParser->Parse(pParser->Stringify(pSaved, JSONParser::kSettingsFormat, 0), &pReread) != VEMO_OK) {
        std::abort();  // what the storage saves always reads back
    }
    // Loads over the values already present in the same storage. The values before and after
    // aren't compared; only the parse above is enforced.
    PropertyStorageExJSON::LoadSection(pStorage, pReread, "Common");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemo::VemoInterfacePtr_T<JSONParser> pParser;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return 0;
    }
    // The view carries its length and has no terminating NUL, so the parser must stop at size. A
    // NUL inside the text is just another character.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vemo::VemoInterfacePtr_T<JSONParser::Node> pRoot;
    if (pParser->Parse(text, &pRoot) != VEMO_OK) {
        // The offset may equal size, for text that ends too early: with 5 bytes, 5 is accepted and
        // 6 aborts. It is read straight after the failed parse, before another call can change it.
        if (pRoot || pParser->GetLastErrorOffset() > size) {
            std::abort();  // no tree on failure; offsets lie in the text
        }
        return 0;
    }
    Walk(pRoot, 0);
    const std::string compact = pParser->Stringify(pRoot);
    const std::string settings = pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0);
    vemo::VemoInterfacePtr_T<JSONParser::Node> pAgain;
    // Being refused here isn't treated as an error; a tree that is accepted gets the same walk as
    // the original.
    if (pParser->Parse(compact, &pAgain) == VEMO_OK) {
        Walk(pAgain, 0);
    }
    // Only exercises the parser on the settings layout; neither the result nor the tree is looked
    // at.
    pParser->Parse(settings, &pAgain);
    LoadSaveLoad(pParser, pRoot);
    return 0;
}

// Feeds outside text to the JSON parser, walks and prints what it accepts,
// reads it back, and reads variants from every object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "JSONHelpers.h"
#include "JSONParser.h"

namespace {

using vemo::JSONParser;

void Walk(JSONParser::Element* pElement, uint32_t depth) {
    if (pElement == nullptr || depth > 2 * JSONParser::kMaxDepth) {
        return;
    }
    const auto pValue = vemo::VemoInterfacePtr_T<JSONParser::Value>::QueryFrom(pElement);
    if (pValue) {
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
            if (pNode->GetElementByName(name) != pMember) {
                std::abort();  // every name is found again
            }
            Walk(pMember, depth + 1);
        }
        vemo::VemoScopedVariant variant;
        vemo::JSONNodeToVariant(pNode, &variant);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemo::VemoInterfacePtr_T<JSONParser> pParser;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vemo::VemoInterfacePtr_T<JSONParser::Node> pRoot;
    if (pParser->Parse(text, &pRoot) != VEMO_OK) {
        if (pRoot || pParser->GetLastErrorOffset() > size) {
            std::abort();  // no tree on failure; offsets lie in the text
        }
        return 0;
    }
    Walk(pRoot, 0);
    const std::string compact = pParser->Stringify(pRoot);
    const std::string settings = pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0);
    vemo::VemoInterfacePtr_T<JSONParser::Node> pAgain;
    if (pParser->Parse(compact, &pAgain) == VEMO_OK) {
        Walk(pAgain, 0);
    }
    pParser->Parse(settings, &pAgain);
    return 0;
}

#include "DriverJSONFile.h"

#include "FileUtils.h"
#include "PropertyStorageExJSON.h"
#include "StringUtils.h"

namespace DriverJSONFile {

namespace {

using NodePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>;
using ValuePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>;

}  // namespace

ReadResult Read(const std::wstring& path, vemo::JSONParser** ppParser, vemo::JSONParser::Node** ppRoot) {
    *ppParser = nullptr;
    *ppRoot = nullptr;
    std::string text;
    if (vemo::ReadBoundedFile(path, static_cast<size_t>(PropertyStorageExJSON::kMaxSettingsFileBytes), text) !=
        vemo::VemoFileRead::kRead) {
        return ReadResult::kCannotOpen;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    NodePtr pRoot;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->Parse(text, &pRoot) != VEMO_OK || !pRoot) {
        return ReadResult::kUnparsable;
    }
    *ppParser = pParser.Detach();
    *ppRoot = pRoot.Detach();
    return ReadResult::kParsed;
}

void PutText(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name, std::string_view text) {
    ValuePtr pValue;
    if (pParser != nullptr && pNode != nullptr && pParser->CreateValue(&pValue) == VEMO_OK) {
        pValue->SetValue(text);
        pNode->AddElement(name, pValue);
    }
}

bool IsText(vemo::JSONParser* pParser, vemo::JSONParser::Element* pElement) {
    const ValuePtr pValue = ValuePtr::QueryFrom(pElement);
    if (!pValue || pValue->IsNull()) {
        return false;
    }
    const std::string printed = pParser->Stringify(pValue);
    return !printed.empty() && printed.front() == '"';
}

}  // namespace DriverJSONFile

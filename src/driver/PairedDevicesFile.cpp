#include "PairedDevicesFile.h"

#include "DriverJSONFile.h"
#include "JSONHelpers.h"
#include "PropertyStorageExJSON.h"
#include "StringUtils.h"
#include "TraceAdapter.h"

namespace PairedDevicesFile {

namespace {

using NodePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>;
using ArrayPtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>;
using ParserPtr = vemo::VemoInterfacePtr_T<vemo::JSONParser>;

constexpr const wchar_t* kScope = L"Settings";
constexpr const char* kHeadsets = "Headsets";
constexpr const char* kId = "ID";
constexpr const char* kType = "Type";
constexpr const char* kName = "Name";

bool HasControlByte(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// A field that is missing, not text, or not storable reads as "" with a warning.
std::string ReadOptionalField(vemo::JSONParser* pParser, vemo::JSONParser::Node* pElement, const char* field,
                              const wchar_t* path, int index) {
    std::string text;
    if (!DriverJSONFile::IsText(pParser, pElement->GetElementByName(field)) ||
        !vemo::GetStringValue(pElement, field, text) || !IsStorableText(text)) {
        VEMO_TRACE_W(kScope, L"Warning parsing file %s, element %S[%d] is missing the \"%S\" field, default is used",
                     path, kHeadsets, index, field);
        return {};
    }
    return text;
}

}  // namespace

bool IsStorableText(std::string_view text) {
    return text.size() <= kMaxTextBytes && !HasControlByte(text) && vemo::JSONParser::IsWritableText(text);
}

bool IsStorableId(std::string_view id) { return !id.empty() && IsStorableText(id); }

ReadResult Read(const std::wstring& path, PairedHeadsetMap& headsets) {
    ParserPtr pParser;
    NodePtr pRoot;
    switch (DriverJSONFile::Read(path, &pParser, &pRoot)) {
        case DriverJSONFile::ReadResult::kCannotOpen:
            VEMO_TRACE_E(kScope, L"Failed to open %s", path.c_str());
            headsets.clear();
            return ReadResult::kCannotOpen;
        case DriverJSONFile::ReadResult::kUnparsable:
            VEMO_TRACE_E(kScope, L"Failed to parse file %s", path.c_str());
            return ReadResult::kUnparsable;
        case DriverJSONFile::ReadResult::kParsed:
            break;
    }
    headsets.clear();
    const ArrayPtr pArray = ArrayPtr::QueryFrom(pRoot->GetElementByName(kHeadsets));
    if (!pArray) {
        VEMO_TRACE_E(kScope, L"Failed to parse file %s, the \"%S\" array was not found", path.c_str(), kHeadsets);
        return ReadResult::kInvalid;
    }
    const size_t count = pArray->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        const NodePtr pElement = NodePtr::QueryFrom(pArray->GetElementAt(i));
        if (!pElement) {
            VEMO_TRACE_E(kScope, L"Failed to parse file %s, element %S[%d] has an invalid format", path.c_str(),
                         kHeadsets, index);
            return ReadResult::kInvalid;
        }
        std::string id;
        if (!DriverJSONFile::IsText(pParser, pElement->GetElementByName(kId)) ||
            !vemo::GetStringValue(pElement, kId, id)) {
            VEMO_TRACE_E(kScope, L"Failed to parse file %s, element %S[%d] is missing the \"%S\" field",
                         path.c_str(), kHeadsets, index, kId);
            return ReadResult::kInvalid;
        }
        // An ID that could not be written back would spoil the next save.
        if (!IsStorableId(id)) {
            VEMO_TRACE_W(kScope, L"Skipped element %S[%d] of file %s: its \"%S\" cannot be stored", kHeadsets, index,
                         path.c_str(), kId);
            continue;
        }
        PairedHeadset headset;
        headset.Type = ReadOptionalField(pParser, pElement, kType, path.c_str(), index);
        headset.Name = ReadOptionalField(pParser, pElement, kName, path.c_str(), index);
        if (!headsets.emplace(id, std::move(headset)).second) {
            VEMO_TRACE_W(kScope, L"Failed to add duplicate headset ID: %S", id.c_str());
        }
    }
    return ReadResult::kRead;
}

bool Write(const std::wstring& path, const PairedHeadsetMap& headsets) {
    ParserPtr pParser;
    NodePtr pRoot;
    ArrayPtr pArray;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateArray(&pArray) != VEMO_OK) {
        return false;
    }
    for (const auto& [id, headset] : headsets) {
        NodePtr pElement;
        if (pParser->CreateNode(&pElement) != VEMO_OK) {
            return false;
        }
        DriverJSONFile::PutText(pParser, pElement, kId, id);
        DriverJSONFile::PutText(pParser, pElement, kType, headset.Type);
        DriverJSONFile::PutText(pParser, pElement, kName, headset.Name);
        pArray->AddElement(pElement);
    }
    pRoot->AddElement(kHeadsets, pArray);
    if (!PropertyStorageExJSON::WriteJSONFile(path, pParser, pRoot)) {
        VEMO_TRACE_E(kScope, L"Failed to open %s", path.c_str());
        return false;
    }
    return true;
}

}  // namespace PairedDevicesFile

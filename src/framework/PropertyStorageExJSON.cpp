#include "PropertyStorageExJSON.h"

#include <array>
#include <string_view>

#include "FileUtils.h"
#include "JSONHelpers.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoPropertyInfo.h"
#include "VemoTaskMemory.h"

namespace PropertyStorageExJSON {

namespace {

using vemo::JSONParser;
using vemo::VemoPropertyInfo;
using vemo::VemoScopedVariant;
using NodePtr = vemo::VemoInterfacePtr_T<JSONParser::Node>;
using ValuePtr = vemo::VemoInterfacePtr_T<JSONParser::Value>;

constexpr const wchar_t* kScope = L"PropertyStorageExJSON";

// Member names of the objects that hold a tuple.
constexpr std::array<const char*, 4> kRectFields = {"left", "top", "right", "bottom"};
constexpr std::array<const char*, 2> kSizeFields = {"width", "height"};
constexpr std::array<const char*, 2> kRateFields = {"num", "den"};
constexpr std::array<const char*, 2> kPoint2Fields = {"x", "y"};
constexpr std::array<const char*, 3> kPoint3Fields = {"x", "y", "z"};
constexpr std::array<const char*, 4> kVector4Fields = {"x", "y", "z", "w"};

// Reads a tuple from an object member; only an object holding every field counts.
template <class T, size_t N>
bool ReadFields(JSONParser::Node* pSection, const std::string& name, const std::array<const char*, N>& fields,
                bool (*get)(JSONParser::Node*, std::string_view, T&), std::array<T, N>& values) {
    const NodePtr pObject = NodePtr::QueryFrom(pSection->GetElementByName(name));
    if (!pObject) {
        return false;
    }
    std::array<T, N> read{};
    for (size_t i = 0; i < N; ++i) {
        if (!get(pObject, fields[i], read[i])) {
            return false;
        }
    }
    values = read;
    return true;
}

template <class T, size_t N>
void PutFields(JSONParser* pParser, JSONParser::Node* pSection, const std::string& name,
               const std::array<const char*, N>& fields,
               void (*put)(JSONParser*, JSONParser::Node*, std::string_view, T), const std::array<T, N>& values) {
    NodePtr pObject;
    if (pParser->CreateNode(&pObject) != VEMO_OK) {
        return;
    }
    for (size_t i = 0; i < N; ++i) {
        put(pParser, pObject, fields[i], values[i]);
    }
    pSection->AddElement(name, pObject);
}

// An int64 member: the name of an enum entry in any letter case, else a number.
bool ReadInt64(JSONParser::Node* pSection, const std::string& name, const VemoPropertyInfo& info, int64_t& value) {
    std::string text;
    if (info.pEnumDescription != nullptr && vemo::GetStringValue(pSection, name, text)) {
        const std::wstring wanted = vemo::WStringToLower(vemo::ConvertUtf8ToUtf16(text));
        for (const vemo::VemoEnumDescriptionEntry* pEntry = info.pEnumDescription; pEntry->name != nullptr; ++pEntry) {
            if (vemo::WStringToLower(pEntry->name) == wanted) {
                value = pEntry->value;
                return true;
            }
        }
    }
    return vemo::GetInt64Value(pSection, name, value);
}

// The member's value in the property's type; false when it is absent, has
// the wrong shape, or the type is not stored in settings files.
bool ReadMember(JSONParser::Node* pSection, const std::string& name, const VemoPropertyInfo& info,
                VemoScopedVariant& value) {
    const auto found = [&value](const auto& read) {
        value = VemoScopedVariant(read);
        return true;
    };
    switch (info.type) {
        case vemo::VEMO_VARIANT_BOOL: {
            bool flag = false;
            return vemo::GetBoolValue(pSection, name, flag) && found(flag);
        }
        case vemo::VEMO_VARIANT_INT64: {
            int64_t number = 0;
            return ReadInt64(pSection, name, info, number) && found(number);
        }
        case vemo::VEMO_VARIANT_DOUBLE: {
            double number = 0;
            return vemo::GetDoubleValue(pSection, name, number) && found(number);
        }
        case vemo::VEMO_VARIANT_FLOAT: {
            float number = 0;
            return vemo::GetFloatValue(pSection, name, number) && found(number);
        }
        case vemo::VEMO_VARIANT_STRING:
        case vemo::VEMO_VARIANT_WSTRING: {
            std::string text;
            if (!vemo::GetStringValue(pSection, name, text)) {
                return false;
            }
            value = info.type == vemo::VEMO_VARIANT_STRING ? VemoScopedVariant(text.c_str())
                                                           : VemoScopedVariant(vemo::ConvertUtf8ToUtf16(text).c_str());
            return true;
        }
        case vemo::VEMO_VARIANT_RECT: {
            std::array<int32_t, 4> v{};
            return ReadFields(pSection, name, kRectFields, vemo::GetInt32Value, v) &&
                   found(vemo::VemoRect{v[0], v[1], v[2], v[3]});
        }
        case vemo::VEMO_VARIANT_SIZE: {
            std::array<int32_t, 2> v{};
            return ReadFields(pSection, name, kSizeFields, vemo::GetInt32Value, v) && found(vemo::VemoSize{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_POINT: {
            std::array<int32_t, 2> v{};
            return ReadFields(pSection, name, kPoint2Fields, vemo::GetInt32Value, v) &&
                   found(vemo::VemoPoint{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_RATE: {
            std::array<uint32_t, 2> v{};
            return ReadFields(pSection, name, kRateFields, vemo::GetUInt32Value, v) &&
                   found(vemo::VemoRate{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_RATIO: {
            std::array<uint32_t, 2> v{};
            return ReadFields(pSection, name, kRateFields, vemo::GetUInt32Value, v) &&
                   found(vemo::VemoRatio{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_FLOAT_SIZE: {
            std::array<float, 2> v{};
            return ReadFields(pSection, name, kSizeFields, vemo::GetFloatValue, v) &&
                   found(vemo::VemoFloatSize{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_FLOAT_POINT2D: {
            std::array<float, 2> v{};
            return ReadFields(pSection, name, kPoint2Fields, vemo::GetFloatValue, v) &&
                   found(vemo::VemoFloatPoint2D{v[0], v[1]});
        }
        case vemo::VEMO_VARIANT_FLOAT_POINT3D: {
            std::array<float, 3> v{};
            return ReadFields(pSection, name, kPoint3Fields, vemo::GetFloatValue, v) &&
                   found(vemo::VemoFloatPoint3D{v[0], v[1], v[2]});
        }
        case vemo::VEMO_VARIANT_FLOAT_VECTOR4D: {
            std::array<float, 4> v{};
            return ReadFields(pSection, name, kVector4Fields, vemo::GetFloatValue, v) &&
                   found(vemo::VemoFloatVector4D{v[0], v[1], v[2], v[3]});
        }
        default:  // color, interface, empty: not kept in settings files
            return false;
    }
}

// The narrow text of a string or wide string value (UTF-8).
std::string TextOf(const vemo::VemoVariant& value) {
    std::string text;
    char* pText = vemo::VariantToNarrowString(&value);
    if (pText != nullptr) {
        text = pText;
        vemo::CoTaskMemFree(pText);
    }
    return text;
}

// Writes the value in the property's type; what is not kept is skipped.
void PutMember(JSONParser* pParser, JSONParser::Node* pSection, const std::string& name, const VemoPropertyInfo& info,
               const vemo::VemoVariant& value, const char* section) {
    switch (info.type) {
        case vemo::VEMO_VARIANT_BOOL:
            vemo::JSONPutBool(pParser, pSection, name, vemo::VariantToBool(&value));
            break;
        case vemo::VEMO_VARIANT_INT64: {
            const int64_t number = vemo::VariantToInt64(&value);
            for (const vemo::VemoEnumDescriptionEntry* pEntry = info.pEnumDescription;
                 pEntry != nullptr && pEntry->name != nullptr; ++pEntry) {
                if (pEntry->value == number) {
                    vemo::JSONPutString(pParser, pSection, name, vemo::ConvertUtf16ToUtf8(pEntry->name));
                    return;
                }
            }
            vemo::JSONPutInt64(pParser, pSection, name, number);
            break;
        }
        case vemo::VEMO_VARIANT_DOUBLE:
            vemo::JSONPutDouble(pParser, pSection, name, vemo::VariantToDouble(&value));
            break;
        case vemo::VEMO_VARIANT_FLOAT:
            vemo::JSONPutFloat(pParser, pSection, name, vemo::VariantToFloat(&value));
            break;
        case vemo::VEMO_VARIANT_STRING:
        case vemo::VEMO_VARIANT_WSTRING: {
            const std::string text = TextOf(value);
            // A text that would not read back would spoil the whole file.
            if (!JSONParser::IsWritableText(text)) {
                VEMO_TRACE_W(kScope, L"property %s for section %S holds text that cannot be saved", info.name, section);
                break;
            }
            // An empty text is written as "" (not null) so that it reads back as empty.
            ValuePtr pText;
            if (pParser->CreateValue(&pText) == VEMO_OK) {
                pText->SetValue(text);
                pSection->AddElement(name, pText);
            }
            break;
        }
        case vemo::VEMO_VARIANT_RECT: {
            const vemo::VemoRect r = vemo::VariantToRect(&value);
            PutFields<int32_t, 4>(pParser, pSection, name, kRectFields, vemo::JSONPutInt32,
                                  {r.left, r.top, r.right, r.bottom});
            break;
        }
        case vemo::VEMO_VARIANT_SIZE: {
            const vemo::VemoSize s = vemo::VariantToSize(&value);
            PutFields<int32_t, 2>(pParser, pSection, name, kSizeFields, vemo::JSONPutInt32, {s.width, s.height});
            break;
        }
        case vemo::VEMO_VARIANT_POINT: {
            const vemo::VemoPoint p = vemo::VariantToPoint(&value);
            PutFields<int32_t, 2>(pParser, pSection, name, kPoint2Fields, vemo::JSONPutInt32, {p.x, p.y});
            break;
        }
        case vemo::VEMO_VARIANT_RATE: {
            const vemo::VemoRate r = vemo::VariantToRate(&value);
            PutFields<uint32_t, 2>(pParser, pSection, name, kRateFields, vemo::JSONPutUInt32, {r.num, r.den});
            break;
        }
        case vemo::VEMO_VARIANT_RATIO: {
            const vemo::VemoRatio r = vemo::VariantToRatio(&value);
            PutFields<uint32_t, 2>(pParser, pSection, name, kRateFields, vemo::JSONPutUInt32, {r.num, r.den});
            break;
        }
        case vemo::VEMO_VARIANT_FLOAT_SIZE: {
            const vemo::VemoFloatSize s = vemo::VariantToFloatSize(&value);
            PutFields<float, 2>(pParser, pSection, name, kSizeFields, vemo::JSONPutFloat, {s.width, s.height});
            break;
        }
        case vemo::VEMO_VARIANT_FLOAT_POINT2D: {
            const vemo::VemoFloatPoint2D p = vemo::VariantToFloatPoint2D(&value);
            PutFields<float, 2>(pParser, pSection, name, kPoint2Fields, vemo::JSONPutFloat, {p.x, p.y});
            break;
        }
        case vemo::VEMO_VARIANT_FLOAT_POINT3D: {
            const vemo::VemoFloatPoint3D p = vemo::VariantToFloatPoint3D(&value);
            PutFields<float, 3>(pParser, pSection, name, kPoint3Fields, vemo::JSONPutFloat, {p.x, p.y, p.z});
            break;
        }
        case vemo::VEMO_VARIANT_FLOAT_VECTOR4D: {
            const vemo::VemoFloatVector4D v = vemo::VariantToFloatVector4D(&value);
            PutFields<float, 4>(pParser, pSection, name, kVector4Fields, vemo::JSONPutFloat, {v.x, v.y, v.z, v.w});
            break;
        }
        default:  // color, interface, empty: not kept in settings files
            break;
    }
}

bool IsSavedType(vemo::VEMO_VARIANT_TYPE type) {
    return type != vemo::VEMO_VARIANT_EMPTY && type != vemo::VEMO_VARIANT_COLOR &&
           type != vemo::VEMO_VARIANT_INTERFACE && type < vemo::VEMO_VARIANT_TYPE_COUNT;
}

}  // namespace

bool ReadJSONFile(const std::wstring& path, vemo::JSONParser** ppParser, vemo::JSONParser::Node** ppRoot) {
    if (ppParser == nullptr || ppRoot == nullptr) {
        return false;
    }
    *ppParser = nullptr;
    *ppRoot = nullptr;
    std::string text;
    const vemo::VemoFileRead read = vemo::ReadBoundedFile(path, kMaxSettingsFileBytes, text);
    if (read == vemo::VemoFileRead::kTooLarge) {
        VEMO_TRACE_E(kScope, L"Setting file with path: %s is larger than %lld bytes", path.c_str(),
                     static_cast<long long>(kMaxSettingsFileBytes));
        return false;
    }
    if (read != vemo::VemoFileRead::kRead) {
        VEMO_TRACE_E(kScope, L"Failed to open setting file with path: %s", path.c_str());
        return false;
    }
    vemo::VemoInterfacePtr_T<JSONParser> pParser;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK) {
        return false;
    }
    NodePtr pRoot;
    const VEMO_RESULT result = pParser->Parse(text, &pRoot);
    if (result != VEMO_OK) {
        // An unreadable file has no sections; every storage keeps its values.
        VEMO_TRACE_E(kScope, L"Failed to parse setting file with path: %s (error %d at offset %llu)", path.c_str(),
                     result, static_cast<unsigned long long>(pParser->GetLastErrorOffset()));
        pParser->CreateNode(&pRoot);
    }
    *ppParser = pParser.Detach();
    *ppRoot = pRoot.Detach();
    return true;
}

void LoadSection(vemo::VemoPropertyStorageEx* pStorage, vemo::JSONParser::Node* pRoot, const char* section) {
    if (pStorage == nullptr || section == nullptr) {
        return;
    }
    const NodePtr pSection = NodePtr::QueryFrom(pRoot != nullptr ? pRoot->GetElementByName(section) : nullptr);
    if (!pSection) {
        VEMO_TRACE_W(kScope, L"Parsing settings.json: missing \"%S\" section", section);
        return;
    }
    const size_t count = pStorage->GetPropertiesInfoCount();
    for (size_t i = 0; i < count; ++i) {
        const VemoPropertyInfo* pInfo = nullptr;
        if (pStorage->GetPropertyInfo(i, &pInfo) != VEMO_OK || pInfo == nullptr || pInfo->name == nullptr) {
            continue;
        }
        VemoScopedVariant value;
        if (!ReadMember(pSection, vemo::ConvertUtf16ToUtf8(pInfo->name), *pInfo, value)) {
            continue;
        }
        const VEMO_RESULT result = pStorage->SetProperty(pInfo->name, value);
        if (result != VEMO_OK) {
            VEMO_TRACE_W(kScope, L"failed to set property %s for section %S err=%d", pInfo->name, section, result);
        }
    }
}

void SaveSection(vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot, vemo::VemoPropertyStorageEx* pStorage,
                 const char* section) {
    if (pStorage == nullptr || pParser == nullptr || pRoot == nullptr || section == nullptr) {
        return;
    }
    NodePtr pSection;
    if (pParser->CreateNode(&pSection) != VEMO_OK) {
        return;
    }
    pRoot->AddElement(section, pSection);
    const size_t count = pStorage->GetPropertiesInfoCount();
    for (size_t i = 0; i < count; ++i) {
        const VemoPropertyInfo* pInfo = nullptr;
        if (pStorage->GetPropertyInfo(i, &pInfo) != VEMO_OK || pInfo == nullptr || pInfo->name == nullptr ||
            (pInfo->accessType & kAccessNotSaved) != 0 || !IsSavedType(pInfo->type)) {
            continue;
        }
        VemoScopedVariant value;
        const VEMO_RESULT result = pStorage->GetProperty(pInfo->name, &value);
        if (result != VEMO_OK) {
            VEMO_TRACE_W(kScope, L"failed to get property %s for section %S err=%d", pInfo->name, section, result);
            value = VemoScopedVariant();  // written as the zero of its type
        }
        PutMember(pParser, pSection, vemo::ConvertUtf16ToUtf8(pInfo->name), *pInfo, value, section);
    }
}

bool WriteJSONFile(const std::wstring& path, vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot) {
    if (pParser == nullptr || pRoot == nullptr) {
        return false;
    }
    const std::string text = pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0);
    // A file the next read refuses would lose every section at the next start.
    if (text.size() > static_cast<size_t>(kMaxSettingsFileBytes)) {
        VEMO_TRACE_E(kScope, L"Setting file with path: %s not written: its text is larger than %lld bytes",
                     path.c_str(), static_cast<long long>(kMaxSettingsFileBytes));
        return false;
    }
    return vemo::ReplaceFileAtomically(path, text);
}

}  // namespace PropertyStorageExJSON

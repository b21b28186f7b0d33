#include "MessageFields.h"

#include <cmath>

#include "JSONHelpers.h"

namespace tarn {

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> ValuePtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Array> ArrayPtr;

// The member under name when it is a value other than null.
ValuePtr FindPlainValue(vemo::JSONParser::Node* pNode, std::string_view name) {
    if (pNode == nullptr) {
        return {};
    }
    ValuePtr value = ValuePtr::QueryFrom(pNode->GetElementByName(name));
    if (value && value->IsNull()) {
        value.Reset();
    }
    return value;
}

ArrayPtr FindArray(vemo::JSONParser::Node* pNode, std::string_view name) {
    if (pNode == nullptr) {
        return {};
    }
    return ArrayPtr::QueryFrom(pNode->GetElementByName(name));
}

template <class T, class Read>
bool ReadArray(vemo::JSONParser::Node* pNode, std::string_view name, T* values, size_t count, Read read) {
    const ArrayPtr array = FindArray(pNode, name);
    if (!array) {
        return false;
    }
    const size_t present = array->GetElementCount();
    for (size_t i = 0; i < count && i < present; ++i) {
        read(ValuePtr::QueryFrom(array->GetElementAt(i)).GetPtr(), values[i]);
    }
    return true;
}

}  // namespace

bool ReadInt32(vemo::JSONParser::Node* pNode, std::string_view name, int32_t& value) {
    return FindPlainValue(pNode, name) && vemo::GetInt32Value(pNode, name, value);
}

bool ReadUInt32(vemo::JSONParser::Node* pNode, std::string_view name, uint32_t& value) {
    return FindPlainValue(pNode, name) && vemo::GetUInt32Value(pNode, name, value);
}

bool ReadInt64(vemo::JSONParser::Node* pNode, std::string_view name, int64_t& value) {
    return FindPlainValue(pNode, name) && vemo::GetInt64Value(pNode, name, value);
}

bool ReadUInt64(vemo::JSONParser::Node* pNode, std::string_view name, uint64_t& value) {
    return FindPlainValue(pNode, name) && vemo::GetUInt64Value(pNode, name, value);
}

bool ReadFloat(vemo::JSONParser::Node* pNode, std::string_view name, float& value) {
    float read = 0;
    if (!FindPlainValue(pNode, name) || !vemo::GetFloatValue(pNode, name, read) || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

bool ReadBool(vemo::JSONParser::Node* pNode, std::string_view name, bool& value) {
    return FindPlainValue(pNode, name) && vemo::GetBoolValue(pNode, name, value);
}

bool ReadString(vemo::JSONParser::Node* pNode, std::string_view name, std::string& value) {
    return FindPlainValue(pNode, name) && vemo::GetStringValue(pNode, name, value);
}

bool ReadInt32Array(vemo::JSONParser::Node* pNode, std::string_view name, int32_t* values, size_t count) {
    return ReadArray(pNode, name, values, count, [](vemo::JSONParser::Value* pValue, int32_t& out) {
        out = pValue != nullptr ? pValue->GetValueAsInt32() : 0;
    });
}

bool ReadFloatArray(vemo::JSONParser::Node* pNode, std::string_view name, float* values, size_t count) {
    return ReadArray(pNode, name, values, count, [](vemo::JSONParser::Value* pValue, float& out) {
        const float read = pValue != nullptr ? pValue->GetValueAsFloat() : 0.0f;
        if (std::isfinite(read)) {
            out = read;
        }
    });
}

std::vector<std::string> ReadStringArray(vemo::JSONParser::Node* pNode, std::string_view name) {
    std::vector<std::string> texts;
    const ArrayPtr array = FindArray(pNode, name);
    if (!array) {
        return texts;
    }
    const size_t count = array->GetElementCount();
    for (size_t i = 0; i < count; ++i) {
        const ValuePtr value = ValuePtr::QueryFrom(array->GetElementAt(i));
        if (!value) {
            break;
        }
        texts.push_back(value->IsNull() ? std::string() : value->GetValue());
    }
    return texts;
}

void WriteText(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
               std::string_view text) {
    vemo::JSONPutString(pParser, pNode, name, vemo::JSONParser::IsWritableText(text) ? text : std::string_view());
}

void WriteTextArray(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
                    const std::vector<std::string>& texts) {
    ArrayPtr array;
    if (pParser->CreateArray(&array) != VEMO_OK) {
        return;
    }
    for (const std::string& text : texts) {
        ValuePtr value;
        vemo::JSONCreateStringValue(pParser, &value,
                                    vemo::JSONParser::IsWritableText(text) ? std::string_view(text) : std::string_view());
        array->AddElement(value);
    }
    pNode->AddElement(name, array);
}

void WriteInt32Array(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
                     const int32_t* values, size_t count) {
    ArrayPtr array;
    vemo::JSONCreateInt32Array(pParser, &array, values, count);
    pNode->AddElement(name, array);
}

}  // namespace tarn

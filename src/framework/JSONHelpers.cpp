/*
 * Translates between the driver's typed values and JSON elements, in both directions. Writers wrap
 * a number, text, tuple, object or variant in an element made by the parser and add it to a node
 * under a name; readers query an element for the value, array or node interface they need and copy
 * out what it holds. A variant travels as a node of two members, its type name and its payload,
 * and reading it fixes the type first, because the type selects how the payload is parsed. No
 * state is kept between calls.
 */
#include "JSONHelpers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "VemoTaskMemory.h"

namespace vemo {

namespace {

using NodePtr = VemoInterfacePtr_T<JSONParser::Node>;
using ValuePtr = VemoInterfacePtr_T<JSONParser::Value>;
using ArrayPtr = VemoInterfacePtr_T<JSONParser::Array>;
using ElementPtr = VemoInterfacePtr_T<JSONParser::Element>;
using SerializablePtr = VemoInterfacePtr_T<VemoInterfaceJSONSerializable>;

// Indexed by the variant type code.
constexpr const char* kVariantTypeNames[VEMO_VARIANT_TYPE_COUNT] = {
    "empty", "bool",   "int64",   "double",    "rect",  "size",  "point",    "rate",     "ratio",
    "color", "string", "wstring", "interface", "float", "fsize", "fpoint2D", "fpoint3D", "fvect4",
};

// A variant node carries both members: a rate of 30/1 becomes {"Type": "rate", "Val": [30, 1]}.
// JSONVariantToNode writes these names and JSONNodeToVariant looks them up, so changing one makes
// JSON already written unreadable.
constexpr std::string_view kTypeMember = "Type";
constexpr std::string_view kValueMember = "Val";

// The two queries double as type checks. Readers test the returned pointer, and an empty one means
// that the element is absent or of another kind.
ValuePtr AsValue(JSONParser::Element* pElement) { return ValuePtr::QueryFrom(pElement); }
ArrayPtr AsArray(JSONParser::Element* pElement) { return ArrayPtr::QueryFrom(pElement); }

// Accepts a null node, so the readers by name can pass their node on without a check and see a
// missing node as a missing member.
JSONParser::Element* Member(JSONParser::Node* pNode, std::string_view name) {
    return pNode != nullptr ? pNode->GetElementByName(name) : nullptr;
}

// Creates a value, lets fill set it and stores it under name.
template <class Fill>
void PutValue(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, Fill fill) {
    // Writers return nothing, so a missing parser or node makes the call do nothing.
    if (pParser == nullptr || pNode == nullptr) {
        return;
    }
    ValuePtr pValue;
    // A value that could not be created leaves the member out of the node altogether; it is not
    // written as null.
    if (pParser->CreateValue(&pValue) == VEMO_OK) {
        fill(pValue.GetPtr());
        pNode->AddElement(name, pValue);
    }
}

// Builds the array in a local pointer and hands it over only when every entry was created. On any
// failure the caller's pointer keeps what it held, so callers that go on to use it must set it to
// null beforehand, as CreateTupleArray does.
template <class T, class Set>
VEMO_RESULT CreateArray(JSONParser* pParser, JSONParser::Array** ppArray, const T* values, size_t count, Set set) {
    // Null values are accepted together with a count of 0, which gives an empty array; null with
    // any other count is refused.
    if (pParser == nullptr || ppArray == nullptr || (values == nullptr && count != 0)) {
        return VEMO_INVALID_ARG;
    }
    ArrayPtr pArray;
    VEMO_RESULT result = pParser->CreateArray(&pArray);
    // The result is part of the loop condition: the first value that can't be created ends the
    // filling, and its error code is what the caller gets.
    for (size_t i = 0; result == VEMO_OK && i < count; ++i) {
        ValuePtr pValue;
        result = pParser->CreateValue(&pValue);
        if (result == VEMO_OK) {
            set(pValue.GetPtr(), values[i]);
            pArray->AddElement(pValue);
        }
    }
    // Detach passes the local pointer's reference to the caller, who must release it; without it
    // the array would be released on return.
    if (result == VEMO_OK) {
        *ppArray = pArray.Detach();
    }
    return result;
}

// Builds a tuple's array with one of the array builders.
template <class T>
VEMO_RESULT CreateTupleArray(JSONParser* pParser, JSONParser::Element** ppElement, std::initializer_list<T> values,
                             VEMO_RESULT (*create)(JSONParser*, JSONParser::Array**, const T*, size_t)) {
    // Starts as null because the builder writes it only on success. A failed build therefore
    // stores null in the caller's element, not an uninitialised pointer.
    JSONParser::Array* pArray = nullptr;
    const VEMO_RESULT result = create(pParser, &pArray, values.begin(), values.size());
    *ppElement = pArray;
    return result;
}

// Reads the first entries of an array into fields; missing ones become 0.
template <class T, class Read, size_t N>
bool ReadTuple(JSONParser::Element* pElement, T* const (&fields)[N], Read read) {
    const ArrayPtr pArray = AsArray(pElement);
    if (!pArray) {
        return false;
    }
    // Entries beyond the tuple's fields are ignored and missing ones stay 0. For a size, [5] reads
    // as width 5 and height 0, while [1, 2, 3] reads as 1 and 2.
    const size_t count = std::min(pArray->GetElementCount(), N);
    for (size_t i = 0; i < N; ++i) {
        *fields[i] = T{};
        if (i < count) {
            // An entry that is itself an array or a node is not a value, so its field keeps the 0
            // set above and the remaining entries are still read.
            const ValuePtr pValue = AsValue(pArray->GetElementAt(i));
            if (pValue) {
                *fields[i] = read(pValue.GetPtr());
            }
        }
    }
    // True says only that the element was an array: an empty array also returns true, with every
    // field 0.
    return true;
}

// These three conversions are shared by the tuple readers and the readers by name, so a number is
// converted the same way in both places.
constexpr auto kReadInt32 = [](JSONParser::Value* pValue) { return pValue->GetValueAsInt32(); };
constexpr auto kReadUInt32 = [](JSONParser::Value* pValue) { return pValue->GetValueAsUInt32(); };
constexpr auto kReadFloat = [](JSONParser::Value* pValue) { return pValue->GetValueAsFloat(); };

// Reads a member that is a value; false (value untouched) otherwise.
template <class T, class Read>
bool ReadMember(JSONParser::Node* pNode, std::string_view name, T& value, Read read) {
    // IsNull is not asked here: a value set to null goes through the conversion like any other.
    // GetStringValue differs and rejects it.
    const ValuePtr pValue = AsValue(Member(pNode, name));
    if (!pValue) {
        return false;
    }
    value = read(pValue.GetPtr());
    return true;
}

// Reads an element that may be no value (then 0); false for none.
template <class T, class Read>
bool ReadElement(JSONParser::Element* pElement, T& value, Read read) {
    if (pElement == nullptr) {
        return false;
    }
    // An array or a node also counts as present here and gives 0 with true, whereas ReadMember
    // returns false for them and leaves the output alone.
    const ValuePtr pValue = AsValue(pElement);
    value = pValue ? read(pValue.GetPtr()) : T{};
    return true;
}

// Creates a value and lets fill set it.
template <class Fill>
VEMO_RESULT CreateFilledValue(JSONParser* pParser, JSONParser::Value** ppValue, Fill fill) {
    if (pParser == nullptr || ppValue == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The new value goes straight into the caller's pointer, and fill runs only after a successful
    // creation, so it can use the pointer unchecked.
    const VEMO_RESULT result = pParser->CreateValue(ppValue);
    if (result == VEMO_OK) {
        fill(*ppValue);
    }
    return result;
}

// The text of a string or wstring variant as UTF-8; empty for no text.
std::string VariantText(const VemoVariant& variant) {
    // A narrow string is copied directly. The null check is needed because constructing a
    // std::string from a null pointer is undefined.
    if (variant.type == VEMO_VARIANT_STRING) {
        return variant.stringValue != nullptr ? std::string(variant.stringValue) : std::string();
    }
    std::string text;
    // The conversion returns a buffer that belongs to this function: it is copied into text and
    // then freed with CoTaskMemFree. A null result leaves the text empty.
    char* pText = VariantToNarrowString(&variant);
    if (pText != nullptr) {
        text = pText;
        CoTaskMemFree(pText);
    }
    return text;
}

// Makes the variant a string or wstring holding the element's text; false
// (with an empty text) when the element is absent, null or not a value.
bool ReadTextVariant(JSONParser::Element* pElement, VemoVariant* pVariant, VEMO_VARIANT_TYPE type) {
    const ValuePtr pValue = AsValue(pElement);
    const bool found = pValue && !pValue->IsNull();
    // The text is copied out before the variant is touched. A missing or null element goes on with
    // an empty string, so the variant is reset even when the result will be false.
    const std::string text = found ? pValue->GetValue() : std::string();
    VariantClear(pVariant);
    if (VariantAssignString(pVariant, text.c_str()) != VEMO_OK) {
        return false;
    }
    // The text is always assigned in its narrow form first; a wstring variant is then converted in
    // place.
    if (type == VEMO_VARIANT_WSTRING && VariantChangeType(pVariant, nullptr, VEMO_VARIANT_WSTRING) != VEMO_OK) {
        return false;
    }
    return found;
}

// Passes the element to the object the variant already holds.
bool ReadInterfaceVariant(JSONParser::Element* pElement, VemoVariant* pVariant) {
    // JSON holds only the object's content and not which class to create, so an object must
    // already be there to receive it. Without one the variant is cleared, which also drops its
    // interface type.
    if (pVariant->type != VEMO_VARIANT_INTERFACE || pVariant->pInterface == nullptr) {
        VariantClear(pVariant);
        return false;
    }
    return JSONElementToObject(pElement, pVariant->pInterface);
}

}  // namespace

// ---- Writers

void JSONPutDouble(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, double value) {
    // The scalar writers differ only in the setter they pass to PutValue. The lambda runs before
    // PutValue returns, and it holds its own copy of the number.
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsDouble(value); });
}

void JSONPutFloat(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, float value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsFloat(value); });
}

void JSONPutBool(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, bool value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsBool(value); });
}

void JSONPutInt64(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, int64_t value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsInt64(value); });
}

void JSONPutUInt64(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, uint64_t value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsUInt64(value); });
}

void JSONPutInt32(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, int32_t value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsInt32(value); });
}

void JSONPutUInt32(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, uint32_t value) {
    PutValue(pParser, pNode, name, [value](JSONParser::Value* pValue) { pValue->SetValueAsUInt32(value); });
}

// Goes through JSONCreateStringValue and not PutValue so that empty text becomes null here as it
// does elsewhere.
void JSONPutString(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, std::string_view text) {
    ValuePtr pValue;
    // The node is tested first, so nothing is created when there is nowhere to store it. A null
    // parser needs no test of its own, since the builder refuses it with an error.
    if (pNode != nullptr && JSONCreateStringValue(pParser, &pValue, text) == VEMO_OK) {
        pNode->AddElement(name, pValue);
    }
}

void JSONPutFloatArray(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, const float* values,
                       size_t count) {
    ArrayPtr pArray;
    // As with the scalar writers, a failed build leaves the member out. A count of 0 still writes
    // an empty array.
    if (pNode != nullptr && JSONCreateFloatArray(pParser, &pArray, values, count) == VEMO_OK) {
        pNode->AddElement(name, pArray);
    }
}

void JSONPutEncoderSize(JSONParser* pParser, JSONParser::Node* pNode, int32_t width, int32_t height) {
    // The order is fixed as width, then height: 1920 by 1080 is written as "EncoderSize": [1920,
    // 1080].
    const int32_t values[] = {width, height};
    ArrayPtr pArray;
    if (pNode != nullptr && JSONCreateInt32Array(pParser, &pArray, values, 2) == VEMO_OK) {
        pNode->AddElement("EncoderSize", pArray);
    }
}

void JSONPutViewport(JSONParser* pParser, JSONParser::Node* pNode, int32_t first, int32_t second, int32_t third,
                     int32_t fourth) {
    // The four numbers are written in the order they were passed, without any check or reordering.
    const int32_t values[] = {first, second, third, fourth};
    ArrayPtr pArray;
    if (pNode != nullptr && JSONCreateInt32Array(pParser, &pArray, values, 4) == VEMO_OK) {
        pNode->AddElement("Viewport", pArray);
    }
}

void JSONPutCodecs(JSONParser* pParser, JSONParser::Node* pNode, VemoInterface* pObject) {
    NodePtr pCodecs;
    // An object that can't be serialized still produces a node, so "Codecs" is then present but
    // empty.
    if (pNode != nullptr && JSONCreateNodeFromObject(pParser, &pCodecs, pObject) == VEMO_OK) {
        pNode->AddElement("Codecs", pCodecs);
    }
}

void JSONPutVariant(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, const VemoVariant* pVariant) {
    NodePtr pVariantNode;
    // A null variant is refused by JSONVariantToNode and writes no member, while an empty variant
    // does write one, with the type "empty" and no payload.
    if (pNode != nullptr && JSONVariantToNode(pParser, &pVariantNode, pVariant) == VEMO_OK) {
        pNode->AddElement(name, pVariantNode);
    }
}

// ---- Element builders

VEMO_RESULT JSONCreateInt32Array(JSONParser* pParser, JSONParser::Array** ppArray, const int32_t* values,
                                 size_t count) {
    // The three typed array builders share CreateArray, including its rule that the output is
    // written only on success. Their matching signatures also let CreateTupleArray take any of
    // them as a function pointer.
    return CreateArray(pParser, ppArray, values, count,
                       [](JSONParser::Value* pValue, int32_t value) { pValue->SetValueAsInt32(value); });
}

VEMO_RESULT JSONCreateUInt32Array(JSONParser* pParser, JSONParser::Array** ppArray, const uint32_t* values,
                                  size_t count) {
    return CreateArray(pParser, ppArray, values, count,
                       [](JSONParser::Value* pValue, uint32_t value) { pValue->SetValueAsUInt32(value); });
}

VEMO_RESULT JSONCreateFloatArray(JSONParser* pParser, JSONParser::Array** ppArray, const float* values, size_t count) {
    return CreateArray(pParser, ppArray, values, count,
                       [](JSONParser::Value* pValue, float value) { pValue->SetValueAsFloat(value); });
}

VEMO_RESULT JSONCreateBoolValue(JSONParser* pParser, JSONParser::Value** ppValue, bool value) {
    return CreateFilledValue(pParser, ppValue, [value](JSONParser::Value* pValue) { pValue->SetValueAsBool(value); });
}

VEMO_RESULT JSONCreateFloatValue(JSONParser* pParser, JSONParser::Value** ppValue, float value) {
    return CreateFilledValue(pParser, ppValue, [value](JSONParser::Value* pValue) { pValue->SetValueAsFloat(value); });
}

VEMO_RESULT JSONCreateStringValue(JSONParser* pParser, JSONParser::Value** ppValue, std::string_view text) {
    return CreateFilledValue(pParser, ppValue, [text](JSONParser::Value* pValue) {
        // Empty text is stored as null, so it does not come back as an empty string:
        // GetStringValue returns false for it and leaves the caller's string as it was.
        if (text.empty()) {
            pValue->SetToNull();
        } else {
            pValue->SetValue(text);
        }
    });
}

VEMO_RESULT JSONCreateNodeFromObject(JSONParser* pParser, JSONParser::Node** ppNode, VemoInterface* pObject) {
    if (pParser == nullptr || ppNode == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The result reports only whether the node was created. An object without the serializable
    // interface still gives success and an empty node.
    const VEMO_RESULT result = pParser->CreateNode(ppNode);
    if (result == VEMO_OK) {
        const SerializablePtr pSerializable = SerializablePtr::QueryFrom(pObject);
        if (pSerializable) {
            pSerializable->ToJson(pParser, *ppNode);  // a partly filled object is written as it is
        }
    }
    return result;
}

VEMO_RESULT JSONVariantToNode(JSONParser* pParser, JSONParser::Node** ppNode, const VemoVariant* pVariant) {
    if (pParser == nullptr || ppNode == nullptr || pVariant == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The node is held locally until both members are in place; an early return releases it and
    // leaves the caller's pointer untouched.
    NodePtr pNode;
    VEMO_RESULT result = pParser->CreateNode(&pNode);
    if (result != VEMO_OK) {
        return result;
    }
    // The type indexes the name table, so a code at or past the table's end is replaced by empty
    // first. Such a variant is written with the type "empty", and its payload falls to the default
    // case of JSONVariantToElement.
    const VEMO_VARIANT_TYPE type = pVariant->type < VEMO_VARIANT_TYPE_COUNT ? pVariant->type : VEMO_VARIANT_EMPTY;
    JSONPutString(pParser, pNode, kTypeMember, kVariantTypeNames[type]);
    ElementPtr pElement;
    // Success does not imply an element: an empty variant returns VEMO_OK and leaves pElement
    // null.
    result = JSONVariantToElement(pParser, &pElement, pVariant);
    if (result != VEMO_OK) {
        return result;
    }
    pNode->AddElement(kValueMember, pElement);  // no element prints null
    *ppNode = pNode.Detach();
    return VEMO_OK;
}

// Writes only the payload, without the type name, so whoever reads it back must know the type
// already. The output is set to null before the type is looked at, so empty types and failed
// builds leave null there.
VEMO_RESULT JSONVariantToElement(JSONParser* pParser, JSONParser::Element** ppElement, const VemoVariant* pVariant) {
    if (pParser == nullptr || ppElement == nullptr || pVariant == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppElement = nullptr;
    const VemoVariant& v = *pVariant;
    // Shared by the scalar cases. The element is published only when it was created, and its
    // reference goes to the caller along with the pointer.
    const auto createValue = [&](auto fill) {
        JSONParser::Value* pValue = nullptr;
        const VEMO_RESULT result = pParser->CreateValue(&pValue);
        if (result == VEMO_OK) {
            fill(pValue);
            *ppElement = pValue;
        }
        return result;
    };
    switch (v.type) {
        case VEMO_VARIANT_BOOL:
            return createValue([&](JSONParser::Value* pValue) { pValue->SetValueAsBool(v.boolValue); });
        case VEMO_VARIANT_INT64:
            return createValue([&](JSONParser::Value* pValue) { pValue->SetValueAsInt64(v.int64Value); });
        case VEMO_VARIANT_DOUBLE:
            return createValue([&](JSONParser::Value* pValue) { pValue->SetValueAsDouble(v.doubleValue); });
        case VEMO_VARIANT_FLOAT:
            return createValue([&](JSONParser::Value* pValue) { pValue->SetValueAsFloat(v.floatValue); });
        case VEMO_VARIANT_STRING:
        case VEMO_VARIANT_WSTRING: {
            JSONParser::Value* pValue = nullptr;
            // The builder takes a view of the temporary string returned by VariantText. That
            // string lives until the end of this statement, and the builder sets the value before
            // it returns, so the view stays valid long enough.
            const VEMO_RESULT result = JSONCreateStringValue(pParser, &pValue, VariantText(v));
            *ppElement = pValue;
            return result;
        }
        case VEMO_VARIANT_INTERFACE: {
            JSONParser::Node* pNode = nullptr;
            // A null or unserializable object gives an empty node, so "Val" is then an empty
            // object and not null.
            const VEMO_RESULT result = JSONCreateNodeFromObject(pParser, &pNode, v.pInterface);
            *ppElement = pNode;
            return result;
        }
        case VEMO_VARIANT_RECT:
            // The tuple cases fix the order of the entries. The JSONElementTo readers take the
            // fields by position, so both sides must change together.
            return CreateTupleArray<int32_t>(pParser, ppElement,
                                             {v.rectValue.left, v.rectValue.top, v.rectValue.right, v.rectValue.bottom},
                                             JSONCreateInt32Array);
        case VEMO_VARIANT_SIZE:
            return CreateTupleArray<int32_t>(pParser, ppElement, {v.sizeValue.width, v.sizeValue.height},
                                             JSONCreateInt32Array);
        case VEMO_VARIANT_POINT:
            return CreateTupleArray<int32_t>(pParser, ppElement, {v.pointValue.x, v.pointValue.y},
                                             JSONCreateInt32Array);
        case VEMO_VARIANT_RATE:
            return CreateTupleArray<uint32_t>(pParser, ppElement, {v.rateValue.num, v.rateValue.den},
                                              JSONCreateUInt32Array);
        case VEMO_VARIANT_RATIO:
            return CreateTupleArray<uint32_t>(pParser, ppElement, {v.ratioValue.num, v.ratioValue.den},
                                              JSONCreateUInt32Array);
        // Alpha comes first, and the byte fields are widened to 32 bits for the array builder: a
        // 255, r 16, g 32, b 48 is written as [255, 16, 32, 48].
        case VEMO_VARIANT_COLOR:
            return CreateTupleArray<uint32_t>(pParser, ppElement,
                                              {v.colorValue.a, v.colorValue.r, v.colorValue.g, v.colorValue.b},
                                              JSONCreateUInt32Array);
        case VEMO_VARIANT_FLOAT_SIZE:
            return CreateTupleArray<float>(pParser, ppElement, {v.floatSizeValue.width, v.floatSizeValue.height},
                                           JSONCreateFloatArray);
        case VEMO_VARIANT_FLOAT_POINT2D:
            return CreateTupleArray<float>(pParser, ppElement, {v.floatPoint2DValue.x, v.floatPoint2DValue.y},
                                           JSONCreateFloatArray);
        case VEMO_VARIANT_FLOAT_POINT3D:
            return CreateTupleArray<float>(pParser, ppElement,
                                           {v.floatPoint3DValue.x, v.floatPoint3DValue.y, v.floatPoint3DValue.z},
                                           JSONCreateFloatArray);
        case VEMO_VARIANT_FLOAT_VECTOR4D:
            return CreateTupleArray<float>(
                pParser, ppElement,
                {v.floatVector4DValue.x, v.floatVector4DValue.y, v.floatVector4DValue.z, v.floatVector4DValue.w},
                JSONCreateFloatArray);
        default:  // empty and unknown types have no value
            return VEMO_OK;
    }
}

// ---- Readers by name

bool GetInt32Value(JSONParser::Node* pNode, std::string_view name, int32_t& value) {
    // The scalar readers by name leave the output untouched when they return false, so a caller
    // can set a default beforehand and ignore the result.
    return ReadMember(pNode, name, value, kReadInt32);
}

bool GetUInt32Value(JSONParser::Node* pNode, std::string_view name, uint32_t& value) {
    return ReadMember(pNode, name, value, kReadUInt32);
}

bool GetInt64Value(JSONParser::Node* pNode, std::string_view name, int64_t& value) {
    return ReadMember(pNode, name, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsInt64(); });
}

bool GetUInt64Value(JSONParser::Node* pNode, std::string_view name, uint64_t& value) {
    return ReadMember(pNode, name, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsUInt64(); });
}

bool GetDoubleValue(JSONParser::Node* pNode, std::string_view name, double& value) {
    return ReadMember(pNode, name, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsDouble(); });
}

bool GetFloatValue(JSONParser::Node* pNode, std::string_view name, float& value) {
    return ReadMember(pNode, name, value, kReadFloat);
}

bool GetBoolValue(JSONParser::Node* pNode, std::string_view name, bool& value) {
    return ReadMember(pNode, name, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsBool(); });
}

bool GetStringValue(JSONParser::Node* pNode, std::string_view name, std::string& value) {
    const ValuePtr pValue = AsValue(Member(pNode, name));
    // A null member counts as absent, which is how text that was empty when written looks here.
    if (!pValue || pValue->IsNull()) {
        return false;
    }
    value = pValue->GetValue();
    return true;
}

bool GetFloatArrayValue(JSONParser::Node* pNode, std::string_view name, float* values, size_t& count) {
    const ArrayPtr pArray = AsArray(Member(pNode, name));
    // A null buffer is accepted only with a count of 0, mirroring the rule for writing arrays. On
    // false the count is not changed either.
    if (!pArray || (values == nullptr && count != 0)) {
        return false;
    }
    // On entry count is the room in values, on return the number of entries stored. With room for
    // 4 and the array [1, 2] it becomes 2 and the last two slots are not written; with room for 2
    // and five entries, only the first two are read.
    count = std::min(count, pArray->GetElementCount());
    for (size_t i = 0; i < count; ++i) {
        const ValuePtr pValue = AsValue(pArray->GetElementAt(i));
        // An entry that is no value is stored as 0 and not skipped, so later entries keep their
        // positions.
        values[i] = pValue ? pValue->GetValueAsFloat() : 0.0f;
    }
    return true;
}

bool GetVariantValue(JSONParser::Node* pNode, std::string_view name, VemoVariant* pVariant) {
    // The member must be a node; a bare value or array under this name returns false with the
    // variant unchanged.
    const NodePtr pVariantNode = NodePtr::QueryFrom(Member(pNode, name));
    return pVariantNode && JSONNodeToVariant(pVariantNode, pVariant);
}

// Sets the variant's type from the type name, then lets JSONElementToVariant read the payload for
// that type. A missing or unknown type name returns false before the variant is touched; after
// that point a failure may leave it with the new type and a zero or empty payload.
bool JSONNodeToVariant(JSONParser::Node* pNode, VemoVariant* pVariant) {
    if (pNode == nullptr || pVariant == nullptr) {
        return false;
    }
    std::string typeName;
    if (!GetStringValue(pNode, kTypeMember, typeName)) {
        return false;
    }
    // The position in the name table is the type code, so "rate", at index 7, becomes type 7. The
    // names are compared as whole strings, and upper and lower case differ.
    const auto match = std::find(std::begin(kVariantTypeNames), std::end(kVariantTypeNames), typeName);
    if (match == std::end(kVariantTypeNames)) {
        return false;
    }
    const auto type = static_cast<VEMO_VARIANT_TYPE>(match - std::begin(kVariantTypeNames));
    if (type == VEMO_VARIANT_INTERFACE) {
        // Only an object the variant already holds can read the value.
        if (pVariant->type != VEMO_VARIANT_INTERFACE || pVariant->pInterface == nullptr) {
            VariantClear(pVariant);
            return false;
        }
    } else {
        // The clear must come before the overwrite, which would otherwise discard the old
        // payload's pointer while the variant still owned it.
        VariantClear(pVariant);
        *pVariant = VemoVariant{};  // no stale payload under the new type
        pVariant->type = type;
    }
    // A missing payload member arrives as a null element and makes the read fail. A node typed
    // "empty" also ends in false, with the variant left empty.
    return JSONElementToVariant(pNode->GetElementByName(kValueMember), pVariant);
}

// The variant's type is an input here: it must be set before the call, and it decides how the
// element is parsed. The JSON itself is not used to guess a type.
bool JSONElementToVariant(JSONParser::Element* pElement, VemoVariant* pVariant) {
    if (pVariant == nullptr) {
        return false;
    }
    VemoVariant& v = *pVariant;
    switch (v.type) {
        case VEMO_VARIANT_BOOL:
            return JSONValueToBool(pElement, v.boolValue);
        case VEMO_VARIANT_INT64:
            return JSONValueToInt64(pElement, v.int64Value);
        case VEMO_VARIANT_DOUBLE:
            return ReadElement(pElement, v.doubleValue,
                               [](JSONParser::Value* pValue) { return pValue->GetValueAsDouble(); });
        case VEMO_VARIANT_FLOAT:
            return JSONValueToFloat(pElement, v.floatValue);
        case VEMO_VARIANT_STRING:
        case VEMO_VARIANT_WSTRING:
            // The type is passed by value because ReadTextVariant clears the variant, and with it
            // the type, before deciding whether to widen the text.
            return ReadTextVariant(pElement, pVariant, v.type);
        case VEMO_VARIANT_INTERFACE:
            return ReadInterfaceVariant(pElement, pVariant);
        case VEMO_VARIANT_RECT:
            return JSONElementToRect(pElement, v.rectValue);
        case VEMO_VARIANT_SIZE:
            return JSONElementToSize(pElement, v.sizeValue);
        case VEMO_VARIANT_POINT:
            return JSONElementToPoint(pElement, v.pointValue);
        case VEMO_VARIANT_RATE:
            return JSONElementToRate(pElement, v.rateValue);
        case VEMO_VARIANT_RATIO:
            return JSONElementToRate(pElement, v.ratioValue);
        case VEMO_VARIANT_COLOR:
            return JSONElementToColor(pElement, v.colorValue);
        case VEMO_VARIANT_FLOAT_SIZE:
            return JSONElementToFloat2(pElement, v.floatSizeValue);
        case VEMO_VARIANT_FLOAT_POINT2D:
            return JSONElementToFloat2(pElement, v.floatPoint2DValue);
        case VEMO_VARIANT_FLOAT_POINT3D:
            return JSONElementToFloat3(pElement, v.floatPoint3DValue);
        case VEMO_VARIANT_FLOAT_VECTOR4D:
            return JSONElementToFloat4(pElement, v.floatVector4DValue);
        default:  // empty has no value to read
            return false;
    }
}

// ---- Arrays to tuples

bool JSONElementToSize(JSONParser::Element* pElement, VemoSize& value) {
    // The number of pointers in the braces sets the tuple's length, and their order matches the
    // entries written by JSONVariantToElement. When the element is no array, the fields keep their
    // values.
    return ReadTuple<int32_t>(pElement, {&value.width, &value.height}, kReadInt32);
}

bool JSONElementToPoint(JSONParser::Element* pElement, VemoPoint& value) {
    return ReadTuple<int32_t>(pElement, {&value.x, &value.y}, kReadInt32);
}

bool JSONElementToRect(JSONParser::Element* pElement, VemoRect& value) {
    return ReadTuple<int32_t>(pElement, {&value.left, &value.top, &value.right, &value.bottom}, kReadInt32);
}

bool JSONElementToRate(JSONParser::Element* pElement, VemoRate& value) {
    return ReadTuple<uint32_t>(pElement, {&value.num, &value.den}, kReadUInt32);
}

bool JSONElementToRate(JSONParser::Element* pElement, VemoRatio& value) {
    return ReadTuple<uint32_t>(pElement, {&value.num, &value.den}, kReadUInt32);
}

bool JSONElementToColor(JSONParser::Element* pElement, VemoColor& value) {
    // The colour's fields are bytes while ReadTuple fills 32-bit numbers, so the entries land here
    // first. The casts below keep the low eight bits, so entries are expected to lie between 0 and
    // 255.
    uint32_t entries[4] = {};
    if (!ReadTuple<uint32_t>(pElement, {&entries[0], &entries[1], &entries[2], &entries[3]}, kReadUInt32)) {
        return false;
    }
    value.a = static_cast<uint8_t>(entries[0]);
    value.r = static_cast<uint8_t>(entries[1]);
    value.g = static_cast<uint8_t>(entries[2]);
    value.b = static_cast<uint8_t>(entries[3]);
    return true;
}

// The overloads for sizes and points read the same two-number form, differing only in the fields
// they fill.
bool JSONElementToFloat2(JSONParser::Element* pElement, VemoFloatSize& value) {
    return ReadTuple<float>(pElement, {&value.width, &value.height}, kReadFloat);
}

bool JSONElementToFloat2(JSONParser::Element* pElement, VemoFloatPoint2D& value) {
    return ReadTuple<float>(pElement, {&value.x, &value.y}, kReadFloat);
}

bool JSONElementToFloat3(JSONParser::Element* pElement, VemoFloatPoint3D& value) {
    return ReadTuple<float>(pElement, {&value.x, &value.y, &value.z}, kReadFloat);
}

bool JSONElementToFloat4(JSONParser::Element* pElement, VemoFloatVector4D& value) {
    return ReadTuple<float>(pElement, {&value.x, &value.y, &value.z, &value.w}, kReadFloat);
}

// ---- Scalars

bool JSONValueToInt64(JSONParser::Element* pElement, int64_t& value) {
    // Fails only for a null element; an element of another kind reads as 0 and still returns true.
    return ReadElement(pElement, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsInt64(); });
}

bool JSONValueToFloat(JSONParser::Element* pElement, float& value) { return ReadElement(pElement, value, kReadFloat); }

bool JSONValueToBool(JSONParser::Element* pElement, bool& value) {
    return ReadElement(pElement, value, [](JSONParser::Value* pValue) { return pValue->GetValueAsBool(); });
}

// Needs both an object that can read JSON and an element that is a node; if either is missing, the
// object is not called at all.
bool JSONElementToObject(JSONParser::Element* pElement, VemoInterface* pObject) {
    const SerializablePtr pSerializable = SerializablePtr::QueryFrom(pObject);
    const NodePtr pNode = NodePtr::QueryFrom(pElement);
    if (!pSerializable || !pNode) {
        return false;
    }
    pSerializable->FromJson(pNode);  // what the object could read, it keeps
    return true;
}

}  // namespace vemo

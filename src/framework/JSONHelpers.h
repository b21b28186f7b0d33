#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "JSONParser.h"
#include "VemoInterfaceJSONSerializable.h"
#include "VemoVariant.h"

// Typed put and get of members by name, so that messages, codec descriptions
// and settings never handle elements themselves. Numbers are bare numbers,
// tuples are arrays, an empty string is null, a variant is {"Type", "Val"}.
namespace vemo {

// Writers: a name already present keeps its first member; a null parser or
// node writes nothing.
void JSONPutDouble(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, double value);
void JSONPutFloat(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, float value);
void JSONPutBool(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, bool value);
void JSONPutInt64(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, int64_t value);
void JSONPutUInt64(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, uint64_t value);
void JSONPutInt32(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, int32_t value);
void JSONPutUInt32(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, uint32_t value);
void JSONPutString(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, std::string_view text);
void JSONPutFloatArray(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, const float* values,
                       size_t count);
void JSONPutEncoderSize(JSONParser* pParser, JSONParser::Node* pNode, int32_t width, int32_t height);
void JSONPutViewport(JSONParser* pParser, JSONParser::Node* pNode, int32_t first, int32_t second, int32_t third,
                     int32_t fourth);
void JSONPutCodecs(JSONParser* pParser, JSONParser::Node* pNode, VemoInterface* pObject);
void JSONPutVariant(JSONParser* pParser, JSONParser::Node* pNode, std::string_view name, const VemoVariant* pVariant);

// Element builders: the new element is handed out acquired once. 4 for a null
// parser or out pointer.
VEMO_RESULT JSONCreateInt32Array(JSONParser* pParser, JSONParser::Array** ppArray, const int32_t* values,
                                 size_t count);
VEMO_RESULT JSONCreateUInt32Array(JSONParser* pParser, JSONParser::Array** ppArray, const uint32_t* values,
                                  size_t count);
VEMO_RESULT JSONCreateFloatArray(JSONParser* pParser, JSONParser::Array** ppArray, const float* values,
                                 size_t count);
VEMO_RESULT JSONCreateBoolValue(JSONParser* pParser, JSONParser::Value** ppValue, bool value);
VEMO_RESULT JSONCreateFloatValue(JSONParser* pParser, JSONParser::Value** ppValue, float value);
VEMO_RESULT JSONCreateStringValue(JSONParser* pParser, JSONParser::Value** ppValue, std::string_view text);
VEMO_RESULT JSONCreateNodeFromObject(JSONParser* pParser, JSONParser::Node** ppNode, VemoInterface* pObject);
VEMO_RESULT JSONVariantToNode(JSONParser* pParser, JSONParser::Node** ppNode, const VemoVariant* pVariant);
// An empty variant (or an unknown type) builds no element: *ppElement is null.
VEMO_RESULT JSONVariantToElement(JSONParser* pParser, JSONParser::Element** ppElement, const VemoVariant* pVariant);

// Readers by name: true when the member exists and is a value; else false
// with the out parameter unchanged.
bool GetInt32Value(JSONParser::Node* pNode, std::string_view name, int32_t& value);
bool GetUInt32Value(JSONParser::Node* pNode, std::string_view name, uint32_t& value);
bool GetInt64Value(JSONParser::Node* pNode, std::string_view name, int64_t& value);
bool GetUInt64Value(JSONParser::Node* pNode, std::string_view name, uint64_t& value);
bool GetDoubleValue(JSONParser::Node* pNode, std::string_view name, double& value);
bool GetFloatValue(JSONParser::Node* pNode, std::string_view name, float& value);
bool GetBoolValue(JSONParser::Node* pNode, std::string_view name, bool& value);
// A null member gives false too.
bool GetStringValue(JSONParser::Node* pNode, std::string_view name, std::string& value);
// count: room in values on entry, entries read on success.
bool GetFloatArrayValue(JSONParser::Node* pNode, std::string_view name, float* values, size_t& count);
bool GetVariantValue(JSONParser::Node* pNode, std::string_view name, VemoVariant* pVariant);

// {"Type", "Val"} to a variant. A variant of type interface is read by the
// object it already holds; holding none, it is cleared and the read fails.
bool JSONNodeToVariant(JSONParser::Node* pNode, VemoVariant* pVariant);
// Reads pElement as the variant's current type.
bool JSONElementToVariant(JSONParser::Element* pElement, VemoVariant* pVariant);

// Arrays to tuples: true when the element is an array; missing entries are 0.
bool JSONElementToSize(JSONParser::Element* pElement, VemoSize& value);
bool JSONElementToPoint(JSONParser::Element* pElement, VemoPoint& value);
bool JSONElementToRect(JSONParser::Element* pElement, VemoRect& value);
bool JSONElementToRate(JSONParser::Element* pElement, VemoRate& value);
bool JSONElementToRate(JSONParser::Element* pElement, VemoRatio& value);
bool JSONElementToColor(JSONParser::Element* pElement, VemoColor& value);
bool JSONElementToFloat2(JSONParser::Element* pElement, VemoFloatSize& value);
bool JSONElementToFloat2(JSONParser::Element* pElement, VemoFloatPoint2D& value);
bool JSONElementToFloat3(JSONParser::Element* pElement, VemoFloatPoint3D& value);
bool JSONElementToFloat4(JSONParser::Element* pElement, VemoFloatVector4D& value);

// Scalars: false for a null element; an element that is not a value reads 0.
bool JSONValueToInt64(JSONParser::Element* pElement, int64_t& value);
bool JSONValueToFloat(JSONParser::Element* pElement, float& value);
bool JSONValueToBool(JSONParser::Element* pElement, bool& value);

// Calls the object's FromJson when it is serializable and the element is an object.
bool JSONElementToObject(JSONParser::Element* pElement, VemoInterface* pObject);

}  // namespace vemo

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "JSONParser.h"

// How every message reads and writes its fields. A reader leaves the field
// as it was and answers false for an absent key, a null, an object or an
// array, and for a float that is not finite; a numeric text is read in
// base 10 whatever the kind of the value.
namespace tarn {

bool ReadInt32(vemo::JSONParser::Node* pNode, std::string_view name, int32_t& value);
bool ReadUInt32(vemo::JSONParser::Node* pNode, std::string_view name, uint32_t& value);
bool ReadInt64(vemo::JSONParser::Node* pNode, std::string_view name, int64_t& value);
bool ReadUInt64(vemo::JSONParser::Node* pNode, std::string_view name, uint64_t& value);
bool ReadFloat(vemo::JSONParser::Node* pNode, std::string_view name, float& value);
bool ReadBool(vemo::JSONParser::Node* pNode, std::string_view name, bool& value);
bool ReadString(vemo::JSONParser::Node* pNode, std::string_view name, std::string& value);

// Fills the first entries of values from the array under name, at most
// count; an entry that is not a value reads 0, a non-finite float keeps its
// entry. False, nothing changed, when the member is not an array.
bool ReadInt32Array(vemo::JSONParser::Node* pNode, std::string_view name, int32_t* values, size_t count);
bool ReadFloatArray(vemo::JSONParser::Node* pNode, std::string_view name, float* values, size_t count);

// The texts of the array under name up to its first entry that is not a
// value (a null reads as empty); empty when the member is not an array.
std::vector<std::string> ReadStringArray(vemo::JSONParser::Node* pNode, std::string_view name);

// Strings travel without escapes: a text that could not be read back as it
// was written (a '"', a NUL, a trailing backslash) is sent as null, like an
// empty text, so that it can never change the shape of the message.
void WriteText(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
               std::string_view text);
void WriteTextArray(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
                    const std::vector<std::string>& texts);
void WriteInt32Array(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name,
                     const int32_t* values, size_t count);

}  // namespace tarn

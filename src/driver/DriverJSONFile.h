#pragma once

#include <string>

#include "JSONParser.h"

// The driver's own JSON files (paired devices, the host's path registry),
// read whole and parsed, telling a missing file from one that does not parse.
namespace DriverJSONFile {

enum class ReadResult {
    kParsed,
    kCannotOpen,  // missing, unreadable, or larger than a settings file may be
    kUnparsable,
};

// On kParsed the parser and the root are handed out acquired once.
ReadResult Read(const std::wstring& path, vemo::JSONParser** ppParser, vemo::JSONParser::Node** ppRoot);

// Adds a text member that reads back as written, an empty text as "" rather
// than null.
void PutText(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode, std::string_view name, std::string_view text);

// True when the element is a text value (not a number, bool, null or container).
bool IsText(vemo::JSONParser* pParser, vemo::JSONParser::Element* pElement);

}  // namespace DriverJSONFile

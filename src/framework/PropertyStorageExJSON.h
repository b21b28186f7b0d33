#pragma once

#include <string>

#include "JSONParser.h"
#include "VemoPropertyStorage.h"

// Settings files: a top-level object with one section per component; a
// section's members are the component's described properties, by name.
namespace PropertyStorageExJSON {

// Properties with this access bit hold run-time state and are never saved.
constexpr uint32_t kAccessNotSaved = 0x4000;

// Settings files are a few tens of kilobytes; a larger file is refused rather
// than read and parsed (a tree takes many times the bytes of its text).
constexpr long kMaxSettingsFileBytes = 1024 * 1024;

// Reads and parses a whole file. False (traced) when it cannot be opened or
// read, is not a regular file, or is larger than kMaxSettingsFileBytes. A text
// that does not parse is traced with its error offset and gives an empty
// root: the caller sees no sections.
bool ReadJSONFile(const std::wstring& path, vemo::JSONParser** ppParser, vemo::JSONParser::Node** ppRoot);

// Sets every described property of the storage from the section's member of
// the same name; what is missing or has the wrong shape is left alone.
void LoadSection(vemo::VemoPropertyStorageEx* pStorage, vemo::JSONParser::Node* pRoot, const char* section);

// Adds the section with every described property that may be saved. A root
// that holds the section already keeps its old one: save into a fresh root.
void SaveSection(vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot, vemo::VemoPropertyStorageEx* pStorage,
                 const char* section);

// Writes the document in the settings format in place of the file at path
// (vemo::ReplaceFileAtomically), so an interrupted save leaves the old file
// whole. False when any step fails or the text is larger than
// kMaxSettingsFileBytes, which the next read would refuse; the old file is
// then untouched.
bool WriteJSONFile(const std::wstring& path, vemo::JSONParser* pParser, vemo::JSONParser::Node* pRoot);

}  // namespace PropertyStorageExJSON

#pragma once

#include <map>
#include <string>
#include <string_view>

// One paired headset; its ID is the key of the list.
struct PairedHeadset {
    std::string Type;
    std::string Name;
};

// Ordered by ID, byte by byte.
typedef std::map<std::string, PairedHeadset> PairedHeadsetMap;

// The file of paired headsets: {"Headsets": [{"ID", "Type", "Name"}, ...]}.
namespace PairedDevicesFile {

// Texts from outside (a headset's hello, a name set over HTTP) longer than
// this are refused: they are shown in pages and listed in every answer.
constexpr size_t kMaxTextBytes = 256;

// True when the text can be stored in the file and the shared status block
// and read back as it was: no control byte, nothing the JSON printer cannot
// write, at most kMaxTextBytes. An ID must not be empty either.
bool IsStorableText(std::string_view text);
bool IsStorableId(std::string_view id);

enum class ReadResult {
    kRead,        // every element was read
    kCannotOpen,  // no file: the list is empty
    kUnparsable,  // the list is left as it was
    kInvalid,     // the list holds the elements read before the faulty one
};

// Traces each fault with the file's path.
ReadResult Read(const std::wstring& path, PairedHeadsetMap& headsets);

// Replaces the file as a whole (a new file renamed over the old one), so a
// failed save leaves the old list on disk. The folder must exist.
bool Write(const std::wstring& path, const PairedHeadsetMap& headsets);

}  // namespace PairedDevicesFile

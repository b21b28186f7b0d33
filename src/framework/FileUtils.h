#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

// Attribute bit of a folder in a find record.
constexpr uint32_t kVemoFindAttributeFolder = 0x10;
constexpr size_t kVemoFindNameChars = 260;

// One entry of a folder listing. Times are seconds since 1970 UTC; size is
// the low 32 bits of the file's size.
struct VemoFindRecord {
    uint32_t attrib;
    int64_t time_create;
    int64_t time_access;
    int64_t time_write;
    uint32_t size;
    wchar_t name[kVemoFindNameChars];  // without the folder, NUL-terminated
};

// Lists the entries of a folder matching a file-name pattern ("folder/*.json";
// '*' and '?' are wildcards; without a folder the current one). Folders come
// first, then names in UTF-16 code unit order; "." and ".." are left out. False
// (and an empty list) when the folder can't be read or nothing in it, not
// even "." or "..", matches.
bool ListDirectorySorted(const std::wstring& pattern, std::vector<VemoFindRecord>& records);

// Creates every missing folder of the path, walking it from the left. True
// when all of them exist afterwards; the first failure ends the walk and
// keeps what was made.
bool CreateDirectoryTree(const std::wstring& path);

// Inputs of this many characters or more are refused.
constexpr size_t kMaxCanonicalizeInputChars = 1024;
// Room that always suffices for the output (the result is at most one
// character longer than the input).
constexpr size_t kCanonicalizeOutputChars = kMaxCanonicalizeInputChars + 1;

// Resolves "." and ".." segments textually. False for a missing input or
// output, an input of kMaxCanonicalizeInputChars characters or more, or a
// result that does not fit in outputChars (terminator included).
bool CanonicalizePath(const wchar_t* input, wchar_t* output, size_t outputChars);
// The output must hold kCanonicalizeOutputChars characters, or the input's
// length plus two.
bool CanonicalizePath(const wchar_t* input, wchar_t* output);

// True when the path names an existing folder; one trailing slash is allowed.
bool DirectoryExists(const std::wstring& path);

// True when the file exists, or its folder exists or could be created.
// Used before a settings file is first written.
bool EnsureFileDirectory(const std::wstring& path);

// What ReadBoundedFile found.
enum class VemoFileRead { kRead, kCannotRead, kTooLarge };

// Reads the whole of a regular file into text. The file is opened without
// blocking and anything but a regular file is refused (kCannotRead), so a
// FIFO or a device at the path cannot hold the caller; kTooLarge as soon as
// the text passes maxBytes. Text is empty unless the file was read.
VemoFileRead ReadBoundedFile(const std::wstring& path, size_t maxBytes, std::string& text);

// Replaces the file at path with text so that a crash or a power loss leaves
// the old file or the new one, whole: the text goes to a fresh temporary
// beside the file, which is synced and renamed over it, then the folder is
// synced. A symbolic link at the path stays and its target is replaced, or
// created when the link dangles; an existing file keeps its access rights.
// Temporaries of the same file that saves which died before their rename
// left behind are removed first. False when any step up to the rename fails;
// the old file is then untouched.
bool ReplaceFileAtomically(const std::wstring& path, std::string_view text);

}  // namespace vemo

#include "FileUtils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <system_error>

#include "StringUtils.h"

namespace vemo {
namespace {

constexpr wchar_t kSeparator = L'/';

std::filesystem::path ToNativePath(const std::wstring& path) {
    return std::filesystem::path(ConvertUtf16ToUtf8(path));
}

// '*' matches any run of characters, '?' any one character.
bool MatchesPattern(const wchar_t* name, const wchar_t* pattern) {
    const wchar_t* starPattern = nullptr;
    const wchar_t* starName = nullptr;
    while (*name != 0) {
        if (*pattern == L'?' || (*pattern != L'*' && *pattern == *name)) {
            ++name;
            ++pattern;
        } else if (*pattern == L'*') {
            starPattern = pattern++;
            starName = name;
        } else if (starPattern != nullptr) {
            pattern = starPattern + 1;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == 0;
}

void FillRecord(VemoFindRecord& record, const std::wstring& name, const std::filesystem::path& path) {
    record = VemoFindRecord{};
    const size_t length = std::min(name.size(), kVemoFindNameChars - 1);
    std::wmemcpy(record.name, name.data(), length);
    record.name[length] = 0;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        record.attrib = S_ISDIR(status.st_mode) ? kVemoFindAttributeFolder : 0;
        // No birth time in stat: the status change time stands in.
        record.time_create = static_cast<int64_t>(status.st_ctime);
        record.time_access = static_cast<int64_t>(status.st_atime);
        record.time_write = static_cast<int64_t>(status.st_mtime);
        record.size = static_cast<uint32_t>(status.st_size);
    }
}

bool NameLess(const VemoFindRecord& a, const VemoFindRecord& b) {
    const bool aFolder = (a.attrib & kVemoFindAttributeFolder) != 0;
    const bool bFolder = (b.attrib & kVemoFindAttributeFolder) != 0;
    if (aFolder != bFolder) {
        return aFolder;
    }
    return WideLessByUtf16Units(a.name, b.name);
}

bool CreateOneDirectory(const std::wstring& path) {
    std::error_code error;
    std::filesystem::create_directory(ToNativePath(path), error);
    return !error;  // an existing folder is no error
}

bool PathExists(const std::wstring& path) {
    struct stat status {};
    return ::stat(ConvertUtf16ToUtf8(path).c_str(), &status) == 0;
}

// Replaces the first occurrence of what after a start; false when none is left.
bool ReplaceFirst(std::wstring& text, const std::wstring& what, const std::wstring& with) {
    const size_t position = text.find(what);
    if (position == std::wstring::npos) {
        return false;
    }
    text.replace(position, what.size(), with);
    return true;
}

}  // namespace

bool ListDirectorySorted(const std::wstring& pattern, std::vector<VemoFindRecord>& records) {
    records.clear();
    const size_t slash = pattern.rfind(kSeparator);
    const std::wstring folder = slash == std::wstring::npos ? L"." : pattern.substr(0, slash == 0 ? 1 : slash);
    const std::wstring namePattern = slash == std::wstring::npos ? pattern : pattern.substr(slash + 1);

    std::error_code error;
    std::filesystem::directory_iterator entries(ToNativePath(folder), error);
    if (error) {
        return false;
    }
    // The platform's find call also sees "." and "..": a pattern that matches
    // only them still counts as opened.
    bool matchedAny = MatchesPattern(L".", namePattern.c_str()) || MatchesPattern(L"..", namePattern.c_str());
    // The throwing increment would let a read error part-way out of a call
    // that reports failures as false.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::directory_entry& entry = *entries;
        const std::wstring name = ConvertUtf8ToUtf16(entry.path().filename().string());
        if (!MatchesPattern(name.c_str(), namePattern.c_str())) {
            continue;
        }
        matchedAny = true;
        records.emplace_back();
        FillRecord(records.back(), name, entry.path());
    }
    if (error || !matchedAny) {
        records.clear();
        return false;
    }
    std::sort(records.begin(), records.end(), NameLess);
    return true;
}

bool CreateDirectoryTree(const std::wstring& path) {
    size_t position = 0;
    for (;;) {
        const size_t slash = path.find(kSeparator, position + 1);
        if (slash == std::wstring::npos) {
            return CreateOneDirectory(path);
        }
        position = slash;
        if (slash == 1 && path[0] == L'.') {
            continue;  // "./": the current folder
        }
        if (!CreateOneDirectory(path.substr(0, slash))) {
            return false;
        }
        if (slash + 1 == path.size()) {
            return true;  // a trailing slash ends the path
        }
    }
}

bool CanonicalizePath(const wchar_t* input, wchar_t* output, size_t outputChars) {
    if (input == nullptr || output == nullptr) {
        return false;
    }
    const size_t inputLength = wcsnlen(input, kMaxCanonicalizeInputChars);
    if (inputLength >= kMaxCanonicalizeInputChars) {
        return false;
    }
    std::wstring text(input, inputLength);

    while (ReplaceFirst(text, L"/./", L"/")) {
    }
    // Each "/.." takes the segment before it along; with no slash before it,
    // only itself.
    for (size_t up = text.find(L"/.."); up != std::wstring::npos; up = text.find(L"/..")) {
        const size_t segment = up == 0 ? std::wstring::npos : text.rfind(kSeparator, up - 1);
        const size_t from = segment == std::wstring::npos ? up : segment;
        text.erase(from, up + 3 - from);
    }
    ReplaceFirst(text, L"../", L"");
    ReplaceFirst(text, L"./", L"");
    ReplaceFirst(text, L"/.", L"/");
    if (text.empty()) {
        text = L"/";
    }
    if (text.size() + 1 > outputChars) {
        return false;
    }
    std::wmemcpy(output, text.c_str(), text.size() + 1);
    return true;
}

bool CanonicalizePath(const wchar_t* input, wchar_t* output) {
    return CanonicalizePath(input, output, kCanonicalizeOutputChars);
}

bool DirectoryExists(const std::wstring& path) {
    std::wstring folder = path;
    // One trailing slash is dropped, but the root stays itself.
    if (folder.size() > 1 && folder.back() == kSeparator) {
        folder.pop_back();
    }
    struct stat status {};
    return ::stat(ConvertUtf16ToUtf8(folder).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool EnsureFileDirectory(const std::wstring& path) {
    if (PathExists(path)) {
        return true;
    }
    const size_t slash = path.rfind(kSeparator);
    if (slash == std::wstring::npos) {
        return false;
    }
    const std::wstring folder = slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
    return DirectoryExists(folder) || CreateDirectoryTree(folder);
}

}  // namespace vemo

#include "FileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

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

// Link chains longer than this are taken for a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

// The folder part and the name part of a narrow path.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file a path ends at, in a real folder: links are followed to their
// target, also when it does not exist yet. Empty when a folder on the way is
// missing or the links loop.
std::string FinalTarget(std::string path) {
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const auto [folder, name] = SplitPath(path);
        char* pFolder = ::realpath(folder.c_str(), nullptr);
        if (pFolder == nullptr) {
            return std::string();
        }
        const std::string realFolder = pFolder;
        std::free(pFolder);
        path = (realFolder == "/" ? "" : realFolder) + "/" + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return path;
        }
        std::string link(static_cast<size_t>(std::max<off_t>(status.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<size_t>(length) >= link.size()) {
            return std::string();
        }
        link.resize(static_cast<size_t>(length));
        // A relative link is read from the folder that holds it.
        path = link.front() == '/' ? link : realFolder + "/" + link;
    }
    return std::string();
}

// A temporary of the file `name`: "<name>.<tag>-<count>.tmp" with digits
// for tag and count.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (entry.size() <= name.size() + 1 + kSuffix.size() || entry.compare(0, name.size(), name) != 0 ||
        entry[name.size()] != '.' || entry.compare(entry.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    const std::string_view middle(entry.data() + name.size() + 1, entry.size() - name.size() - 1 - kSuffix.size());
    const size_t dash = middle.find('-');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(middle.substr(0, dash)) && digits(middle.substr(dash + 1));
}

// Removes the temporaries of `name` in the folder. Only called while no
// save in that folder is between creating and renaming its temporary.
void RemoveTemporariesOf(const std::string& folder, const std::string& name) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (IsTemporaryOf(entries->path().filename().string(), name)) {
            ::unlink(entries->path().c_str());
        }
    }
}

bool WriteAll(int handle, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(handle, text.data(), text.size());
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Writes the temporary whole and syncs it, so that the rename never puts
// an empty or partial file in place.
bool WriteTemporary(int handle, std::string_view text, const struct stat* pExisting) {
    bool ok = pExisting == nullptr || ::fchmod(handle, pExisting->st_mode & 07777) == 0;
    ok = ok && WriteAll(handle, text);
    ok = ok && ::fsync(handle) == 0;
    return ::close(handle) == 0 && ok;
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

VemoFileRead ReadBoundedFile(const std::wstring& path, size_t maxBytes, std::string& text) {
    text.clear();
    const int handle = ::open(ConvertUtf16ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return VemoFileRead::kCannotRead;
    }
    VemoFileRead outcome = VemoFileRead::kRead;
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        outcome = VemoFileRead::kCannotRead;
    }
    char piece[16 * 1024];
    while (outcome == VemoFileRead::kRead) {
        const ssize_t got = ::read(handle, piece, sizeof(piece));
        if (got <= 0) {
            outcome = got == 0 ? VemoFileRead::kRead : VemoFileRead::kCannotRead;
            break;
        }
        text.append(piece, static_cast<size_t>(got));
        if (text.size() > maxBytes) {
            outcome = VemoFileRead::kTooLarge;
        }
    }
    ::close(handle);
    if (outcome != VemoFileRead::kRead) {
        text.clear();
    }
    return outcome;
}

bool ReplaceFileAtomically(const std::wstring& path, std::string_view text) {
    const std::string target = path.empty() ? std::string() : FinalTarget(ConvertUtf16ToUtf8(path));
    if (target.empty()) {
        return false;
    }
    const auto [folder, name] = SplitPath(target);
    if (name.empty()) {
        return false;  // a folder
    }
    const int folderHandle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderHandle < 0) {
        return false;
    }
    // Every save holds the folder shared from creating its temporary to the
    // rename; whoever gets it alone knows that the temporaries there belong
    // to saves that died, in any process. Where the file system has no
    // locks, nothing is removed and the save goes on.
    if (::flock(folderHandle, LOCK_EX | LOCK_NB) == 0) {
        RemoveTemporariesOf(folder, name);
    }
    ::flock(folderHandle, LOCK_SH);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A fresh name per save, created exclusively: two saves never share a
    // file, and a temporary left by a crashed process is never reused.
    static const std::string s_ProcessTag = std::to_string(std::random_device()());
    static std::atomic<uint32_t> s_SaveNumber{0};
    constexpr int kAttempts = 16;
    bool replaced = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string temporary =
            target + "." + s_ProcessTag + "-" + std::to_string(s_SaveNumber.fetch_add(1)) + ".tmp";
        const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle < 0) {
            continue;
        }
        replaced = WriteTemporary(handle, text, exists ? &existing : nullptr) &&
                   ::rename(temporary.c_str(), target.c_str()) == 0;
        if (!replaced) {
            ::unlink(temporary.c_str());
        }
        break;
    }
    // The rename is only durable once the folder is; a failure here cannot
    // undo it, so it is not reported.
    if (replaced) {
        ::fsync(folderHandle);
    }
    ::close(folderHandle);  // releases the lock
    return replaced;
}

}  // namespace vemo

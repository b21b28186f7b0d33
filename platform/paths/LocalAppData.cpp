/*
 * Finds the data folder from the environment: the first variable holding an absolute path wins,
 * and its value is trimmed and converted to UTF-16. Nothing is cached, so each call reads the
 * environment again.
 */
#include "LocalAppData.h"

#include <cstdlib>

#include "StringUtils.h"

namespace vemo {

namespace {

// Only absolute folders count: a relative one would follow the working folder.
bool IsAbsoluteFolder(const char* pValue) { return pValue != nullptr && pValue[0] == '/'; }

// "/data//" becomes "/data"; the size test keeps the root "/" from becoming empty.
std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

std::wstring GetLocalAppDataFolder() {
    if (const char* pValue = std::getenv("LOCALAPPDATA"); IsAbsoluteFolder(pValue)) {
        return ConvertUtf8ToUtf16(WithoutTrailingSlash(pValue));
    }
    if (const char* pValue = std::getenv("XDG_DATA_HOME"); IsAbsoluteFolder(pValue)) {
        return ConvertUtf8ToUtf16(WithoutTrailingSlash(pValue));
    }
    if (const char* pValue = std::getenv("HOME"); IsAbsoluteFolder(pValue)) {
        const std::string home = WithoutTrailingSlash(pValue);
        // A home of "/" is dropped here, giving "/.local/share" instead of "//.local/share".
        return ConvertUtf8ToUtf16((home == "/" ? std::string() : home) + "/.local/share");
    }
    return {};
}

}  // namespace vemo

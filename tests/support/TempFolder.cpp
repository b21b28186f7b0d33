/*
 * Makes a uniquely named folder and deletes its whole tree on destruction; an empty path means it
 * could not be made.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/vemo-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable string.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_Path = pattern;
    }
}

TempFolder::~TempFolder() {
    if (!m_Path.empty()) {
        // The error_code overload reports failure without throwing, as a destructor must not.
        std::error_code ignored;
        std::filesystem::remove_all(m_Path, ignored);
    }
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

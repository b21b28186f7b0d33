/*
 * Checks which environment variable decides the folder that GetLocalAppDataFolder returns. Each
 * table row puts three variables into a known state through guards that restore the old values, so
 * no row affects the next.
 */
#include "LocalAppData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears one variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_Name(name) {
        // Copied into a string, because the setenv or unsetenv below may invalidate the pointer
        // from getenv.
        if (const char* pOld = std::getenv(name)) {
            m_Old = pOld;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (m_Old) {
            ::setenv(m_Name, m_Old->c_str(), 1);
        } else {
            ::unsetenv(m_Name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the test passes string
    // literals.
    const char* m_Name;
    std::optional<std::string> m_Old;
};

TEST(LocalAppData, TakesLocalAppDataThenXdgDataHomeThenTheHomeFolder) {
    struct Row {
        const char* localAppData;
        const char* xdgDataHome;
        const char* home;
        const wchar_t* expected;
    };
    // Null means unset. Empty and relative values are passed over too: "relative" and
    // "also/relative" leave HOME to decide, and "/h" gives /h/.local/share.
    const Row rows[] = {
        {"/l/app", "/x/data", "/h", L"/l/app"},
        {"/l/app//", nullptr, nullptr, L"/l/app"},
        {nullptr, "/x/data", "/h", L"/x/data"},
        {"", "/x/data", "/h", L"/x/data"},
        {"relative", "also/relative", "/h", L"/h/.local/share"},
        {nullptr, nullptr, "/h/", L"/h/.local/share"},
        {nullptr, nullptr, nullptr, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.localAppData ? row.localAppData : "-") + " " +
                     (row.xdgDataHome ? row.xdgDataHome : "-") + " " + (row.home ? row.home : "-"));
        const ScopedVariable localAppData("LOCALAPPDATA", row.localAppData);
        const ScopedVariable xdgDataHome("XDG_DATA_HOME", row.xdgDataHome);
        const ScopedVariable home("HOME", row.home);
        EXPECT_EQ(vemo::GetLocalAppDataFolder(), row.expected);
    }
}

}  // namespace

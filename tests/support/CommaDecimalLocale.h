#pragma once

#include <memory>
#include <optional>
#include <string>

#include "TempFolder.h"

// Makes the process's global locale one that writes a decimal comma, for the
// object's life, so that tests can show number texts do not follow it. When
// no such locale is installed, one is compiled into a temporary folder with
// localedef. Active() is false when neither works (the test then skips).
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool Active() const { return m_Active; }

private:
    bool TryInstalled();

    std::string m_Previous;
    std::optional<std::string> m_PreviousLocPath;
    std::unique_ptr<TempFolder> m_Compiled;
    bool m_Active = false;
};

/*
 * Switches the whole process to a locale that writes a decimal comma and puts the old state back
 * on destruction. The constructor saves the locale and LOCPATH, tries the installed names, and
 * only if they fail compiles de_DE into a temporary folder and tries once more. Both tries go
 * through TryInstalled, the one place that sets the active flag.
 */
#include "CommaDecimalLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kNames[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};

bool WritesDecimalComma() {
    const std::lconv* pConventions = std::localeconv();
    return pConventions != nullptr && std::strcmp(pConventions->decimal_point, ",") == 0;
}

}  // namespace

CommaDecimalLocale::CommaDecimalLocale() : m_Previous(std::setlocale(LC_ALL, nullptr)) {
    const char* pLocPath = std::getenv("LOCPATH");
    if (pLocPath != nullptr) {
        m_PreviousLocPath = pLocPath;
    }
    if (TryInstalled()) {
        return;
    }
    m_Compiled = std::make_unique<TempFolder>();
    if (m_Compiled->Path().empty()) {
        return;
    }
    // The folder is our own fresh temporary one, so the command holds no outside text.
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + m_Compiled->File("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) {
        return;
    }
    // setlocale looks for compiled locales under LOCPATH, so it has to be set before the second
    // try.
    setenv("LOCPATH", m_Compiled->Path().c_str(), 1);
    TryInstalled();
}

CommaDecimalLocale::~CommaDecimalLocale() {
    std::setlocale(LC_ALL, m_Previous.c_str());
    if (m_PreviousLocPath) {
        setenv("LOCPATH", m_PreviousLocPath->c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
}

bool CommaDecimalLocale::TryInstalled() {
    for (const char* name : kNames) {
        if (std::setlocale(LC_ALL, name) != nullptr && WritesDecimalComma()) {
            m_Active = true;
            return true;
        }
    }
    // A name may have been accepted without writing a comma, so the saved locale is set again
    // before failure is reported.
    std::setlocale(LC_ALL, m_Previous.c_str());
    return false;
}

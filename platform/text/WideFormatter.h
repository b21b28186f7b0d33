#pragma once

#include <cstdarg>
#include <string>

namespace vemo {

// printf-style formatting of wide texts with the original platform's wide
// rules: in a wide format %s and %c take wide arguments, %S, %hs, %C and %hc
// take narrow (UTF-8) ones; %ls and %lc are wide. Numbers are formatted as in
// the "C" locale whatever the process locale is. %n is not supported.
std::wstring FormatWideV(const wchar_t* format, va_list args);
std::wstring FormatWide(const wchar_t* format, ...);

// Appends the code points of a UTF-8 text; invalid sequences give U+FFFD.
// Reads at most maxBytes bytes and stops at a NUL.
void AppendUtf8AsWide(std::wstring& out, const char* text, size_t maxBytes);

// Appends the UTF-8 form of a wide text; invalid code points give U+FFFD.
void AppendWideAsUtf8(std::string& out, const wchar_t* text, size_t maxChars);

}  // namespace vemo

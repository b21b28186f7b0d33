#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace vemo {

// Text conversions between wide strings (one code point per unit here) and
// UTF-8. Input is read up to its first NUL; invalid sequences and code points
// become U+FFFD.
std::string ConvertUtf16ToUtf8(const std::wstring& text);
std::wstring ConvertUtf8ToUtf16(const std::string& text);

// The multibyte code page is the classic locale's, the only one the system
// uses: a character below 256 is the byte of that value, and any other
// character makes the whole result empty.
std::string ConvertWideToMultiByte(const std::wstring& text);
std::wstring ConvertMultiByteToWide(const std::string& text);

// A to Z become a to z; every other byte keeps its value.
std::string StringToLower(const std::string& text);
// As StringToLower for wide text, plus Unicode's lower-case mapping for each
// character from 0x100 up; 0x80 to 0xFF keep their value.
std::wstring WStringToLower(const std::wstring& text);

// The order of the two texts' UTF-16 code units, unit by unit, a prefix
// first. Our wide units are whole code points, so those from U+E000 to
// U+FFFF sort after every supplementary one, whose UTF-16 form begins with a
// surrogate (0xD800 to 0xDBFF).
bool WideLessByUtf16Units(std::wstring_view first, std::wstring_view second);

// Wide printf conventions: %s takes a wide string, %S a narrow UTF-8 one.
// The output does not depend on the C locale.
std::wstring FormatWString(const wchar_t* format, ...);
std::wstring FormatWStringV(const wchar_t* format, va_list args);

}  // namespace vemo

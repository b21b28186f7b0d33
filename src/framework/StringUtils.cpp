#include "StringUtils.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <cwchar>

#include "WideFormatter.h"

namespace vemo {
namespace {

// Unicode case data without depending on the process's own locale.
locale_t UnicodeCaseLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

size_t LengthToNul(const std::wstring& text) {
    const size_t nul = text.find(L'\0');
    return nul == std::wstring::npos ? text.size() : nul;
}

size_t LengthToNul(const std::string& text) {
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text.size() : nul;
}

// Code points in the order of their UTF-16 code units.
uint32_t Utf16OrderKey(wchar_t unit) {
    const auto code = static_cast<uint32_t>(unit);
    return code >= 0xE000 && code <= 0xFFFF ? code + 0x200000 : code;
}

}  // namespace

bool WideLessByUtf16Units(std::wstring_view first, std::wstring_view second) {
    const size_t common = first.size() < second.size() ? first.size() : second.size();
    for (size_t i = 0; i < common; ++i) {
        if (first[i] != second[i]) {
            return Utf16OrderKey(first[i]) < Utf16OrderKey(second[i]);
        }
    }
    return first.size() < second.size();
}

std::string ConvertUtf16ToUtf8(const std::wstring& text) {
    std::string result;
    AppendWideAsUtf8(result, text.c_str(), text.size());
    return result;
}

std::wstring ConvertUtf8ToUtf16(const std::string& text) {
    std::wstring result;
    AppendUtf8AsWide(result, text.c_str(), text.size());
    return result;
}

std::string ConvertWideToMultiByte(const std::wstring& text) {
    const size_t length = LengthToNul(text);
    std::string result;
    result.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto code = static_cast<uint32_t>(text[i]);
        if (code >= 256) {
            return std::string();
        }
        result += static_cast<char>(code);
    }
    return result;
}

std::wstring ConvertMultiByteToWide(const std::string& text) {
    const size_t length = LengthToNul(text);
    std::wstring result;
    result.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        result += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    }
    return result;
}

std::string StringToLower(const std::string& text) {
    std::string result = text.substr(0, LengthToNul(text));
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::wstring WStringToLower(const std::wstring& text) {
    std::wstring result = text.substr(0, LengthToNul(text));
    const locale_t locale = UnicodeCaseLocale();
    for (wchar_t& c : result) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        } else if (c >= 0x100 && locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
    }
    return result;
}

std::wstring FormatWString(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring result = FormatWStringV(format, args);
    va_end(args);
    return result;
}

std::wstring FormatWStringV(const wchar_t* format, va_list args) {
    std::wstring result = FormatWideV(format, args);
    result.resize(LengthToNul(result));  // a %c of 0 ends the text
    return result;
}

}  // namespace vemo

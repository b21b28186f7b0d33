/*
 * Builds wide strings from printf-style wide formats and converts between UTF-8 and wide text.
 * FormatWide hands its arguments to FormatWideV, which copies literal text and parses each
 * conversion into a Spec. Numbers then go through a narrow snprintf under the C locale, while
 * characters and strings are widened, cut and padded here. Helpers only append to the string they
 * are given. A wchar_t is taken to hold a whole code point.
 */
#include "WideFormatter.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <locale.h>

namespace vemo {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Runs snprintf under the "C" locale so that numbers never depend on the
// process locale (a host may have set one).
class CLocaleScope {
public:
    CLocaleScope() {
        // Created once, on first use, and shared by all later scopes. If creation fails,
        // m_Previous stays null, the destructor restores nothing and formatting runs under the
        // current locale.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (cLocale != static_cast<locale_t>(nullptr)) {
            // Switches the calling thread only, and returns the locale that the destructor must
            // put back.
            m_Previous = uselocale(cLocale);
        }
    }
    ~CLocaleScope() {
        if (m_Previous != static_cast<locale_t>(nullptr)) {
            uselocale(m_Previous);
        }
    }
    // A copy would restore the previous locale a second time, at the wrong moment.
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t m_Previous = static_cast<locale_t>(nullptr);
};

enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble, Int64 };

// One parsed conversion. Minus one means "not given" for width and precision, which differs from a
// precision of 0. The '-' state is kept apart from flags because a negative '*' width also sets
// it.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool leftAlign = false;
    Length length = Length::None;
};

// Width counts wide characters and never truncates. Padding is always spaces, whatever the flags:
// "ab" with width 5 gets three spaces before it, or after it when left-aligned.
void AppendPadded(std::wstring& out, const std::wstring& text, const Spec& spec) {
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    if (text.size() >= width) {
        out += text;
        return;
    }
    if (spec.leftAlign) {
        out += text;
        out.append(width - text.size(), L' ');
    } else {
        out.append(width - text.size(), L' ');
        out += text;
    }
}

// Formats one numeric conversion through snprintf with a narrow spec.
template <class T>
void AppendNumber(std::wstring& out, const Spec& spec, const char* lengthText, char conversion, T value) {
    // Rebuilds the conversion in narrow form with the length that matches T, so L"%-8.3I64d"
    // becomes "%-8.3lld". T must be the type that lengthText and conversion promise to snprintf.
    std::string narrow = "%" + spec.flags;
    // A '*' width of -6 set leftAlign without adding a '-' to flags, so it is added here and gives
    // "%-6d".
    if (spec.leftAlign && spec.flags.find('-') == std::string::npos) {
        narrow += '-';
    }
    if (spec.width >= 0) {
        narrow += std::to_string(spec.width);
    }
    // A negative precision taken from '*' is left out here, which makes it count as not given.
    if (spec.precision >= 0) {
        narrow += '.' + std::to_string(spec.precision);
    }
    narrow += lengthText;
    narrow += conversion;

    char small[128];
    int needed;
    {
        CLocaleScope cLocale;
        // The return value is the full length without the terminator even when the buffer was too
        // small, so this call also measures.
        needed = std::snprintf(small, sizeof(small), narrow.c_str(), value);
    }
    if (needed < 0) {
        return;
    }
    std::string text;
    if (static_cast<size_t>(needed) < sizeof(small)) {
        text.assign(small, static_cast<size_t>(needed));
    } else {
        // One extra character makes room for the terminator and is trimmed off afterwards. A
        // length of 128 already lands here, since the small buffer holds 127 characters plus the
        // terminator.
        text.resize(static_cast<size_t>(needed) + 1);
        CLocaleScope cLocale;
        std::snprintf(text.data(), text.size(), narrow.c_str(), value);
        text.resize(static_cast<size_t>(needed));
    }
    out.append(text.begin(), text.end());  // ASCII only
}

}  // namespace

// Stops at a zero byte or after maxBytes, whichever comes first. Malformed input never fails; it
// yields replacement characters.
void AppendUtf8AsWide(std::wstring& out, const char* text, size_t maxBytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < maxBytes && p[i] != 0) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        // The smallest code point that needs this sequence length. It rejects overlong forms: C0
        // 80 decodes to 0, which is below 0x80, and becomes one replacement character.
        uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            // A stray continuation byte or a lead of F8 and above costs one replacement character
            // per byte.
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        int taken = 0;
        // A zero byte fails the continuation test, so a sequence cut short by the terminator does
        // not read past it. E2 82 AC builds 0x2, 0x82, then 0x20AC.
        while (taken < extra && j < maxBytes && (p[j] & 0xC0) == 0x80) {
            cp = (cp << 6) | (p[j] & 0x3F);
            ++j;
            ++taken;
        }
        if (taken < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            // A cut sequence resumes at the first byte that did not continue it, so E2 82 41 gives
            // a replacement character and then 'A'. A complete but invalid sequence is skipped
            // whole.
            i = (taken < extra) ? j : i + 1 + static_cast<size_t>(extra);
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i = j;
    }
}

void AppendWideAsUtf8(std::string& out, const wchar_t* text, size_t maxChars) {
    for (size_t i = 0; i < maxChars && text[i] != 0; ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        // Surrogates are not combined: each one becomes its own replacement character, so the
        // output stays valid UTF-8.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // The lead byte carries the top four bits and each following byte six more: 0x20AC
            // becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

// The arguments must match the conversions in type and order, as nothing here can check them. A
// null format gives an empty string.
std::wstring FormatWideV(const wchar_t* format, va_list args) {
    std::wstring out;
    if (format == nullptr) {
        return out;
    }
    va_list ap;
    // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
    va_copy(ap, args);
    const wchar_t* p = format;
    while (*p != 0) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        ++p;
        if (*p == L'%') {
            out += L'%';
            ++p;
            continue;
        }
        Spec spec;
        for (; *p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0'; ++p) {
            if (*p == L'-') {
                spec.leftAlign = true;
            }
            spec.flags += static_cast<char>(*p);
        }
        if (*p == L'*') {
            // A '*' takes its int before the precision and the value do, so the arguments are read
            // in the order of the format. A width of -6 means left-aligned in 6.
            spec.width = va_arg(ap, int);
            if (spec.width < 0) {
                spec.leftAlign = true;
                spec.width = -spec.width;
            }
            ++p;
        } else {
            for (; *p >= L'0' && *p <= L'9'; ++p) {
                spec.width = (spec.width < 0 ? 0 : spec.width);
                // Further digits are consumed but ignored once the value reaches 100000. The
                // result is at most 999999 and cannot overflow.
                if (spec.width < 100000) {
                    spec.width = spec.width * 10 + (*p - L'0');
                }
            }
        }
        if (*p == L'.') {
            ++p;
            // A '.' without digits means precision 0, which for strings cuts everything.
            spec.precision = 0;
            if (*p == L'*') {
                spec.precision = va_arg(ap, int);
                ++p;
            } else {
                for (; *p >= L'0' && *p <= L'9'; ++p) {
                    if (spec.precision < 100000) {
                        spec.precision = spec.precision * 10 + (*p - L'0');
                    }
                }
            }
        }
        if (*p == L'h') {
            ++p;
            spec.length = Length::Short;
            if (*p == L'h') {
                ++p;
                spec.length = Length::Char;
            }
        } else if (*p == L'l') {
            ++p;
            spec.length = Length::Long;
            if (*p == L'l') {
                ++p;
                spec.length = Length::LongLong;
            }
        } else if (*p == L'j') {
            ++p, spec.length = Length::IntMax;
        } else if (*p == L'z') {
            ++p, spec.length = Length::Size;
        } else if (*p == L't') {
            ++p, spec.length = Length::PtrDiff;
        } else if (*p == L'L') {
            // The I64 and I32 prefixes must be tested before the bare I, or the '6' or '3' would
            // be taken as the conversion. I32 leaves the length at None, which reads a plain int.
            ++p, spec.length = Length::LongDouble;
        } else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            p += 3, spec.length = Length::Int64;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (*p == L'I') {
            ++p, spec.length = Length::Size;
        }

        const wchar_t conversion = *p;
        // The format ended inside a conversion: the partial text is dropped, and the loop is left
        // so that va_end still runs.
        if (conversion == 0) {
            break;
        }
        ++p;
        switch (conversion) {
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X':
            case L'o': {
                const char c = static_cast<char>(conversion);
                const bool isSigned = (c == 'd' || c == 'i');
                switch (spec.length) {
                    case Length::LongLong:
                    case Length::Int64:
                    case Length::IntMax:
                        isSigned ? AppendNumber(out, spec, "ll", c, va_arg(ap, long long))
                                 : AppendNumber(out, spec, "ll", c, va_arg(ap, unsigned long long));
                        break;
                    case Length::Long:
                        isSigned ? AppendNumber(out, spec, "l", c, va_arg(ap, long))
                                 : AppendNumber(out, spec, "l", c, va_arg(ap, unsigned long));
                        break;
                    case Length::Size:
                    case Length::PtrDiff:
                        // Read in the argument's own type, then widened to match "ll" whatever the
                        // size of ptrdiff_t and size_t.
                        isSigned ? AppendNumber(out, spec, "ll", c, static_cast<long long>(va_arg(ap, ptrdiff_t)))
                                 : AppendNumber(out, spec, "ll", c,
                                                static_cast<unsigned long long>(va_arg(ap, size_t)));
                        break;
                    case Length::Short:
                        isSigned ? AppendNumber(out, spec, "h", c, va_arg(ap, int))
                                 : AppendNumber(out, spec, "h", c, va_arg(ap, unsigned int));
                        break;
                    case Length::Char:
                        // Variadic calls promote char and short to int, so an int is read and the
                        // length text makes snprintf narrow it: 300 with "%hhu" prints 44.
                        isSigned ? AppendNumber(out, spec, "hh", c, va_arg(ap, int))
                                 : AppendNumber(out, spec, "hh", c, va_arg(ap, unsigned int));
                        break;
                    default:
                        isSigned ? AppendNumber(out, spec, "", c, va_arg(ap, int))
                                 : AppendNumber(out, spec, "", c, va_arg(ap, unsigned int));
                        break;
                }
                break;
            }
            case L'f':
            case L'F':
            case L'e':
            case L'E':
            case L'g':
            case L'G':
            case L'a':
            case L'A': {
                const char c = static_cast<char>(conversion);
                if (spec.length == Length::LongDouble) {
                    AppendNumber(out, spec, "L", c, va_arg(ap, long double));
                } else {
                    // A float argument arrives as double, so all lengths except L read a double.
                    AppendNumber(out, spec, "", c, va_arg(ap, double));
                }
                break;
            }
            case L'p':
                AppendNumber(out, spec, "", 'p', va_arg(ap, void*));
                break;
            case L'c':
            case L'C': {
                // Plain %c and %s take wide arguments and need 'h' for narrow ones; %C and %S take
                // narrow arguments unless 'l' is given.
                const bool narrow = (conversion == L'C') ? spec.length != Length::Long
                                                         : spec.length == Length::Short;
                const int value = va_arg(ap, int);
                std::wstring text;
                if (narrow) {
                    const char ch = static_cast<char>(value);
                    // With a single byte to decode, values of 0x80 and above become the
                    // replacement character and a zero byte adds nothing.
                    AppendUtf8AsWide(text, &ch, 1);
                } else {
                    text += static_cast<wchar_t>(value);
                }
                AppendPadded(out, text, spec);
                break;
            }
            case L's':
            case L'S': {
                const bool narrow = (conversion == L'S') ? spec.length != Length::Long
                                                         : spec.length == Length::Short;
                std::wstring text;
                if (narrow) {
                    const char* s = va_arg(ap, const char*);
                    // The terminator is the only bound, so a narrow string needs one even when a
                    // precision is given.
                    AppendUtf8AsWide(text, s != nullptr ? s : "(null)", SIZE_MAX);
                } else {
                    const wchar_t* s = va_arg(ap, const wchar_t*);
                    text = s != nullptr ? s : L"(null)";
                }
                if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
                    // Precision cuts after conversion and counts wide characters, not UTF-8 bytes.
                    // It runs before padding, so "%-5.2s" turns "abc" into "ab" and three spaces.
                    text.resize(static_cast<size_t>(spec.precision));
                }
                AppendPadded(out, text, spec);
                break;
            }
            default:
                // Unknown conversion: keep it as written, consume nothing.
                out += L'%';
                out += conversion;
                break;
        }
    }
    va_end(ap);
    return out;
}

std::wstring FormatWide(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FormatWideV(format, args);
    va_end(args);
    return text;
}

}  // namespace vemo

#include "VemoVariant.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <system_error>

#include "VemoTaskMemory.h"
#include "WideFormatter.h"

namespace vemo {

namespace {

template <class Char>
Char* DuplicateText(const Char* text) {
    const size_t length = std::char_traits<Char>::length(text);
    Char* pCopy = static_cast<Char*>(CoTaskMemAlloc((length + 1) * sizeof(Char)));
    if (pCopy != nullptr) {
        std::memcpy(pCopy, text, (length + 1) * sizeof(Char));
    }
    return pCopy;
}

// ---- Text forms. Numbers go through to_chars, so no locale and no fixed
// buffer decides the outcome ("%lf" of 1e308 is over 300 characters).

void AppendSigned(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, end);
}

void AppendUnsigned(std::string& out, uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    out.append(digits, end);
}

// The "%lf" / "%f" form: fixed notation with six decimals.
void AppendFixed(std::string& out, double value) {
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-nan" : "nan";
        return;
    }
    std::string buffer(64, '\0');
    for (;;) {
        const auto converted =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6);
        if (converted.ec == std::errc()) {
            out.append(buffer.data(), converted.ptr);
            return;
        }
        buffer.resize(buffer.size() * 2);
    }
}

void AppendJoined(std::string& out, std::initializer_list<int64_t> values) {
    bool first = true;
    for (const int64_t value : values) {
        if (!first) {
            out += ',';
        }
        first = false;
        AppendSigned(out, value);
    }
}

// The narrow text form of every type that has one; false for the others.
bool MakeText(const VemoVariant& source, std::string& out) {
    switch (source.type) {
        case VEMO_VARIANT_BOOL:
            out = source.boolValue ? "true" : "false";
            return true;
        case VEMO_VARIANT_INT64:
            AppendSigned(out, source.int64Value);
            return true;
        case VEMO_VARIANT_DOUBLE:
            AppendFixed(out, source.doubleValue);
            return true;
        case VEMO_VARIANT_FLOAT:
            AppendFixed(out, source.floatValue);
            return true;
        case VEMO_VARIANT_RECT:
            AppendJoined(out, {source.rectValue.left, source.rectValue.top, source.rectValue.right,
                               source.rectValue.bottom});
            return true;
        case VEMO_VARIANT_SIZE:
            AppendJoined(out, {source.sizeValue.width, source.sizeValue.height});
            return true;
        case VEMO_VARIANT_POINT:
            AppendJoined(out, {source.pointValue.x, source.pointValue.y});
            return true;
        case VEMO_VARIANT_RATE:
        case VEMO_VARIANT_RATIO:
            // rate and ratio share one layout
            AppendUnsigned(out, source.rateValue.num);
            out += ',';
            AppendUnsigned(out, source.rateValue.den);
            return true;
        case VEMO_VARIANT_COLOR:
            AppendJoined(out, {source.colorValue.r, source.colorValue.g, source.colorValue.b, source.colorValue.a});
            return true;
        case VEMO_VARIANT_STRING:
            out = source.stringValue != nullptr ? source.stringValue : "";
            return true;
        case VEMO_VARIANT_WSTRING:
            if (source.wstringValue != nullptr) {
                AppendWideAsUtf8(out, source.wstringValue, std::numeric_limits<size_t>::max());
            }
            return true;
        default:
            return false;
    }
}

// Stores a narrow text as a string or (converted from UTF-8) a wide string.
VEMO_RESULT AssignText(VemoVariant* pDest, const std::string& text, VEMO_VARIANT_TYPE target) {
    VEMO_RESULT result;
    if (target == VEMO_VARIANT_STRING) {
        result = VariantAssignString(pDest, text.c_str());
    } else {
        std::wstring wide;
        AppendUtf8AsWide(wide, text.c_str(), text.size());
        result = VariantAssignWString(pDest, wide.c_str());
    }
    if (result != VEMO_OK) {
        VariantClear(pDest);
    }
    return result;
}

// ---- Text readers with the scanf rules the formats imply: blanks are
// skipped before a number, a literal must match exactly, reading stops at
// the first field that does not match. Overflow makes a field unreadable.

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) {
        ++p;
    }
    return p;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads [sign]digits into a 64-bit value within [minimum, maximum].
bool ReadInteger(const char*& p, int64_t minimum, int64_t maximum, int64_t& value) {
    const char* cursor = SkipBlanks(p);
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        ++cursor;
    }
    if (!IsDigit(*cursor)) {
        return false;
    }
    // Accumulate negatively so that the int64 minimum itself can be read.
    int64_t accumulated = 0;
    for (; IsDigit(*cursor); ++cursor) {
        const int digit = *cursor - '0';
        if (accumulated < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            return false;
        }
        accumulated = accumulated * 10 - digit;
    }
    if (!negative) {
        if (accumulated == std::numeric_limits<int64_t>::min()) {
            return false;
        }
        accumulated = -accumulated;
    }
    if (accumulated < minimum || accumulated > maximum) {
        return false;
    }
    value = accumulated;
    p = cursor;
    return true;
}

// Reads up to count integers separated by one literal character; returns how
// many were read (fields not read keep their values).
size_t ReadFields(const char* text, char separator, int64_t minimum, int64_t maximum, int64_t* pFields,
                  size_t count) {
    const char* p = text;
    size_t read = 0;
    while (read < count) {
        if (read > 0) {
            if (*p != separator) {
                break;
            }
            ++p;
        }
        if (!ReadInteger(p, minimum, maximum, pFields[read])) {
            break;
        }
        ++read;
    }
    return read;
}

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUInt32Max = std::numeric_limits<uint32_t>::max();

// A whole text holding one integer, decimal or 0x hexadecimal, with blanks
// around it. The whole text must be the number, so that an enum name such as
// "4K" is never taken for the number 4.
bool ReadInt64Text(const char* text, int64_t& value) {
    const char* p = SkipBlanks(text);
    bool negative = false;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') {
        negative = *digits == '-';
        ++digits;
    }
    const char* end;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        uint64_t magnitude = 0;
        const auto parsed = std::from_chars(digits + 2, digits + std::strlen(digits), magnitude, 16);
        if (parsed.ec != std::errc() || magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return false;
        }
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        end = parsed.ptr;
    } else {
        end = p;
        if (!ReadInteger(end, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value)) {
            return false;
        }
    }
    return *SkipBlanks(end) == '\0';
}

// "%lf" / "%f": blanks, then a number; the rest of the text is not looked at.
template <class Real>
bool ReadRealText(const char* text, Real& value) {
    const char* p = SkipBlanks(text);
    if (*p == '+') {
        ++p;
        if (*p == '-' || *p == '+') {
            return false;
        }
    }
    Real parsed{};
    const auto result = std::from_chars(p, p + std::strlen(p), parsed, std::chars_format::general);
    if (result.ec != std::errc()) {
        return false;
    }
    value = parsed;
    return true;
}

VEMO_RESULT ConvertText(const char* text, VEMO_VARIANT_TYPE target, VemoVariant* pDest) {
    VemoVariant converted;
    VEMO_RESULT result = VEMO_OK;
    switch (target) {
        case VEMO_VARIANT_STRING:
        case VEMO_VARIANT_WSTRING:
            return AssignText(pDest, text, target);
        case VEMO_VARIANT_BOOL:
            converted.boolValue = ParseBool(text, &result);
            break;
        case VEMO_VARIANT_INT64:
            result = ReadInt64Text(text, converted.int64Value) ? VEMO_OK : VEMO_INVALID_ARG;
            break;
        case VEMO_VARIANT_DOUBLE:
            result = ReadRealText(text, converted.doubleValue) ? VEMO_OK : VEMO_INVALID_ARG;
            break;
        case VEMO_VARIANT_FLOAT:
            result = ReadRealText(text, converted.floatValue) ? VEMO_OK : VEMO_INVALID_ARG;
            break;
        case VEMO_VARIANT_RECT: {
            int64_t fields[4] = {};
            result = ReadFields(text, ',', kInt32Min, kInt32Max, fields, 4) > 0 ? VEMO_OK : VEMO_INVALID_ARG;
            converted.rectValue = {static_cast<int32_t>(fields[0]), static_cast<int32_t>(fields[1]),
                                   static_cast<int32_t>(fields[2]), static_cast<int32_t>(fields[3])};
            break;
        }
        case VEMO_VARIANT_SIZE:
        case VEMO_VARIANT_POINT: {
            const VemoPoint pair = ParseSizeOrPoint(text, &result);
            converted.pointValue = pair;  // size and point share one layout
            break;
        }
        case VEMO_VARIANT_RATE:
        case VEMO_VARIANT_RATIO: {
            int64_t fields[2] = {};
            result = ReadFields(text, ',', 0, kUInt32Max, fields, 2) > 0 ? VEMO_OK : VEMO_INVALID_ARG;
            converted.rateValue = {static_cast<uint32_t>(fields[0]), static_cast<uint32_t>(fields[1])};
            break;
        }
        case VEMO_VARIANT_COLOR:
            converted.colorValue = ParseColor(text, &result);
            break;
        default:
            return VEMO_INVALID_ARG;
    }
    if (result != VEMO_OK) {
        return result;
    }
    converted.type = target;
    *pDest = converted;
    return VEMO_OK;
}

// ---- Numbers among bool, int64, double and float. A real that is NaN or
// outside the int64 range has no integer value; a finite double beyond the
// float range has no float value.

bool ReadNumber(const VemoVariant& source, double& real, int64_t& integer, bool& isInteger) {
    switch (source.type) {
        case VEMO_VARIANT_BOOL:
            integer = source.boolValue ? 1 : 0;
            isInteger = true;
            return true;
        case VEMO_VARIANT_INT64:
            integer = source.int64Value;
            isInteger = true;
            return true;
        case VEMO_VARIANT_DOUBLE:
            real = source.doubleValue;
            isInteger = false;
            return true;
        case VEMO_VARIANT_FLOAT:
            real = source.floatValue;
            isInteger = false;
            return true;
        default:
            return false;
    }
}

VEMO_RESULT ConvertNumber(const VemoVariant& source, VEMO_VARIANT_TYPE target, VemoVariant* pDest) {
    double real = 0.0;
    int64_t integer = 0;
    bool isInteger = false;
    ReadNumber(source, real, integer, isInteger);
    VemoVariant converted;
    switch (target) {
        case VEMO_VARIANT_BOOL:
            converted.boolValue = isInteger ? integer != 0 : real != 0.0;
            break;
        case VEMO_VARIANT_INT64:
            if (isInteger) {
                converted.int64Value = integer;
            } else {
                // 2^63 is exact as a double; everything below it truncates into range.
                if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0)) {
                    return VEMO_INVALID_ARG;
                }
                converted.int64Value = static_cast<int64_t>(real);
            }
            break;
        case VEMO_VARIANT_DOUBLE:
            converted.doubleValue = isInteger ? static_cast<double>(integer) : real;
            break;
        case VEMO_VARIANT_FLOAT:
            if (isInteger) {
                converted.floatValue = static_cast<float>(integer);
            } else {
                if (std::isfinite(real) && std::fabs(real) > FLT_MAX) {
                    return VEMO_INVALID_ARG;
                }
                converted.floatValue = static_cast<float>(real);
            }
            break;
        default:
            return VEMO_INVALID_ARG;
    }
    converted.type = target;
    *pDest = converted;
    return VEMO_OK;
}

// Converts into an empty destination that is not the source.
VEMO_RESULT Convert(const VemoVariant& source, VEMO_VARIANT_TYPE target, VemoVariant* pDest) {
    const bool toText = target == VEMO_VARIANT_STRING || target == VEMO_VARIANT_WSTRING;
    switch (source.type) {
        case VEMO_VARIANT_EMPTY:
            if (toText) {
                return AssignText(pDest, std::string(), target);
            }
            if (target == VEMO_VARIANT_BOOL || target == VEMO_VARIANT_INT64 || target == VEMO_VARIANT_DOUBLE ||
                target == VEMO_VARIANT_FLOAT) {
                VemoVariant zero;  // the payload is all zero bits: false, 0, 0.0
                zero.type = target;
                *pDest = zero;
                return VEMO_OK;
            }
            return VEMO_INVALID_ARG;
        case VEMO_VARIANT_BOOL:
        case VEMO_VARIANT_INT64:
        case VEMO_VARIANT_DOUBLE:
        case VEMO_VARIANT_FLOAT:
            if (!toText) {
                return ConvertNumber(source, target, pDest);
            }
            [[fallthrough]];
        case VEMO_VARIANT_RECT:
        case VEMO_VARIANT_SIZE:
        case VEMO_VARIANT_POINT:
        case VEMO_VARIANT_RATE:
        case VEMO_VARIANT_RATIO:
        case VEMO_VARIANT_COLOR: {
            if (!toText) {
                return VEMO_INVALID_ARG;
            }
            std::string text;
            MakeText(source, text);
            return AssignText(pDest, text, target);
        }
        case VEMO_VARIANT_STRING:
        case VEMO_VARIANT_WSTRING: {
            std::string text;
            MakeText(source, text);
            return ConvertText(text.c_str(), target, pDest);
        }
        default:
            return VEMO_INVALID_ARG;
    }
}

// Unit by unit up to the terminator; a null holder reads as the empty text.
template <class Char>
bool TextsEqual(const Char* first, const Char* second) {
    static constexpr Char kEmpty[1] = {0};
    const Char* a = first != nullptr ? first : kEmpty;
    const Char* b = second != nullptr ? second : kEmpty;
    for (; *a == *b; ++a, ++b) {
        if (*a == 0) {
            return true;
        }
    }
    return false;
}

bool FloatsEqual(std::initializer_list<float> first, std::initializer_list<float> second) {
    auto a = first.begin();
    for (auto b = second.begin(); b != second.end(); ++a, ++b) {
        if (!(*a == *b)) {
            return false;
        }
    }
    return true;
}

// The typed getters' rule: empty gives zero, the own type its payload,
// others a successful conversion's payload, else zero.
VemoVariant ReadAs(const VemoVariant* pVariant, VEMO_VARIANT_TYPE type) {
    VemoVariant value;
    if (pVariant == nullptr || pVariant->type == VEMO_VARIANT_EMPTY) {
        return value;
    }
    if (pVariant->type == type) {
        return *pVariant;
    }
    VemoVariant converted;
    if (VariantChangeType(&converted, pVariant, type) == VEMO_OK) {
        value = converted;  // no owned payload for the getter types
    }
    VariantClear(&converted);
    return value;
}

}  // namespace

void VariantInit(VemoVariant* pVariant) {
    if (pVariant != nullptr) {
        pVariant->type = VEMO_VARIANT_EMPTY;
    }
}

void VariantClear(VemoVariant* pVariant) {
    if (pVariant == nullptr) {
        return;
    }
    switch (pVariant->type) {
        case VEMO_VARIANT_STRING:
            CoTaskMemFree(pVariant->stringValue);
            pVariant->stringValue = nullptr;
            break;
        case VEMO_VARIANT_WSTRING:
            CoTaskMemFree(pVariant->wstringValue);
            pVariant->wstringValue = nullptr;
            break;
        case VEMO_VARIANT_INTERFACE:
            if (pVariant->pInterface != nullptr) {
                VemoInterface* pInterface = pVariant->pInterface;
                pVariant->pInterface = nullptr;
                pInterface->Release();
            }
            break;
        default:
            break;
    }
    pVariant->type = VEMO_VARIANT_EMPTY;
}

VEMO_RESULT VariantCopy(VemoVariant* pDest, const VemoVariant* pSrc) {
    if (pDest == nullptr || pSrc == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (pDest == pSrc) {
        return VEMO_OK;
    }
    if (pSrc->type >= VEMO_VARIANT_TYPE_COUNT) {
        return VEMO_INVALID_ARG;
    }
    switch (pSrc->type) {
        case VEMO_VARIANT_STRING:
            if (pSrc->stringValue == nullptr) {
                *pDest = *pSrc;
                return VEMO_OK;
            }
            return VariantAssignString(pDest, pSrc->stringValue);
        case VEMO_VARIANT_WSTRING:
            if (pSrc->wstringValue == nullptr) {
                *pDest = *pSrc;
                return VEMO_OK;
            }
            return VariantAssignWString(pDest, pSrc->wstringValue);
        case VEMO_VARIANT_INTERFACE:
            *pDest = *pSrc;
            if (pDest->pInterface != nullptr) {
                pDest->pInterface->Acquire();
            }
            return VEMO_OK;
        default:
            *pDest = *pSrc;
            return VEMO_OK;
    }
}

VEMO_RESULT VariantAssignString(VemoVariant* pVariant, const char* text) {
    if (pVariant == nullptr || text == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    pVariant->type = VEMO_VARIANT_STRING;
    pVariant->stringValue = DuplicateText(text);
    return pVariant->stringValue != nullptr ? VEMO_OK : VEMO_OUT_OF_MEMORY;
}

VEMO_RESULT VariantAssignWString(VemoVariant* pVariant, const wchar_t* text) {
    if (pVariant == nullptr || text == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    pVariant->type = VEMO_VARIANT_WSTRING;
    pVariant->wstringValue = DuplicateText(text);
    return pVariant->wstringValue != nullptr ? VEMO_OK : VEMO_OUT_OF_MEMORY;
}

VEMO_RESULT VariantCompare(const VemoVariant* pFirst, const VemoVariant* pSecond, bool* pEqual) {
    if (pFirst == nullptr || pSecond == nullptr || pEqual == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (pFirst == pSecond) {
        *pEqual = true;
        return VEMO_OK;
    }
    if (pFirst->type != pSecond->type) {
        *pEqual = false;
        return VEMO_OK;
    }
    const VemoVariant& a = *pFirst;
    const VemoVariant& b = *pSecond;
    switch (a.type) {
        case VEMO_VARIANT_EMPTY:
            *pEqual = true;
            break;
        case VEMO_VARIANT_BOOL:
            *pEqual = a.boolValue == b.boolValue;
            break;
        case VEMO_VARIANT_INT64:
            *pEqual = a.int64Value == b.int64Value;
            break;
        case VEMO_VARIANT_DOUBLE:
            *pEqual = a.doubleValue == b.doubleValue;  // false for a NaN on either side
            break;
        case VEMO_VARIANT_RECT:
            *pEqual = a.rectValue.left == b.rectValue.left && a.rectValue.top == b.rectValue.top &&
                      a.rectValue.right == b.rectValue.right && a.rectValue.bottom == b.rectValue.bottom;
            break;
        case VEMO_VARIANT_SIZE:
        case VEMO_VARIANT_POINT:
        case VEMO_VARIANT_RATE:
        case VEMO_VARIANT_RATIO:
            // two 32-bit fields in the same place for all four
            *pEqual = a.rateValue.num == b.rateValue.num && a.rateValue.den == b.rateValue.den;
            break;
        case VEMO_VARIANT_COLOR:
            *pEqual = a.colorValue.Value() == b.colorValue.Value();
            break;
        case VEMO_VARIANT_STRING:
            *pEqual = TextsEqual(a.stringValue, b.stringValue);
            break;
        case VEMO_VARIANT_WSTRING:
            *pEqual = TextsEqual(a.wstringValue, b.wstringValue);
            break;
        case VEMO_VARIANT_INTERFACE:
            *pEqual = a.pInterface == b.pInterface;
            break;
        case VEMO_VARIANT_FLOAT:
            *pEqual = a.floatValue == b.floatValue;
            break;
        case VEMO_VARIANT_FLOAT_SIZE:
            *pEqual = FloatsEqual({a.floatSizeValue.width, a.floatSizeValue.height},
                                  {b.floatSizeValue.width, b.floatSizeValue.height});
            break;
        case VEMO_VARIANT_FLOAT_POINT2D:
            *pEqual = FloatsEqual({a.floatPoint2DValue.x, a.floatPoint2DValue.y},
                                  {b.floatPoint2DValue.x, b.floatPoint2DValue.y});
            break;
        case VEMO_VARIANT_FLOAT_POINT3D:
            *pEqual = FloatsEqual({a.floatPoint3DValue.x, a.floatPoint3DValue.y, a.floatPoint3DValue.z},
                                  {b.floatPoint3DValue.x, b.floatPoint3DValue.y, b.floatPoint3DValue.z});
            break;
        case VEMO_VARIANT_FLOAT_VECTOR4D:
            *pEqual = FloatVector4Equal(a.floatVector4DValue, b.floatVector4DValue);
            break;
        default:
            return VEMO_INVALID_ARG;
    }
    return VEMO_OK;
}

VEMO_RESULT VariantChangeType(VemoVariant* pDest, const VemoVariant* pSrc, VEMO_VARIANT_TYPE newType) {
    if (pDest == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    const VemoVariant* pSource = pSrc != nullptr ? pSrc : pDest;
    if (pSource == pDest) {
        if (pSource->type == newType) {
            return VEMO_OK;
        }
        // Converted beside the source, so a failed change keeps the value.
        VemoVariant converted;
        const VEMO_RESULT result = Convert(*pSource, newType, &converted);
        if (result == VEMO_OK) {
            VariantClear(pDest);
            *pDest = converted;
        }
        return result;
    }
    // The destination is cleared first in every case, so its old text or
    // interface is never lost.
    VariantClear(pDest);
    if (pSource->type == newType) {
        return VariantCopy(pDest, pSource);
    }
    return Convert(*pSource, newType, pDest);
}

void VariantToString(const VemoVariant* pVariant, char** ppText) {
    if (ppText == nullptr) {
        return;
    }
    *ppText = VariantToNarrowString(pVariant);
}

char* VariantToNarrowString(const VemoVariant* pVariant) {
    if (pVariant == nullptr) {
        return nullptr;
    }
    if (pVariant->type == VEMO_VARIANT_STRING) {
        return pVariant->stringValue != nullptr ? DuplicateText(pVariant->stringValue) : nullptr;
    }
    VemoVariant text;
    if (VariantChangeType(&text, pVariant, VEMO_VARIANT_STRING) != VEMO_OK) {
        return nullptr;
    }
    return text.stringValue;  // handed over to the caller
}

bool VariantToBool(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_BOOL).boolValue;
}

int64_t VariantToInt64(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_INT64).int64Value;
}

double VariantToDouble(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_DOUBLE).doubleValue;
}

float VariantToFloat(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_FLOAT).floatValue;
}

VemoRect VariantToRect(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_RECT).rectValue;
}

VemoSize VariantToSize(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_SIZE).sizeValue;
}

VemoPoint VariantToPoint(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_POINT).pointValue;
}

VemoFloatSize VariantToFloatSize(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_FLOAT_SIZE).floatSizeValue;
}

VemoFloatPoint2D VariantToFloatPoint2D(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_FLOAT_POINT2D).floatPoint2DValue;
}

VemoFloatPoint3D VariantToFloatPoint3D(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_FLOAT_POINT3D).floatPoint3DValue;
}

VemoFloatVector4D VariantToFloatVector4D(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_FLOAT_VECTOR4D).floatVector4DValue;
}

VemoRate VariantToRate(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_RATE).rateValue;
}

VemoRatio VariantToRatio(const VemoVariant* pVariant) {
    return ReadAs(pVariant, VEMO_VARIANT_RATIO).ratioValue;
}

bool ParseBool(const char* text, VEMO_RESULT* pResult) {
    static const char* const kTrue[] = {"true", "True", "TRUE", "1"};
    static const char* const kFalse[] = {"false", "False", "FALSE", "0"};
    VEMO_RESULT result = VEMO_INVALID_ARG;
    bool value = false;
    if (text != nullptr) {
        for (const char* candidate : kTrue) {
            if (std::strcmp(text, candidate) == 0) {
                value = true;
                result = VEMO_OK;
            }
        }
        for (const char* candidate : kFalse) {
            if (std::strcmp(text, candidate) == 0) {
                result = VEMO_OK;
            }
        }
    }
    if (pResult != nullptr) {
        *pResult = result;
    }
    return value;
}

VemoPoint ParseSizeOrPoint(const char* text, VEMO_RESULT* pResult) {
    int64_t fields[2] = {};
    size_t read = 0;
    if (text != nullptr) {
        if (std::strchr(text, ',') != nullptr) {
            read = ReadFields(text, ',', kInt32Min, kInt32Max, fields, 2);
        } else if (std::strchr(text, 'x') != nullptr) {
            read = ReadFields(text, 'x', kInt32Min, kInt32Max, fields, 2);
        }
    }
    if (pResult != nullptr) {
        *pResult = read > 0 ? VEMO_OK : VEMO_INVALID_ARG;
    }
    if (read == 0) {
        return VemoPoint{0, 0};
    }
    return VemoPoint{static_cast<int32_t>(fields[0]), static_cast<int32_t>(fields[1])};
}

VemoColor ParseColor(const char* text, VEMO_RESULT* pResult) {
    int64_t fields[4] = {};
    const size_t read = text != nullptr ? ReadFields(text, ',', 0, kUInt32Max, fields, 4) : 0;
    if (pResult != nullptr) {
        *pResult = read > 0 ? VEMO_OK : VEMO_INVALID_ARG;
    }
    if (read == 0) {
        return VemoColor{0, 0, 0, 255};
    }
    return VemoColor{static_cast<uint8_t>(fields[0] & 0xFF), static_cast<uint8_t>(fields[1] & 0xFF),
                     static_cast<uint8_t>(fields[2] & 0xFF), static_cast<uint8_t>(fields[3] & 0xFF)};
}

bool FloatVector4Equal(const VemoFloatVector4D& first, const VemoFloatVector4D& second) {
    return first.x == second.x && first.y == second.y && first.z == second.z && first.w == second.w;
}

}  // namespace vemo

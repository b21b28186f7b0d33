#include "JSONParserImpl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>
#include <system_error>

namespace vemo {

namespace {

using ParseResult = JSONParser::ParseResult;
using OutputFormat = JSONParser::OutputFormat;
constexpr size_t kNotFound = std::string_view::npos;

// A set of bytes as a lookup table.
struct ByteClass {
    std::array<bool, 256> member{};
    constexpr explicit ByteClass(std::string_view bytes) {
        for (char c : bytes) {
            member[static_cast<unsigned char>(c)] = true;
        }
    }
    constexpr bool operator()(char c) const { return member[static_cast<unsigned char>(c)]; }
};

constexpr ByteClass kBlanks(std::string_view(" \t\n\r"));
constexpr ByteClass kArrayLead(std::string_view(" \t\n\r"));
constexpr ByteClass kScalarEnd(std::string_view("\t\n\r,:}] "));
// Bytes around a bare value's text.
constexpr ByteClass kValueStops(std::string_view("\"'\n\r,[{}]"));
constexpr ByteClass kSpaceTab(std::string_view(" \t"));
// The C library's white space, skipped before a number.
constexpr ByteClass kNumberLead(std::string_view(" \t\n\v\f\r"));

size_t FindIn(std::string_view text, size_t pos, const ByteClass& set) {
    for (; pos < text.size(); ++pos) {
        if (set(text[pos])) {
            return pos;
        }
    }
    return kNotFound;
}

size_t SkipIn(std::string_view text, size_t pos, const ByteClass& set) {
    while (pos < text.size() && set(text[pos])) {
        ++pos;
    }
    return pos;
}

size_t FindByte(std::string_view text, size_t pos, size_t limit, char c) {
    if (pos >= limit) {
        return kNotFound;
    }
    const void* hit = std::memchr(text.data() + pos, c, limit - pos);
    return hit == nullptr ? kNotFound : static_cast<const char*>(hit) - text.data();
}

// Base-10 integer of a value text, read like the C library's strtoll/strtoull:
// leading white space, a sign, digits up to the first other byte.
struct IntegerText {
    bool negative = false;
    bool overflow = false;  // the digits do not fit in 64 bits
    uint64_t magnitude = 0;
};

IntegerText ReadIntegerText(std::string_view text) {
    IntegerText result;
    size_t pos = SkipIn(text, 0, kNumberLead);
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        result.negative = text[pos] == '-';
        ++pos;
    }
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        if (result.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            result.overflow = true;
        } else {
            result.magnitude = result.magnitude * 10 + digit;
        }
    }
    return result;
}

template <class T>
T SignedFromText(std::string_view text) {
    const IntegerText number = ReadIntegerText(text);
    const uint64_t maxMagnitude = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (number.negative) {
        if (number.overflow || number.magnitude > maxMagnitude + 1) {
            return std::numeric_limits<T>::min();
        }
        return static_cast<T>(-static_cast<int64_t>(number.magnitude - 1) - 1);
    }
    if (number.overflow || number.magnitude > maxMagnitude) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(number.magnitude);
}

template <class T>
T UnsignedFromText(std::string_view text) {
    const IntegerText number = ReadIntegerText(text);
    if (number.overflow || number.magnitude > std::numeric_limits<T>::max()) {
        return std::numeric_limits<T>::max();
    }
    const T value = static_cast<T>(number.magnitude);
    return number.negative ? static_cast<T>(T{0} - value) : value;
}

// Decimal exponent of the leading digit of a number text that from_chars
// found out of range: positive means too large, else too small.
int64_t DecimalMagnitude(std::string_view number) {
    size_t pos = 0;
    int64_t magnitude = 0;
    bool seenDigit = false;
    bool afterPoint = false;
    for (; pos < number.size(); ++pos) {
        const char c = number[pos];
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            if (c != '0') {
                seenDigit = true;
            }
            if (!afterPoint && seenDigit) {
                ++magnitude;
            } else if (afterPoint && !seenDigit) {
                --magnitude;
            }
        } else {
            break;
        }
    }
    if (pos < number.size() && (number[pos] == 'e' || number[pos] == 'E')) {
        const int64_t exponent = SignedFromText<int32_t>(number.substr(pos + 1));
        magnitude += exponent;
    }
    return magnitude;
}

// Decimal floating-point text read like strtod in the "C" locale, up to the
// first byte that cannot continue the number; 0 when none can be read.
double DoubleFromText(std::string_view text) {
    size_t pos = SkipIn(text, 0, kNumberLead);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || text[pos] == '+' || text[pos] == '-') {
        return 0.0;
    }
    double value = 0.0;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(first, last, value, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range) {
        const bool tooLarge = DecimalMagnitude(std::string_view(first, read.ptr - first)) > 0;
        value = tooLarge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (read.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

template <class T>
std::string DecimalText(T value) {
    char buffer[24];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, written.ptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Element classes

namespace {

// The identities of an element: Element, then its own interface, nothing else.
template <class I>
class ElementImpl : public VemoInterfaceImpl<I>, public JSONParserImpl::ElementHelper {
public:
    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == JSONParser::Element::IID() || iid == I::IID()) {
            *ppInterface = static_cast<I*>(this);
            this->Acquire();
            return VEMO_OK;
        }
        return VEMO_NO_INTERFACE;
    }

    JSONParser::Element* AsElement() override { return static_cast<I*>(this); }

    ParseResult Parse(std::string_view text, size_t begin, size_t end) override {
        JSONParserImpl::ScanMemo memo;
        return ParseAt(JSONParserImpl::ParseContext{text, 1}, begin, std::min(end, text.size()), memo);
    }

    std::string Stringify() override { return Stringify(JSONParser::kCompactFormat, 0); }

    std::string Stringify(const OutputFormat& format, uint32_t level) override {
        std::string out;
        AppendTo(out, format, level);
        return out;
    }
};

}  // namespace

class JSONParserImpl::ValueImpl final : public ElementImpl<JSONParser::Value> {
public:
    bool IsValue() const override { return true; }

    // Reads a bare scalar; the text is not bounded by end (a value written
    // as 1 2 reads as "1 2").
    ParseResult ParseAt(const ParseContext& context, size_t begin, size_t end, ScanMemo& memo) override {
        const std::string_view text = context.text;
        if (begin == end) {
            m_Text.clear();
            m_Kind = KIND_STRING;
            return {PARSE_OK, begin};
        }
        size_t start;
        if (memo.leadFrom <= begin && begin < memo.leadTo) {
            start = memo.leadTo;
        } else {
            start = SkipIn(text, SkipIn(text, begin, kValueStops), kSpaceTab);
            memo.leadFrom = begin;
            memo.leadTo = start;
        }
        if (start >= text.size()) {
            return {PARSE_NO_ELEMENT, begin};
        }
        size_t stop;
        if (memo.findFrom <= start + 1 && start + 1 <= memo.findTo) {
            stop = memo.findTo;
        } else {
            stop = FindIn(text, start + 1, kValueStops);
            memo.findFrom = start + 1;
            memo.findTo = stop == kNotFound ? text.size() : stop;
        }
        if (stop >= text.size()) {  // also kNotFound
            return {PARSE_NO_ELEMENT, begin};
        }
        if (stop == memo.trimStop && (memo.trimTo > memo.trimLow || start >= memo.trimLow)) {
            stop = std::max(start, memo.trimTo);
        } else {
            memo.trimStop = stop;
            memo.trimLow = start;
            while (stop > start && kSpaceTab(text[stop - 1])) {
                --stop;
            }
            memo.trimTo = stop;
        }
        const std::string_view read = text.substr(start, stop - start);
        m_Text.assign(read.data(), read.size());
        if (read == "null") {
            m_Kind = KIND_NULL;
        } else if (read == "true" || read == "false") {
            m_Kind = KIND_BOOL;
        } else {
            m_Kind = KIND_NUMBER;
        }
        return {PARSE_OK, begin};
    }

    void AppendTo(std::string& out, const OutputFormat&, uint32_t) override {
        if ((m_Kind == KIND_STRING || m_Text.empty()) && m_Kind != KIND_NULL) {
            out += '"';
            out += m_Text;
            out += '"';
        } else {
            out += m_Text;
        }
    }

    void AssignString(std::string_view text) {
        m_Text.assign(text.data(), text.size());
        m_Kind = KIND_STRING;
    }

    void SetValue(std::string_view text) override { AssignString(text); }
    void SetValueAsInt32(int32_t value) override { SetNumber(DecimalText(value)); }
    void SetValueAsUInt32(uint32_t value) override { SetNumber(DecimalText(value)); }
    void SetValueAsInt64(int64_t value) override { SetNumber(DecimalText(value)); }
    void SetValueAsUInt64(uint64_t value) override { SetNumber(DecimalText(value)); }

    void SetValueAsDouble(double value) override {
        if (std::isnan(value) || std::isinf(value)) {
            SetToNull();
            return;
        }
        // Fixed notation with sixteen decimals, as "%.16lf" in the "C" locale.
        char buffer[std::numeric_limits<double>::max_exponent10 + 40];
        const std::to_chars_result written =
            std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 16);
        std::string text(buffer, written.ptr);
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') {
                text.pop_back();
            }
            if (text.back() == '.') {
                text.pop_back();
            }
        }
        SetNumber(std::move(text));
    }

    void SetValueAsFloat(float value) override { SetValueAsDouble(static_cast<double>(value)); }

    void SetValueAsBool(bool value) override {
        m_Text = value ? "true" : "false";
        m_Kind = KIND_BOOL;
    }

    void SetValueAsTime(int64_t seconds, uint32_t isUtc) override {
        if (isUtc != 1) {
            const time_t time = static_cast<time_t>(seconds);
            struct tm local {};
            if (localtime_r(&time, &local) != nullptr) {
                const time_t back = mktime(&local);
                if (back != static_cast<time_t>(-1)) {
                    seconds = static_cast<int64_t>(back);
                }
            }
        }
        SetNumber(DecimalText(seconds));
    }

    void SetToNull() override {
        m_Text = "null";
        m_Kind = KIND_NULL;
    }

    const std::string& GetValue() override { return m_Text; }
    int32_t GetValueAsInt32() override { return SignedFromText<int32_t>(m_Text); }
    uint32_t GetValueAsUInt32() override { return UnsignedFromText<uint32_t>(m_Text); }
    int64_t GetValueAsInt64() override { return SignedFromText<int64_t>(m_Text); }
    uint64_t GetValueAsUInt64() override { return UnsignedFromText<uint64_t>(m_Text); }
    double GetValueAsDouble() override { return DoubleFromText(m_Text); }
    float GetValueAsFloat() override { return static_cast<float>(DoubleFromText(m_Text)); }

    bool GetValueAsBool() override {
        if (m_Text.empty()) {
            return false;
        }
        if (m_Kind == KIND_BOOL) {
            return m_Text == "true";
        }
        return DoubleFromText(m_Text) != 0.0;
    }

    int64_t GetValueAsTime() override {
        if (m_Text.empty() || m_Kind != KIND_STRING) {
            return 0;
        }
        return SignedFromText<int64_t>(m_Text);
    }

    bool IsNull() override { return m_Kind == KIND_NULL; }

private:
    void SetNumber(std::string text) {
        m_Text = std::move(text);
        m_Kind = KIND_NUMBER;
    }

    std::string m_Text;
    uint32_t m_Kind = KIND_UNSET;
};

class JSONParserImpl::ArrayImpl final : public ElementImpl<JSONParser::Array> {
public:
    ~ArrayImpl() override {
        for (const Entry& entry : m_Entries) {
            if (entry.pElement != nullptr) {
                entry.pElement->Release();
            }
        }
    }

    ParseResult ParseAt(const ParseContext& context, size_t begin, size_t end, ScanMemo&) override {
        const std::string_view text = context.text;
        ScanMemo memo;
        size_t pos = begin + 1;
        for (;;) {
            // Spaces are skipped here too, so that "[ ]" is an empty array.
            const size_t lead = SkipIn(text, pos, kArrayLead);
            if (lead >= text.size()) {
                return {PARSE_NO_ELEMENT, pos};
            }
            if (text[lead] == ']' && lead + 1 == end) {
                return {PARSE_OK, begin};
            }
            const Created created = CreateElement(context, lead, memo);
            if (created.result.code != PARSE_OK) {
                return created.result;
            }
            m_Entries.push_back({created.pElement->AsElement(), created.pElement});
            if (created.end >= text.size()) {
                return {PARSE_TRUNCATED, created.start};
            }
            const size_t next = SkipIn(text, created.end, kBlanks);
            if (next >= text.size()) {
                return {PARSE_TRUNCATED, created.start};
            }
            if (text[next] != ',') {
                return {PARSE_OK, begin};
            }
            pos = next + 1;
        }
    }

    void AppendTo(std::string& out, const OutputFormat& format, uint32_t level) override {
        AppendIndent(out, format, level);
        out += '[';
        bool brokeLine = false;
        for (size_t i = 0; i < m_Entries.size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            const Entry& entry = m_Entries[i];
            if (format.pretty == 1 && IsNodeEntry(entry)) {
                out += '\n';
                brokeLine = true;
            }
            AppendEntry(out, entry, format, level + 1);
        }
        if (format.pretty == 1 && brokeLine) {
            out += '\n';
        }
        AppendIndent(out, format, level);
        out += ']';
    }

    size_t GetElementCount() override { return m_Entries.size(); }

    Element* GetElementAt(size_t index) override {
        return index < m_Entries.size() ? m_Entries[index].pElement : nullptr;
    }

    void AddElement(Element* pElement) override { m_Entries.push_back(MakeEntry(pElement)); }

private:
    static bool IsNodeEntry(const Entry& entry) {
        if (entry.pHelper != nullptr) {
            return entry.pHelper->IsNode();
        }
        return VemoInterfacePtr_T<JSONParser::Node>::QueryFrom(entry.pElement).GetPtr() != nullptr;
    }

    std::vector<Entry> m_Entries;
};

class JSONParserImpl::NodeImpl final : public ElementImpl<JSONParser::Node> {
public:
    bool IsNode() const override { return true; }

    ~NodeImpl() override {
        for (const Member& member : m_Members) {
            if (member.entry.pElement != nullptr) {
                member.entry.pElement->Release();
            }
        }
    }

    ParseResult ParseAt(const ParseContext& context, size_t begin, size_t end, ScanMemo&) override {
        (void)end;  // members are read as far as the member loop reaches
        if (!m_Members.empty()) {
            return ParseMembers(context, begin, true);
        }
        // Members are collected in text order and sorted once at the end, so
        // that a wide object is not re-sorted on every insertion.
        ParseResult result = ParseMembers(context, begin, false);
        const ParseResult duplicate = SortCollected();
        return duplicate.code != PARSE_OK ? duplicate : result;
    }

    void AppendTo(std::string& out, const OutputFormat& format, uint32_t level) override {
        const bool pretty = format.pretty == 1;
        const bool breakBefore = pretty && format.breakBeforeContainer == 1;
        AppendIndent(out, format, level);
        out += '{';
        for (size_t i = 0; i < m_Members.size(); ++i) {
            const Member& member = m_Members[i];
            if (i != 0) {
                out += ',';
            }
            if (pretty) {
                out += '\n';
            }
            AppendIndent(out, format, level + 1);
            out += '"';
            out += member.name;
            out += '"';
            out += pretty ? " : " : ":";
            if (breakBefore && !IsValueEntry(member.entry)) {
                out += '\n';
            }
            AppendEntry(out, member.entry, format, level + 1);
        }
        if (breakBefore) {
            out += '\n';
        }
        AppendIndent(out, format, level);
        out += '}';
    }

    size_t GetElementCount() override { return m_Members.size(); }

    Element* GetElementByName(std::string_view name) override {
        const auto it = LowerBound(name);
        return it != m_Members.end() && it->name == name ? it->entry.pElement : nullptr;
    }

    VEMO_RESULT AddElement(std::string_view name, Element* pElement) override {
        return Insert(name, MakeEntry(pElement)) ? VEMO_OK : static_cast<VEMO_RESULT>(PARSE_DUPLICATE_NAME);
    }

    Element* GetElementAt(size_t index, std::string* pName) override {
        if (index >= m_Members.size()) {
            return nullptr;
        }
        if (pName != nullptr) {
            *pName = m_Members[index].name;
        }
        return m_Members[index].entry.pElement;
    }

private:
    struct Member {
        std::string name;
        Entry entry;
        uint64_t offset;  // of the name's opening quote, while collecting
    };

    std::vector<Member>::iterator LowerBound(std::string_view name) {
        return std::lower_bound(m_Members.begin(), m_Members.end(), name,
                                [](const Member& member, std::string_view key) { return member.name < key; });
    }

    // Takes over the entry's reference; false (and released) for a name present already.
    bool Insert(std::string_view name, const Entry& entry) {
        const auto it = LowerBound(name);
        if (it != m_Members.end() && it->name == name) {
            if (entry.pElement != nullptr) {
                entry.pElement->Release();
            }
            return false;
        }
        m_Members.insert(it, Member{std::string(name), entry, 0});
        return true;
    }

    static bool IsValueEntry(const Entry& entry) {
        if (entry.pElement == nullptr) {
            return true;  // printed as null
        }
        if (entry.pHelper != nullptr) {
            return entry.pHelper->IsValue();
        }
        return VemoInterfacePtr_T<JSONParser::Value>::QueryFrom(entry.pElement).GetPtr() != nullptr;
    }

    ParseResult ParseMembers(const ParseContext& context, size_t begin, bool insertNow) {
        const std::string_view text = context.text;
        ScanMemo memo;
        size_t closeFrom = kNotFound;  // the next '}' at or after closeFrom is closeAt
        size_t closeAt = kNotFound;
        size_t pos = begin;
        m_Sorted = true;
        for (;;) {
            if (closeFrom == kNotFound || pos < closeFrom || (closeAt != kNotFound && pos > closeAt)) {
                closeFrom = pos;
                closeAt = FindByte(text, pos, text.size(), '}');
            }
            const size_t quote = FindByte(text, pos, closeAt == kNotFound ? text.size() : closeAt, '"');
            if (quote == kNotFound) {
                return closeAt != kNotFound ? ParseResult{PARSE_OK, begin} : ParseResult{PARSE_MISSING_QUOTE, begin};
            }
            const size_t nameEnd = FindByte(text, quote + 1, text.size(), '"');
            if (nameEnd == kNotFound) {
                return {PARSE_MISSING_QUOTE, quote};
            }
            const size_t colon = FindByte(text, nameEnd + 1, text.size(), ':');
            if (colon == kNotFound) {
                return {PARSE_NO_SEPARATOR, quote};
            }
            const Created created = CreateElement(context, colon + 1, memo);
            if (created.result.code != PARSE_OK) {
                return created.result;
            }
            const Entry entry{created.pElement->AsElement(), created.pElement};
            size_t next = created.end < text.size() ? SkipIn(text, created.end, kBlanks) : text.size();
            if (next >= text.size()) {
                entry.pElement->Release();
                return {PARSE_TRUNCATED, quote};
            }
            const std::string_view name = text.substr(quote + 1, nameEnd - quote - 1);
            if (insertNow) {
                if (!Insert(name, entry)) {
                    return {PARSE_DUPLICATE_NAME, quote};
                }
            } else {
                if (!m_Members.empty() && !(m_Members.back().name < name)) {
                    m_Sorted = false;
                }
                m_Members.push_back(Member{std::string(name), entry, quote});
            }
            if (text[next] != ',') {
                return {PARSE_OK, begin};
            }
            pos = next + 1;
        }
    }

    // Sorts members collected in text order; a name read twice fails with 7
    // at the later occurrence that comes first in the text, and the repeats
    // are dropped so that the node still holds each name once.
    ParseResult SortCollected() {
        if (m_Sorted) {
            return {PARSE_OK, 0};
        }
        std::sort(m_Members.begin(), m_Members.end(), [](const Member& a, const Member& b) {
            const int order = a.name.compare(b.name);
            return order != 0 ? order < 0 : a.offset < b.offset;
        });
        uint64_t firstRepeat = std::numeric_limits<uint64_t>::max();
        size_t kept = 0;
        for (size_t i = 1; i < m_Members.size(); ++i) {
            Member& member = m_Members[i];
            if (member.name == m_Members[kept].name) {
                firstRepeat = std::min(firstRepeat, member.offset);
                if (member.entry.pElement != nullptr) {
                    member.entry.pElement->Release();
                }
            } else if (++kept != i) {
                m_Members[kept] = std::move(member);
            }
        }
        m_Members.resize(kept + 1);
        if (firstRepeat == std::numeric_limits<uint64_t>::max()) {
            return {PARSE_OK, 0};
        }
        return {PARSE_DUPLICATE_NAME, firstRepeat};
    }

    std::vector<Member> m_Members;
    bool m_Sorted = true;
};

// ---------------------------------------------------------------------------
// Shared routines

size_t JSONParserImpl::ElementHelper::FindClosingBracket(std::string_view text, char open, char close,
                                                         size_t start) {
    if (open == close) {
        return FindByte(text, start + 1, text.size(), close);
    }
    // Only these bytes change the state; all others are passed over quickly.
    std::array<bool, 256> marks{};
    for (char c : {'\\', '"', open, close}) {
        marks[static_cast<unsigned char>(c)] = true;
    }
    size_t depth = 0;
    bool inString = false;
    const size_t size = text.size();
    for (size_t pos = start; pos < size; ++pos) {
        const char c = text[pos];
        if (!marks[static_cast<unsigned char>(c)]) {
            continue;
        }
        if (c == '\\') {
            ++pos;  // the next byte is escaped
        } else if (c == '"') {
            inString = !inString;
        } else if (!inString) {
            if (c == open) {
                ++depth;
            } else if (depth > 0 && --depth == 0) {
                return pos;
            }
        }
    }
    return kNotFound;
}

JSONParserImpl::ElementHelper::Created JSONParserImpl::ElementHelper::CreateElement(const ParseContext& context,
                                                                                    size_t pos, ScanMemo& memo) {
    const std::string_view text = context.text;
    const size_t start = SkipIn(text, pos, kBlanks);
    if (start >= text.size()) {
        return {{PARSE_NO_ELEMENT, pos}, pos, pos, nullptr};
    }
    const char lead = text[start];
    ElementHelper* pElement = nullptr;
    size_t end = 0;
    ParseResult nested{PARSE_OK, start};
    if (lead == '"') {
        const size_t closing = FindByte(text, start + 1, text.size(), '"');
        if (closing == kNotFound) {
            return {{PARSE_MISSING_QUOTE, pos}, start, start, nullptr};
        }
        ValueImpl* pValue = new ValueImpl();
        pValue->AssignString(text.substr(start + 1, closing - start - 1));
        pElement = pValue;
        end = closing + 1;
    } else if (lead == '[' || lead == '{') {
        const bool isArray = lead == '[';
        const ParseCode failure = isArray ? PARSE_NO_ARRAY_END : PARSE_NO_OBJECT;
        if (context.depth >= JSONParser::kMaxDepth) {
            return {{failure, pos}, start, start, nullptr};
        }
        const size_t closing = FindClosingBracket(text, lead, isArray ? ']' : '}', start);
        if (closing == kNotFound) {
            return {{failure, pos}, start, start, nullptr};
        }
        end = closing + 1;
        if (isArray) {
            pElement = new ArrayImpl();
        } else {
            pElement = new NodeImpl();
        }
        const ParseContext inner{text.substr(0, end), context.depth + 1};
        ScanMemo innerMemo;
        nested = pElement->ParseAt(inner, start, end, innerMemo);
    } else {
        end = FindIn(text, start, kScalarEnd);
        if (end == kNotFound) {
            return {{PARSE_NO_SEPARATOR, start}, start, start, nullptr};
        }
        pElement = new ValueImpl();
        nested = pElement->ParseAt(context, start, end, memo);
    }
    pElement->AsElement()->Acquire();
    if (nested.code != PARSE_OK) {
        pElement->AsElement()->Release();
        return {nested, start, end, nullptr};
    }
    return {{PARSE_OK, start}, start, end, pElement};
}

void JSONParserImpl::ElementHelper::AppendIndent(std::string& out, const OutputFormat& format, uint32_t level) {
    if (format.pretty == 0) {
        return;
    }
    const uint64_t count = static_cast<uint64_t>(format.indentCount) * level;
    if (count >= 1) {
        out.append(count, static_cast<char>(format.indentChar));
    }
}

JSONParserImpl::Entry JSONParserImpl::MakeEntry(JSONParser::Element* pElement) {
    if (pElement == nullptr) {
        return {nullptr, nullptr};
    }
    pElement->Acquire();
    return {pElement, dynamic_cast<ElementHelper*>(pElement)};
}

void JSONParserImpl::AppendEntry(std::string& out, const Entry& entry, const OutputFormat& format, uint32_t level) {
    if (entry.pElement == nullptr) {
        out += "null";
    } else if (entry.pHelper != nullptr) {
        entry.pHelper->AppendTo(out, format, level);
    } else {
        out += entry.pElement->Stringify(format, level);
    }
}

// ---------------------------------------------------------------------------
// The parser

VEMO_RESULT JSONParserImpl::Parse(std::string_view text, Node** ppNode) {
    if (ppNode == nullptr) {
        return PARSE_NULL_OUT;
    }
    const size_t begin = text.find('{');
    const size_t last = text.rfind('}');
    if (begin == std::string_view::npos || last == std::string_view::npos) {
        return PARSE_NO_OBJECT;
    }
    NodeImpl* pNode = new NodeImpl();
    pNode->Acquire();
    ScanMemo memo;
    const ParseResult result = pNode->ParseAt(ParseContext{text, 1}, begin, last + 1, memo);
    if (result.code != PARSE_OK) {
        pNode->Release();
        m_LastErrorOffset = result.offset;
        return result.code;
    }
    *ppNode = pNode;
    return VEMO_OK;
}

std::string JSONParserImpl::Stringify(Element* pElement) { return Stringify(pElement, kCompactFormat, 0); }

std::string JSONParserImpl::Stringify(Element* pElement, const OutputFormat& format, uint32_t level) {
    std::string out;
    if (pElement != nullptr) {
        AppendEntry(out, Entry{pElement, dynamic_cast<ElementHelper*>(pElement)}, format, level);
    }
    return out;
}

VEMO_RESULT JSONParserImpl::CreateNode(Node** ppNode) {
    if (ppNode == nullptr) {
        return VEMO_NO_INTERFACE;
    }
    return VemoCreateAcquired(new NodeImpl(), ppNode);
}

VEMO_RESULT JSONParserImpl::CreateValue(Value** ppValue) {
    if (ppValue == nullptr) {
        return VEMO_NO_INTERFACE;
    }
    return VemoCreateAcquired(new ValueImpl(), ppValue);
}

VEMO_RESULT JSONParserImpl::CreateArray(Array** ppArray) {
    if (ppArray == nullptr) {
        return VEMO_NO_INTERFACE;
    }
    return VemoCreateAcquired(new ArrayImpl(), ppArray);
}

uint64_t JSONParserImpl::GetLastErrorOffset() { return m_LastErrorOffset; }

bool JSONParser::IsWritableText(std::string_view text) {
    return text.find('"') == std::string_view::npos && text.find('\0') == std::string_view::npos &&
           (text.empty() || text.back() != '\\');
}

VEMO_RESULT CreateJSONParser(JSONParser** ppParser) {
    if (ppParser == nullptr) {
        return VEMO_INVALID_ARG;
    }
    return VemoCreateAcquired(new JSONParserImpl(), ppParser);
}

}  // namespace vemo

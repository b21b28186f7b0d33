#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "VemoInterface.h"

namespace vemo {

// The driver's own small JSON dialect: strings are bytes without escapes,
// object members are kept sorted by name, scalars keep their exact text.
class JSONParser : public VemoInterface {
public:
    VEMO_DECLARE_IID(0x14aefb78, 0x80af, 0x4ee1, 0x82, 0x9f, 0xa2, 0xfc, 0xc7, 0xae, 0xab, 0x33)

    // Codes of a parse result.
    enum ParseCode : VEMO_RESULT {
        PARSE_OK = 0,
        PARSE_MISSING_QUOTE = 1,
        PARSE_NO_OBJECT = 2,       // no braces at all, an unmatched '{' or nesting too deep
        PARSE_NO_ARRAY_END = 3,    // an unmatched '[' or nesting too deep
        PARSE_NO_SEPARATOR = 4,    // no ':' after a name, or a bare value runs to the end
        PARSE_NO_ELEMENT = 5,
        PARSE_TRUNCATED = 6,
        PARSE_DUPLICATE_NAME = 7,
        PARSE_NULL_OUT = 8,
    };

    // Outside input nests objects and arrays at most this deep (the root is level 1).
    static constexpr uint32_t kMaxDepth = 64;

    struct ParseResult {
        VEMO_RESULT code;
        uint64_t offset;  // byte index into the whole text
    };

    struct OutputFormat {
        uint8_t pretty;                // 1: line breaks and spaced separators; non-zero: indentation
        uint8_t breakBeforeContainer;  // 1: line break between a name and an object or array
        uint8_t indentChar;
        uint8_t indentCount;  // characters per level
    };
    static constexpr OutputFormat kCompactFormat{0, 0, 0, 0};
    static constexpr OutputFormat kSettingsFormat{1, 1, '\t', 1};

    enum ValueKind : uint32_t {
        KIND_UNSET = 0,
        KIND_NULL = 1,
        KIND_BOOL = 2,
        KIND_STRING = 3,
        KIND_NUMBER = 4,
    };

    class Element : public VemoInterface {
    public:
        VEMO_DECLARE_IID(0xd2d71993, 0xbbcb, 0x420f, 0xbc, 0xdd, 0xd8, 0xd6, 0xb6, 0x2e, 0x46, 0x5e)

        // Reads this element from text[begin, end); offsets are into the whole text.
        virtual ParseResult Parse(std::string_view text, size_t begin, size_t end) = 0;
        virtual std::string Stringify() = 0;
        virtual std::string Stringify(const OutputFormat& format, uint32_t level) = 0;

    protected:
        ~Element() = default;
    };

    // Elements returned by the getters are borrowed, not acquired.
    class Node : public Element {
    public:
        VEMO_DECLARE_IID(0x6623d6b8, 0x533d, 0x4824, 0x9d, 0x3b, 0x45, 0x1a, 0xa8, 0xc3, 0x7b, 0x5d)

        virtual size_t GetElementCount() = 0;
        virtual Element* GetElementByName(std::string_view name) = 0;
        // 7 when the name is present already; a null element is a member without element.
        virtual VEMO_RESULT AddElement(std::string_view name, Element* pElement) = 0;
        // The index-th member in name order; pName (may be null) receives its name.
        virtual Element* GetElementAt(size_t index, std::string* pName) = 0;

    protected:
        ~Node() = default;
    };

    class Value : public Element {
    public:
        VEMO_DECLARE_IID(0xba0e44d4, 0xa487, 0x4d64, 0xa4, 0x94, 0x93, 0x9b, 0xfd, 0x76, 0x72, 0x32)

        virtual void SetValue(std::string_view text) = 0;
        virtual void SetValueAsInt32(int32_t value) = 0;
        virtual void SetValueAsUInt32(uint32_t value) = 0;
        virtual void SetValueAsInt64(int64_t value) = 0;
        virtual void SetValueAsUInt64(uint64_t value) = 0;
        virtual void SetValueAsDouble(double value) = 0;
        virtual void SetValueAsFloat(float value) = 0;
        virtual void SetValueAsBool(bool value) = 0;
        // With isUtc not 1 the seconds go through local broken-down time first.
        virtual void SetValueAsTime(int64_t seconds, uint32_t isUtc) = 0;
        virtual void SetToNull() = 0;
        virtual const std::string& GetValue() = 0;
        virtual int32_t GetValueAsInt32() = 0;
        virtual uint32_t GetValueAsUInt32() = 0;
        virtual int64_t GetValueAsInt64() = 0;
        virtual uint64_t GetValueAsUInt64() = 0;
        virtual double GetValueAsDouble() = 0;
        virtual float GetValueAsFloat() = 0;
        virtual bool GetValueAsBool() = 0;
        virtual int64_t GetValueAsTime() = 0;
        virtual bool IsNull() = 0;

    protected:
        ~Value() = default;
    };

    class Array : public Element {
    public:
        VEMO_DECLARE_IID(0x8c066a6d, 0xb377, 0x44e8, 0x8c, 0xf5, 0xf8, 0xbf, 0x88, 0x85, 0xbb, 0xe9)

        virtual size_t GetElementCount() = 0;
        virtual Element* GetElementAt(size_t index) = 0;
        // A null element is appended as an empty entry.
        virtual void AddElement(Element* pElement) = 0;

    protected:
        ~Array() = default;
    };

    // 8 for a null out pointer; other codes as ParseCode, the offset kept for GetLastErrorOffset.
    virtual VEMO_RESULT Parse(std::string_view text, Node** ppNode) = 0;
    virtual std::string Stringify(Element* pElement) = 0;
    virtual std::string Stringify(Element* pElement, const OutputFormat& format, uint32_t level) = 0;
    virtual VEMO_RESULT CreateNode(Node** ppNode) = 0;
    virtual VEMO_RESULT CreateValue(Value** ppValue) = 0;
    virtual VEMO_RESULT CreateArray(Array** ppArray) = 0;
    virtual uint64_t GetLastErrorOffset() = 0;

    // Strings are written without escapes, so a text holding '"' or NUL, or
    // ending in a backslash (which would escape the closing quote for the
    // bracket matching), would not read back as written. Writers of text
    // from outside check it here before the document is stored or sent.
    static bool IsWritableText(std::string_view text);

protected:
    ~JSONParser() = default;
};

// 4 for a null out pointer; else a new parser, acquired once for the caller.
VEMO_RESULT CreateJSONParser(JSONParser** ppParser);

}  // namespace vemo

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "JSONParser.h"

namespace vemo {

class JSONParserImpl : public VemoInterfaceImpl<JSONParser> {
public:
    class ValueImpl;
    class NodeImpl;
    class ArrayImpl;

    // What a nested parse may read: a prefix of the whole text (a nested
    // container never reads past its own closing bracket) and the nesting level.
    struct ParseContext {
        std::string_view text;
        uint32_t depth;
    };

    // Remembered answers of the searches of the value reader, so that a run
    // of bytes is not rescanned for every element that starts inside it.
    struct ScanMemo {
        // Every begin in [leadFrom, leadTo) skips to leadTo.
        size_t leadFrom = std::string_view::npos;
        size_t leadTo = 0;
        // No stop byte lies in [findFrom, findTo); findTo is the next one.
        size_t findFrom = std::string_view::npos;
        size_t findTo = 0;
        // Trailing blanks before trimStop begin at trimTo (exact when
        // trimTo > trimLow, else every byte of [trimLow, trimStop) is blank).
        size_t trimStop = std::string_view::npos;
        size_t trimTo = 0;
        size_t trimLow = 0;
    };

    // Routines shared by the three element kinds.
    class ElementHelper {
    public:
        virtual ~ElementHelper() = default;

        virtual JSONParser::Element* AsElement() = 0;
        virtual ParseResult ParseAt(const ParseContext& context, size_t begin, size_t end, ScanMemo& memo) = 0;
        virtual void AppendTo(std::string& out, const OutputFormat& format, uint32_t level) = 0;
        virtual bool IsValue() const { return false; }
        virtual bool IsNode() const { return false; }

        static constexpr size_t kNotFound = std::string_view::npos;
        static size_t FindClosingBracket(std::string_view text, char open, char close, size_t start);

        struct Created {
            ParseResult result;
            size_t start;
            size_t end;
            ElementHelper* pElement;  // one reference, null on failure
        };
        static Created CreateElement(const ParseContext& context, size_t pos, ScanMemo& memo);
        static void AppendIndent(std::string& out, const OutputFormat& format, uint32_t level);
    };

    // A container's entry: the element's reference and, for our own
    // elements, their helper face (null for an element of another kind).
    struct Entry {
        JSONParser::Element* pElement;
        ElementHelper* pHelper;
    };
    static Entry MakeEntry(JSONParser::Element* pElement);
    static void AppendEntry(std::string& out, const Entry& entry, const OutputFormat& format, uint32_t level);

    VEMO_RESULT Parse(std::string_view text, Node** ppNode) override;
    std::string Stringify(Element* pElement) override;
    std::string Stringify(Element* pElement, const OutputFormat& format, uint32_t level) override;
    VEMO_RESULT CreateNode(Node** ppNode) override;
    VEMO_RESULT CreateValue(Value** ppValue) override;
    VEMO_RESULT CreateArray(Array** ppArray) override;
    uint64_t GetLastErrorOffset() override;

private:
    uint64_t m_LastErrorOffset = 0;
};

}  // namespace vemo

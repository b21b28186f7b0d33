/*
 * Parses test text into a root node and prints elements back as compact text.
 */
#include "JsonDocument.h"

JsonDocument::JsonDocument(const std::string& text) {
    vemo::CreateJSONParser(&m_parser);
    // A failed parse leaves the root null, which operator bool reports.
    if (m_parser->Parse(text, &m_root) != VEMO_OK) {
        m_root.Reset();
    }
}

std::string JsonDocument::Print() const { return m_parser->Stringify(m_root); }

std::string JsonDocument::Print(vemo::JSONParser::Element* pElement) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser> parser;
    vemo::CreateJSONParser(&parser);
    return parser->Stringify(pElement);
}

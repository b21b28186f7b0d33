#pragma once

#include <string>

#include "JSONParser.h"

// Parses JSON text of a test into a root node, and prints a node compactly.
class JsonDocument {
public:
    explicit JsonDocument(const std::string& text = "{}");

    vemo::JSONParser* Parser() const { return m_parser; }
    vemo::JSONParser::Node* Root() const { return m_root; }
    // Null when the text did not parse.
    explicit operator bool() const { return m_root; }
    std::string Print() const;
    static std::string Print(vemo::JSONParser::Element* pElement);

private:
    vemo::VemoInterfacePtr_T<vemo::JSONParser> m_parser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> m_root;
};

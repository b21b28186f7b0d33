#pragma once

#include <cstdint>
#include <string>

#include "Command.h"

// Test shorthands over the bytes of a message.
inline std::string Bytes(const tarn::Command& command) {
    return std::string(reinterpret_cast<const char*>(command.GetData()), command.GetSize());
}

inline bool ParseText(tarn::Command& command, const std::string& bytes) {
    return command.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The opcode byte followed by the text.
inline std::string WithCode(uint8_t code, const std::string& text) { return std::string(1, static_cast<char>(code)) + text; }

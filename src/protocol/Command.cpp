#include "Command.h"

#include <string_view>

#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"Command";

}  // namespace

Command::Command(uint8_t code) : code(code), payload(1, static_cast<char>(code)) {}

const uint8_t* Command::GetData() const { return reinterpret_cast<const uint8_t*>(payload.data()); }

size_t Command::GetSize() const { return payload.size(); }

bool Command::Parse(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size == 0) {
        return false;
    }
    code = bytes[0];
    payload.assign(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    if (size < 2) {
        return true;
    }
    // Texts never hold a NUL, so the JSON ends before the first one: binary
    // bytes cannot supply fields, even to a truncated object.
    const std::string_view json = std::string_view(payload).substr(0, payload.find('\0'));
    if (json.size() > kMaxJsonTextBytes) {
        VEMO_TRACE_E(kScope, L"Message with opcode %u refused: JSON text of %llu bytes is larger than %llu bytes",
                     static_cast<unsigned>(code), static_cast<unsigned long long>(json.size()),
                     static_cast<unsigned long long>(kMaxJsonTextBytes));
        return false;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> parser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> root;
    if (vemo::CreateJSONParser(&parser) != VEMO_OK || parser->Parse(json, &root) != VEMO_OK || !root) {
        return false;
    }
    return FromJson(root);
}

BinaryPart Command::GetBinaryPart() const {
    BinaryPart part;
    const size_t nul = payload.find('\0');
    if (nul == std::string::npos) {
        return part;
    }
    part.present = true;
    part.data = reinterpret_cast<const uint8_t*>(payload.data()) + nul + 1;
    part.size = payload.size() - nul - 1;
    return part;
}

BinaryPart Command::GetBinaryPart(uint64_t declaredSize) const {
    BinaryPart part = GetBinaryPart();
    if (declaredSize < part.size) {
        part.size = static_cast<size_t>(declaredSize);
    }
    return part;
}

std::string Command::WithBinary(const void* data, size_t size) const {
    std::string message = payload;
    message.push_back('\0');
    if (data != nullptr && size > 0) {
        message.append(static_cast<const char*>(data), size);
    }
    return message;
}

void Command::BuildPayload(const JsonWriter& writer) {
    payload.assign(1, static_cast<char>(code));
    vemo::VemoInterfacePtr_T<vemo::JSONParser> parser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> root;
    if (vemo::CreateJSONParser(&parser) != VEMO_OK || parser->CreateNode(&root) != VEMO_OK) {
        return;
    }
    writer(parser, root);
    payload += parser->Stringify(root);
}

}  // namespace tarn

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "JSONParser.h"

namespace tarn {

// The raw bytes a received message carries after its JSON text and one NUL.
struct BinaryPart {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool present = false;  // the message has a NUL after its opcode
};

// One client-protocol message: an opcode byte, one compact JSON object, and
// optionally a NUL and raw bytes. Messages live on the stack of their user;
// the class is chosen by channel and direction, since opcodes repeat.
class Command {
public:
    // Longest JSON text (up to the first NUL) a received message may carry.
    // The largest a peer sends legitimately is a link probe padded to one
    // datagram (65507 bytes); a parsed tree takes tens of times its text, so
    // a longer text is refused before it is parsed.
    static constexpr size_t kMaxJsonTextBytes = 1024 * 1024;

    explicit Command(uint8_t code);
    Command(const Command&) = default;
    Command& operator=(const Command&) = default;

    virtual const uint8_t* GetData() const;
    virtual size_t GetSize() const;
    // Reads the class's fields from the parsed root object.
    virtual bool FromJson(vemo::JSONParser::Node* pRoot) = 0;

    // Reads one received message into a fresh object. An empty message fails;
    // a bare opcode keeps every default; otherwise the JSON object between the
    // opcode and the first NUL is read, and the binary bytes are never interpreted.
    // A JSON text longer than kMaxJsonTextBytes fails unread.
    bool Parse(const uint8_t* bytes, size_t size);

    // The one way to reach the bytes after the first NUL of a parsed message.
    // A declared length larger than the bytes received is clamped to them.
    BinaryPart GetBinaryPart() const;
    BinaryPart GetBinaryPart(uint64_t declaredSize) const;

    // The message as sent with a binary part: the command bytes, one NUL, the bytes.
    std::string WithBinary(const void* data, size_t size) const;

    uint8_t code;
    // Built: the code byte, then the JSON text. Parsed: the bytes after the code.
    std::string payload;

protected:
    ~Command() = default;

    typedef std::function<void(vemo::JSONParser*, vemo::JSONParser::Node*)> JsonWriter;
    // Replaces the payload by the code byte and the compact text of the
    // object that writer fills.
    void BuildPayload(const JsonWriter& writer);
};

}  // namespace tarn

// A client's byte stream into the request-head parser: pipelined heads and
// their bodies, fed in pieces whose sizes the input chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "HTTPRequestParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the piece size, as reads of a socket would cut the stream.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    ++data;
    --size;
    tarn::HTTPRequestParser parser;
    size_t at = 0;
    uint64_t body = 0;
    while (at < size) {
        const size_t length = std::min(piece, size - at);
        if (body > 0) {
            const size_t skipped = static_cast<size_t>(std::min<uint64_t>(body, length));
            body -= skipped;
            at += skipped;
            continue;
        }
        size_t consumed = 0;
        const tarn::HTTPRequestParser::Status status = parser.Feed(data + at, length, &consumed);
        if (consumed > length || parser.GetHeadBytes() > tarn::HTTPRequestParser::kMaxHeadBytes) {
            std::abort();
        }
        at += consumed;
        if (status == tarn::HTTPRequestParser::Status::Failed) {
            break;
        }
        if (status == tarn::HTTPRequestParser::Status::Complete) {
            const tarn::HTTPRequestParser::Framing framing = parser.GetFraming();
            if (framing.bodyBytes > tarn::HTTPRequestParser::kMaxBodyBytes ||
                parser.GetHeaders().size() > tarn::HTTPRequestParser::kMaxHeaderCount ||
                (framing.refusedStatus != 0 && (!framing.closeAfterAnswer || framing.bodyBytes != 0))) {
                std::abort();
            }
            if (framing.closeAfterAnswer) {
                break;
            }
            body = framing.bodyBytes;
            parser.Reset();
        } else if (consumed != length) {
            std::abort();  // a head in progress takes every byte it is given
        }
    }
    const std::string decoded =
        tarn::HTTPRequestParser::PercentDecode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (decoded.size() > size) {
        std::abort();
    }
    return 0;
}

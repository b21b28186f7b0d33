#pragma once

#include <cstdint>
#include <vector>

namespace tarn {

// The body of a missing-data request on the control channel: per channel the
// message ids the receiver lacks and, per message, the byte ranges (length 0
// names the whole message). Little-endian on the wire:
//   u64 total size, u16 type, u8 channel count,
//   per channel: u8 channel, u32 message count,
//   per message: u16 id, u32 range count, per range: u64 offset, u64 length.
class MissingDataRequest {
public:
    static constexpr uint16_t kRequestType = 3;
    static constexpr uint64_t kHeaderBytes = 11;
    static constexpr uint64_t kChannelBytes = 5;
    static constexpr uint64_t kMessageBytes = 6;
    static constexpr uint64_t kRangeBytes = 16;

    struct Range {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool operator==(const Range&) const = default;
    };
    struct Message {
        uint16_t id = 0;
        std::vector<Range> ranges;
        bool operator==(const Message&) const = default;
    };
    struct Channel {
        uint8_t channel = 0;
        std::vector<Message> messages;
        bool operator==(const Channel&) const = default;
    };

    std::vector<Channel> channels;

    uint64_t SerializedSize() const;
    std::vector<uint8_t> Serialize() const;

    // Reads a body; false when a field runs past the bytes present or past the
    // body's own total size. Every count is checked against the bytes left
    // before anything is reserved, so the output never outgrows the input.
    static bool Parse(const uint8_t* body, uint64_t length, MissingDataRequest& out);

    bool operator==(const MissingDataRequest&) const = default;
};

}  // namespace tarn

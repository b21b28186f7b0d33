#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ByteOrder.h"

namespace tarn {

// The header in front of every datagram of a UDP session (big-endian): u16
// message id, u32 message size, u32 fragment offset, u32 fragment length, u8
// channel; the fragment bytes follow.
struct DatagramHeader {
    static constexpr uint32_t kSize = 15;

    uint16_t messageId = 0;
    uint32_t messageSize = 0;
    uint32_t fragmentOffset = 0;
    uint32_t fragmentLength = 0;
    uint8_t channel = 0;

    // The header of a datagram of `length` bytes; nothing when the datagram
    // holds no fragment byte or its fragment length is not the rest of it.
    static std::optional<DatagramHeader> Read(const uint8_t* datagram, size_t length) {
        if (datagram == nullptr || length <= kSize) {
            return std::nullopt;
        }
        DatagramHeader header;
        header.messageId = ReadBigEndian<uint16_t>(datagram);
        header.messageSize = ReadBigEndian<uint32_t>(datagram + 2);
        header.fragmentOffset = ReadBigEndian<uint32_t>(datagram + 6);
        header.fragmentLength = ReadBigEndian<uint32_t>(datagram + 10);
        header.channel = datagram[14];
        if (static_cast<uint64_t>(header.fragmentLength) + kSize != length) {
            return std::nullopt;
        }
        return header;
    }

    // A datagram from a peer without a session may open one only when its
    // message id is below 256 (a client's first messages): its first byte is 0.
    static bool MayOpenSession(const uint8_t* datagram, size_t length) {
        return datagram != nullptr && length > 0 && datagram[0] == 0;
    }

    // Writes the kSize header bytes.
    void Write(uint8_t* p) const {
        WriteBigEndian<uint16_t>(p, messageId);
        WriteBigEndian<uint32_t>(p + 2, messageSize);
        WriteBigEndian<uint32_t>(p + 6, fragmentOffset);
        WriteBigEndian<uint32_t>(p + 10, fragmentLength);
        p[14] = channel;
    }

    bool FragmentInsideMessage() const {
        return static_cast<uint64_t>(fragmentOffset) + fragmentLength <= messageSize;
    }
};

}  // namespace tarn

/*
 * Converts missing-data requests between the nested channel, message and range vectors and their
 * little-endian body. Serialize computes the full size first, because the body begins with it, and
 * then appends the fields in wire order. Parse walks the same order through a bounded reader and
 * checks each count against the bytes left before allocating for it.
 */
#include "MissingDataRequest.h"

#include "ByteOrder.h"

namespace tarn {

namespace {

// Sequential little-endian reads that refuse to pass the end.
class BodyReader {
public:
    // The caller guarantees that length bytes are readable at p. m_At never exceeds m_Length, so
    // Left() cannot wrap below zero.
    BodyReader(const uint8_t* p, uint64_t length) : m_p(p), m_Length(length) {}

    uint64_t Left() const { return m_Length - m_At; }

    template <typename T>
    bool Read(T& value) {
        // A refused read leaves both the value and the position untouched.
        if (Left() < sizeof(T)) {
            return false;
        }
        value = ReadLittleEndian<T>(m_p + m_At);
        m_At += sizeof(T);
        return true;
    }

private:
    const uint8_t* m_p;
    uint64_t m_Length;
    uint64_t m_At = 0;
};

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
    // The old size is where the value goes; data() is fetched after the resize, which may move the
    // buffer.
    const size_t at = out.size();
    out.resize(at + sizeof(T));
    WriteLittleEndian<T>(out.data() + at, value);
}

}  // namespace

uint64_t MissingDataRequest::SerializedSize() const {
    // One channel with one message of two ranges takes 11 + 5 + 6 + 2 * 16 = 54 bytes.
    uint64_t size = kHeaderBytes;
    for (const Channel& c : channels) {
        size += kChannelBytes;
        for (const Message& m : c.messages) {
            size += kMessageBytes + kRangeBytes * m.ranges.size();
        }
    }
    return size;
}

std::vector<uint8_t> MissingDataRequest::Serialize() const {
    std::vector<uint8_t> out;
    const uint64_t size = SerializedSize();
    out.reserve(size);
    Put<uint64_t>(out, size);
    Put<uint16_t>(out, kRequestType);
    Put<uint8_t>(out, static_cast<uint8_t>(channels.size()));
    for (const Channel& c : channels) {
        Put<uint8_t>(out, c.channel);
        Put<uint32_t>(out, static_cast<uint32_t>(c.messages.size()));
        for (const Message& m : c.messages) {
            Put<uint16_t>(out, m.id);
            Put<uint32_t>(out, static_cast<uint32_t>(m.ranges.size()));
            for (const Range& r : m.ranges) {
                Put<uint64_t>(out, r.offset);
                Put<uint64_t>(out, r.length);
            }
        }
    }
    return out;
}

bool MissingDataRequest::Parse(const uint8_t* body, uint64_t length, MissingDataRequest& out) {
    // Cleared before any check, so old content never survives a failure; channels completed before
    // a later error do stay in the output.
    out.channels.clear();
    if (body == nullptr || length < kHeaderBytes) {
        return false;
    }
    const uint64_t totalSize = ReadLittleEndian<uint64_t>(body);
    if (totalSize < kHeaderBytes || totalSize > length) {
        return false;
    }
    // The reader is bounded by the stated size, not by length, so bytes after the body are
    // ignored.
    BodyReader reader(body, totalSize);
    // Read a second time only to move the reader past the field.
    uint64_t ignoredSize = 0;
    uint16_t type = 0;  // not looked at
    uint8_t channelCount = 0;
    if (!reader.Read(ignoredSize) || !reader.Read(type) || !reader.Read(channelCount)) {
        return false;
    }
    if (channelCount * kChannelBytes > reader.Left()) {
        return false;
    }
    out.channels.reserve(channelCount);
    for (uint32_t c = 0; c < channelCount; ++c) {
        Channel channel;
        // The byte constants are 64-bit, so a count of 4294967295 times 6 does not overflow in the
        // check below.
        uint32_t messageCount = 0;
        if (!reader.Read(channel.channel) || !reader.Read(messageCount) ||
            messageCount * kMessageBytes > reader.Left()) {
            return false;
        }
        channel.messages.reserve(messageCount);
        for (uint32_t m = 0; m < messageCount; ++m) {
            Message message;
            uint32_t rangeCount = 0;
            if (!reader.Read(message.id) || !reader.Read(rangeCount) || rangeCount * kRangeBytes > reader.Left()) {
                return false;
            }
            message.ranges.resize(rangeCount);
            for (Range& r : message.ranges) {
                // These reads cannot fail, since the check above found 16 bytes for each range.
                reader.Read(r.offset);
                reader.Read(r.length);
            }
            channel.messages.push_back(std::move(message));
        }
        out.channels.push_back(std::move(channel));
    }
    return true;
}

}  // namespace tarn

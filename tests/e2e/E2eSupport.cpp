/*
 * Builds and checks payloads whose bytes all follow from a sequence number and a size, and
 * connects test clients over loopback. The receiver needs no copy of what was sent: it reads the
 * number out of the payload, rebuilds the whole payload from it and compares.
 */
#include "E2eSupport.h"

#include <algorithm>

namespace tarn::test {

namespace {

constexpr uint8_t kMarker = 0xE2;
constexpr size_t kSequenceEnd = 5;

// The index * 7 term alone repeats every 256 bytes; index >> 9 adds one more every 512, so a piece
// that lands 512 bytes off no longer matches. Sequence 1 at index 5 gives 131 + 35 + 0 = 166.
uint8_t PatternByte(uint32_t sequence, size_t index) {
    return static_cast<uint8_t>(sequence * 131u + index * 7u + (index >> 9));
}

}  // namespace

std::vector<uint8_t> MakePayload(uint32_t sequence, size_t size) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) {
        if (i == 0) {
            payload[i] = kMarker;
        } else if (i < kSequenceEnd) {
            // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
            payload[i] = static_cast<uint8_t>(sequence >> (8 * (i - 1)));
        } else {
            payload[i] = PatternByte(sequence, i);
        }
    }
    return payload;
}

bool PayloadMatches(const uint8_t* pData, size_t size, uint32_t sequence) {
    const std::vector<uint8_t> expected = MakePayload(sequence, size);
    // An empty payload matches even when pData is null.
    return size == 0 || (pData != nullptr && std::equal(expected.begin(), expected.end(), pData));
}

std::optional<uint32_t> PayloadSequence(const uint8_t* pData, size_t size) {
    if (pData == nullptr || size < kSequenceEnd) {
        return std::nullopt;
    }
    uint32_t sequence = 0;
    for (size_t i = 1; i < kSequenceEnd; ++i) {
        sequence |= static_cast<uint32_t>(pData[i]) << (8 * (i - 1));
    }
    if (!PayloadMatches(pData, size, sequence)) {
        return std::nullopt;
    }
    return sequence;
}

client::ClientConfig ConfigFor(uint16_t port, client::HelloRequestFields hello) {
    client::ClientConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.hello = std::move(hello);
    return config;
}

std::unique_ptr<client::HeadsetClient> ConnectClient(uint16_t port, client::ClientTransport transport,
                                                     client::HelloRequestFields hello,
                                                     client::HelloOutcome* pOutcome) {
    auto pClient = std::make_unique<client::HeadsetClient>(ConfigFor(port, std::move(hello)));
    if (!pClient->Connect(transport)) {
        return nullptr;
    }
    const client::HelloOutcome outcome = pClient->Hello(kAnswerBound);
    if (pOutcome != nullptr) {
        *pOutcome = outcome;
    }
    // A refused or unanswered client is destroyed on return, but *pOutcome already tells which it
    // was. A failed Connect leaves *pOutcome unchanged.
    return outcome.kind == client::HelloOutcome::Kind::Accepted ? std::move(pClient) : nullptr;
}

}  // namespace tarn::test

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "HeadsetClient.h"
#include "LoopbackNetworkServer.h"

namespace tarn::test {

using namespace std::chrono_literals;

constexpr auto kAnswerBound = 3000ms;
constexpr auto kDeliveryBound = 10000ms;

// A message that checks itself: a marker byte no service command uses, the
// sequence number, then bytes derived from both. Shorter ones are cut from
// the same bytes.
std::vector<uint8_t> MakePayload(uint32_t sequence, size_t size);
bool PayloadMatches(const uint8_t* pData, size_t size, uint32_t sequence);
// The sequence number of an intact payload of at least five bytes.
std::optional<uint32_t> PayloadSequence(const uint8_t* pData, size_t size);

// A client whose direct hello the server accepted, or null.
std::unique_ptr<client::HeadsetClient> ConnectClient(uint16_t port, client::ClientTransport transport,
                                                     client::HelloRequestFields hello = {},
                                                     client::HelloOutcome* pOutcome = nullptr);

client::ClientConfig ConfigFor(uint16_t port, client::HelloRequestFields hello = {});

}  // namespace tarn::test

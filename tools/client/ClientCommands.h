#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DatagramHeader.h"
#include "PeerDatagramSize.h"
#include "TarnProtocol.h"

namespace tarn::client {


// What the headset says in its hello.
struct HelloRequestFields {
    int32_t protocolVersion = 3;
    int32_t protocolMinVersion = 1;
    uint32_t maxDatagramSize = TARN_MAX_DATAGRAM_SIZE;
    std::string deviceId = "tarn-headset-test-client";
    std::string platformInfo = "linux";
    // Members of "Options"; "ProfileNetwork" is set from the hello's own flag.
    nlohmann::json options = nlohmann::json::object();
    bool profileNetwork = false;
};

// The server's hello response as the headset reads it.
struct HelloResponseFields {
    int32_t protocolVersion = 0;
    int32_t protocolMinVersion = 0;
    std::string serverName;
    std::vector<std::string> transports;
    std::array<bool, 9> channelsSupported{};
    uint32_t maxDatagramSize = 0;
    uint32_t datagramSize = 0;
    uint16_t port = 0;
    nlohmann::json options = nlohmann::json::object();
    nlohmann::json json;  // the whole object as received
};

// A profiling probe or answer (opcodes 10 to 13) as read.
struct ProfilingFields {
    uint8_t opcode = 0;
    uint32_t seqNum = 0;
    uint32_t maxDatagramSize = 0;     // probes
    uint32_t maxRecDatagramSize = 0;  // acknowledgements and refusals
    bool checksumOk = true;           // probes only
    size_t messageBytes = 0;
};

// Builds and reads the channel-0 commands: an opcode byte, then compact JSON
// with the keys in name order, no escapes (as the server reads them).
class ClientCommands {
public:
    // opcode 0 (discovery) or 7 (direct hello).
    static std::vector<uint8_t> HelloRequest(uint8_t opcode, const HelloRequestFields& fields);
    // A probe filling one datagram of exactly `datagramSize` bytes: the JSON,
    // "A" padding and the checksum in the last two bytes.
    static std::vector<uint8_t> ProfilingProbe(uint32_t seqNum, uint32_t datagramSize, const std::string& deviceId);
    // opcode 12 or 13 with "SeqNum" and "MaxRecDatagramSize".
    static std::vector<uint8_t> ProfilingResponse(uint8_t opcode, uint32_t seqNum, uint32_t maxRecDatagramSize);

    // The JSON object that follows the opcode, read up to its closing brace
    // (probes carry padding after it); nothing when there is none.
    static std::optional<nlohmann::json> ReadObject(const uint8_t* pMessage, size_t size);
    static std::optional<HelloResponseFields> ReadHelloResponse(const uint8_t* pMessage, size_t size);
    static std::optional<ProfilingFields> ReadProfiling(const uint8_t* pMessage, size_t size);
};

}  // namespace tarn::client

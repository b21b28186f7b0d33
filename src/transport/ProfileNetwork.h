#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Command.h"
#include "HelloCommands.h"
#include "TarnProtocol.h"

namespace tarn {

// A link-profiling probe: its JSON, padded with "A" to the datagram size it
// measures, and a checksum in its last two bytes.
class ProfileNetwork : public Command {
public:
    static constexpr int32_t kProtocolVersion = 3;
    static constexpr int32_t kProtocolMinVersion = 1;

    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    // The probe checksum over pData[0, size).
    virtual uint16_t ComputeChecksum(const uint8_t* pData, size_t size) const;
    // Writes the checksum of the bytes before the last two into the last two.
    virtual void SetChecksum(uint8_t* pMessage, size_t size) const;
    // True when the last two bytes hold the checksum or are both 0.
    virtual bool VerifyChecksum(const uint8_t* pMessage, size_t size) const;

    int32_t ProtocolVersion = kProtocolVersion;
    int32_t ProtocolMinVersion = kProtocolMinVersion;
    uint32_t MaxDatagramSize = 0;
    uint32_t SeqNum = 0;
    std::string Padding;
    std::string DeviceID;
    CommandOptions Options;

protected:
    explicit ProfileNetwork(uint8_t code) : Command(code) {}
    ~ProfileNetwork() = default;

    void Serialize();
};

// The client's probe (opcode 10).
class ProfileNetworkDownStream final : public ProfileNetwork {
public:
    ProfileNetworkDownStream() : ProfileNetwork(SERVICE_OP_CODE_PROFILING_DOWNSTREAM) {}
    // For a client sending probes.
    ProfileNetworkDownStream(uint32_t seqNum, uint32_t maxDatagramSize, const std::string& deviceId = {});
};

// The server's probe (opcode 11).
class ProfileNetworkUpStream final : public ProfileNetwork {
public:
    ProfileNetworkUpStream() : ProfileNetwork(SERVICE_OP_CODE_PROFILING_UPSTREAM) {}
    ProfileNetworkUpStream(uint32_t seqNum, uint32_t maxDatagramSize, const std::string& padding = {});
};

// The answer to a probe: the largest datagram the answering side takes.
class ProfileNetworkResponse : public Command {
public:
    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    uint32_t SeqNum = 0;
    uint32_t MaxRecDatagramSize = 0;
    CommandOptions Options;

protected:
    explicit ProfileNetworkResponse(uint8_t code) : Command(code) {}
    ProfileNetworkResponse(uint8_t code, uint32_t seqNum, uint32_t maxRecDatagramSize);
    ~ProfileNetworkResponse() = default;
};

class ProfileNetworkAck final : public ProfileNetworkResponse {
public:
    ProfileNetworkAck() : ProfileNetworkResponse(SERVICE_OP_CODE_PROFILING_ACK) {}
    ProfileNetworkAck(uint32_t seqNum, uint32_t maxRecDatagramSize)
        : ProfileNetworkResponse(SERVICE_OP_CODE_PROFILING_ACK, seqNum, maxRecDatagramSize) {}
};

class ProfileNetworkNack final : public ProfileNetworkResponse {
public:
    ProfileNetworkNack() : ProfileNetworkResponse(SERVICE_OP_CODE_PROFILING_NACK) {}
    ProfileNetworkNack(uint32_t seqNum, uint32_t maxRecDatagramSize)
        : ProfileNetworkResponse(SERVICE_OP_CODE_PROFILING_NACK, seqNum, maxRecDatagramSize) {}
};

}  // namespace tarn

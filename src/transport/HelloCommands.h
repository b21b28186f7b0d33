#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ClientCodecsHolder.h"
#include "Command.h"
#include "JSONParser.h"
#include "PeerDatagramSize.h"
#include "TarnProtocol.h"
#include "VemoVariant.h"

namespace tarn {

// The other members of a command's "Options", by name.
typedef std::map<std::string, vemo::VemoScopedVariant> CommandOptions;

// Reads every member of the node except the names in skip: plain values
// become bool, int64, double or string variants, {"Type","Val"} objects the
// variant they describe; arrays and other objects are left out.
void ReadCommandOptions(vemo::JSONParser::Node* pOptions, const std::vector<std::string>& skip,
                        CommandOptions& options);

// The client's hello, on a discovery (opcode 0) or a session (opcode 7).
class HelloRequest final : public Command {
public:
    HelloRequest();

    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    // The codecs of the "Codecs" option with a reference added; never null
    // after construction.
    void GetCodecs(ClientCodecsHolder** ppCodecs) const;

    int32_t ProtocolVersion = 1;
    int32_t ProtocolMinVersion = 0;
    int32_t MaxDatagramSize = 0;
    std::string DeviceID;
    std::string PlatformInfo;
    CommandOptions Options;

private:
    vemo::VemoInterfacePtr_T<ClientCodecsHolder> m_pCodecs;
};

// The server's answer to an accepted hello.
class HelloResponse final : public Command {
public:
    static constexpr const char* kDefaultServerName = "Quorva Wireless VR Display";

    // For reading a response.
    HelloResponse();
    // A datagram size of 0 announces TARN_MAX_DATAGRAM_SIZE; pOptions (may be
    // null) is written as the "Options" object.
    HelloResponse(const std::string& serverName, uint8_t protocolVersion,
                  const std::array<bool, kChannelCount>& channels, uint16_t port, uint32_t datagramSize,
                  const std::vector<std::string>& transports, vemo::JSONParser::Node* pOptions);

    bool FromJson(vemo::JSONParser::Node* pRoot) override;

    std::string ServerName;
    uint8_t ProtocolVersion = 0;
    int32_t ProtocolMinVersion = 1;
    std::array<bool, kChannelCount> ChannelsSupported{};
    uint32_t MaxDatagramSize = TARN_MAX_DATAGRAM_SIZE;
    uint32_t DatagramSize = 0;
    uint16_t Port = 0;
    std::vector<std::string> Transports;
    std::string Platform = "windows";
    // Read side only.
    CommandOptions Options;
};

// Opcode 1 with the empty object.
class HelloRefused final : public Command {
public:
    HelloRefused();

    bool FromJson(vemo::JSONParser::Node* pRoot) override;
};

}  // namespace tarn

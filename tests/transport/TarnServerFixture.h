#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeStreamingServer.h"
#include "HelloCommands.h"
#include "TarnServerImpl.h"
#include "UdpTestClient.h"

// The network server on a loopback port with a fake streaming server, and
// the commands its tests send.

constexpr uint8_t kHello = tarn::SERVICE_OP_CODE_HELLO;
constexpr uint8_t kHelloDirect = tarn::SERVICE_OP_CODE_HELLO_DIRECT;

std::string Hello(uint8_t opcode, const std::string& members);
std::string DirectHello(int version, int minVersion, int maxDatagram, const std::string& options = "");
std::string Discovery(int maxDatagram);
tarn::HelloResponse ReadResponse(const UdpTestClient::Message& message);
tarn::HelloResponse ReadResponse(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ToBytes(const std::string& text);
// Bytes that differ by position, so misplaced ones show.
std::vector<uint8_t> Pattern(size_t size);

class TarnServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts on a port the system just handed out (the URL parser takes no
    // port 0); another process may take it in between, so a bind failure
    // is tried again on a new one.
    void Start(const char* protocol = "udp");
    // A client whose direct hello was accepted.
    std::unique_ptr<UdpTestClient> HelloClient(const std::string& options = "");

    FakeStreamingServer m_Streaming;
    vemo::VemoInterfacePtr_T<tarn::TarnServer> m_pServer;
    tarn::TarnServerImpl* m_pImpl = nullptr;
    uint16_t m_Port = 0;
};

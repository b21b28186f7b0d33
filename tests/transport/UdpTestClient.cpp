#include "UdpTestClient.h"

#include <algorithm>
#include <cstring>

#include "DatagramHeader.h"
#include "PeerDatagramSize.h"
#include "ProbeChecksum.h"
#include "ProfileNetwork.h"

namespace {

using tarn::DatagramHeader;
constexpr size_t kHeaderBytes = DatagramHeader::kSize;

}  // namespace

UdpTestClient::UdpTestClient(uint16_t serverPort) : m_Server(tarn::test::LoopbackAddress::Ipv4Loopback(serverPort)) {
    m_Socket.Open(4);
}

bool UdpTestClient::SendToBroadcast() {
    m_Server.bytes[1] = m_Server.bytes[2] = m_Server.bytes[3] = 255;
    return m_Socket.AllowBroadcast();
}

bool UdpTestClient::Send(uint8_t channel, const std::string& message) {
    return Send(channel, std::vector<uint8_t>(message.begin(), message.end()));
}

bool UdpTestClient::Send(uint8_t channel, const std::vector<uint8_t>& message) {
    uint16_t& next = m_NextId[channel];
    return SendWithId(++next, channel, message);
}

bool UdpTestClient::SendWithId(uint16_t id, uint8_t channel, const std::vector<uint8_t>& message) {
    return SendFragment(id, channel, static_cast<uint32_t>(message.size()), 0, message);
}

bool UdpTestClient::SendFragment(uint16_t id, uint8_t channel, uint32_t messageSize, uint32_t offset,
                                 const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> datagram(kHeaderBytes + bytes.size());
    DatagramHeader{id, messageSize, offset, static_cast<uint32_t>(bytes.size()), channel}.Write(datagram.data());
    if (!bytes.empty()) {
        std::memcpy(&datagram[kHeaderBytes], bytes.data(), bytes.size());
    }
    return SendRaw(datagram);
}

bool UdpTestClient::SendInFragments(uint16_t id, uint8_t channel, const std::vector<uint8_t>& message,
                                    size_t fragmentBytes) {
    for (size_t at = 0; at < message.size(); at += fragmentBytes) {
        const size_t length = std::min(fragmentBytes, message.size() - at);
        const std::vector<uint8_t> bytes(message.begin() + at, message.begin() + at + length);
        if (!SendFragment(id, channel, static_cast<uint32_t>(message.size()), static_cast<uint32_t>(at), bytes)) {
            return false;
        }
    }
    return true;
}

bool UdpTestClient::SendRaw(const std::vector<uint8_t>& datagram) {
    return m_Socket.SendTo(datagram.data(), datagram.size(), m_Server);
}

std::optional<UdpTestClient::Message> UdpTestClient::Receive(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<uint8_t> buffer(tarn::TARN_MAX_DATAGRAM_SIZE);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        tarn::test::LoopbackAddress from;
        const std::optional<size_t> got = m_Socket.ReceiveFrom(buffer.data(), buffer.size(), &from, left);
        if (!got) {
            continue;
        }
        m_LastSender = from;
        const uint8_t* p = buffer.data();
        const std::optional<DatagramHeader> header = DatagramHeader::Read(p, *got);
        if (!header || !header->FragmentInsideMessage() || header->channel == 255) {
            continue;
        }
        const uint16_t id = header->messageId;
        const uint32_t size = header->messageSize;
        const uint32_t offset = header->fragmentOffset;
        const uint32_t length = header->fragmentLength;
        const uint8_t channel = header->channel;
        Partial& partial = m_Partial[id];
        if (partial.data.size() != size) {
            partial = Partial{size, channel, 0, std::vector<uint8_t>(size)};
        }
        std::memcpy(partial.data.data() + offset, p + kHeaderBytes, length);
        partial.received += length;
        if (partial.received >= size) {
            Message message{id, partial.channel, std::move(partial.data)};
            m_Partial.erase(id);
            return message;
        }
    }
}

std::optional<UdpTestClient::Message> UdpTestClient::ReceiveOpcode(uint8_t opcode, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        std::optional<Message> message = Receive(left);
        if (!message) {
            return std::nullopt;
        }
        if (message->channel == 0 && !message->data.empty() && message->data[0] == opcode) {
            return message;
        }
    }
}

bool UdpTestClient::Silent(std::chrono::milliseconds bound) { return !Receive(bound).has_value(); }

std::vector<uint8_t> MakeClientProbe(uint32_t seqNum, uint32_t size) {
    const tarn::ProfileNetworkDownStream command(seqNum, size);
    std::vector<uint8_t> probe(size - kHeaderBytes, 'A');
    std::memcpy(probe.data(), command.GetData(), command.GetSize());
    tarn::SetProbeChecksum(probe.data(), probe.size());
    return probe;
}

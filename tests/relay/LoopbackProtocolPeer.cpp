#include "LoopbackProtocolPeer.h"

#include <string>

namespace tarn::test {

namespace {

constexpr uint8_t kHelloDirect = 7;
constexpr uint8_t kHelloResponse = 0;
constexpr uint8_t kRefused = 1;
constexpr size_t kMaxKeptSizes = 1 << 20;
constexpr std::chrono::milliseconds kIdleTick{20};

}  // namespace

LoopbackProtocolPeer::LoopbackProtocolPeer(Options options)
    : PeerInbox(options.keepData), m_Options(std::move(options)) {}

LoopbackProtocolPeer::~LoopbackProtocolPeer() {
    Stop();
}

bool LoopbackProtocolPeer::Start() {
    if (m_Loop.Running() || !m_Socket.Open()) {
        return false;
    }
    return m_Loop.Start([this] { Run(); });
}

void LoopbackProtocolPeer::Stop() {
    m_Loop.Stop();
    m_Socket.Close();
}

void LoopbackProtocolPeer::Send(uint8_t channel, const uint8_t* pData, size_t size) {
    m_Protocol.SendMessage(pData, static_cast<uint32_t>(size), m_Options.helloDatagramSize, channel, this);
}

bool LoopbackProtocolPeer::SendForeign(const std::vector<uint8_t>& datagram) {
    LoopbackUdpSocket stranger;
    std::lock_guard<std::mutex> lock(m_Lock);
    return stranger.Open() && stranger.SendTo(datagram.data(), datagram.size(), m_Client);
}

std::vector<size_t> LoopbackProtocolPeer::DatagramSizes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sizes;
}

VEMO_RESULT LoopbackProtocolPeer::OnCompleteMessage(uint16_t, const uint8_t* data, uint64_t size,
                                                    const Comm::Socket::Address&, uint8_t channel) {
    if (channel == 0 && size > 0 && data[0] == kHelloDirect) {
        AnswerHello(data, size);
        return VEMO_OK;
    }
    if (static_cast<int32_t>(channel) == m_Options.echoChannel) {
        Send(channel, data, size);
        return VEMO_OK;
    }
    Add(channel, data, size);
    return VEMO_OK;
}

void LoopbackProtocolPeer::AnswerHello(const uint8_t* data, uint64_t size) {
    const std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (request.find("\"" + m_Options.refusedDeviceId + "\"") != std::string::npos) {
        const uint8_t refusal[] = {kRefused, '{', '}'};
        Send(0, refusal, sizeof(refusal));
        return;
    }
    m_Protocol.UpgradeProtocol(3);
    const std::string response = std::string(1, static_cast<char>(kHelloResponse)) +
                                 R"({"ChannelsSupported":[true,true,false,false,true,false,false,false,false],)" +
                                 R"("DatagramSize":)" + std::to_string(m_Options.helloDatagramSize) +
                                 R"(,"MaxDatagramSize":65507,"Port":)" + std::to_string(Port()) +
                                 R"(,"ProtocolMinVersion":1,"ProtocolVersion":3,"ServerName":"loopback peer",)" +
                                 R"("Transports":["UDP"]})";
    Send(0, reinterpret_cast<const uint8_t*>(response.data()), response.size());
}

VEMO_RESULT LoopbackProtocolPeer::SendControlMessage(const uint8_t* datagram, uint32_t length) {
    return OnFragmentReady(datagram, length, false);
}

VEMO_RESULT LoopbackProtocolPeer::OnFragmentReady(const uint8_t* datagram, uint32_t length, bool) {
    LoopbackAddress client;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        client = m_Client;
    }
    return m_Socket.SendTo(datagram, length, client) ? VEMO_OK : VEMO_FAIL;
}

void LoopbackProtocolPeer::Run() {
    std::vector<uint8_t> buffer(65536);
    const Comm::Socket::IPv4Address sender(std::string("127.0.0.1"), 0);
    auto lastTick = std::chrono::steady_clock::now();
    while (!m_Loop.Stopping()) {
        LoopbackAddress from;
        // Read what waits without a wait; wait only when nothing does.
        auto size = m_Socket.ReceiveFrom(buffer.data(), buffer.size(), &from, std::chrono::microseconds(0));
        if (!size) {
            size = m_Socket.ReceiveFrom(buffer.data(), buffer.size(), &from, kIdleTick);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - lastTick >= kIdleTick) {
            m_Protocol.ProcessGaps(this);
            lastTick = now;
        }
        if (!size) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Client = from;
            if (m_Sizes.size() < kMaxKeptSizes) {
                m_Sizes.push_back(*size);
            }
        }
        m_Protocol.ProcessReceived(buffer.data(), static_cast<uint32_t>(*size), sender, this, this);
    }
}

}  // namespace tarn::test

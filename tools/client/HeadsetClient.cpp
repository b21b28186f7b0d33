/*
 * Runs a headset's connection to a server: it opens a UDP or TCP link, can measure datagram sizes,
 * says hello and then passes messages by channel. The caller's thread sends requests and waits on
 * m_Changed, while the link delivers replies through OnLinkMessage on its own thread; m_Lock
 * guards the state they share. Connect comes first, then Profile if wanted, since Hello passes on
 * the size it measured. Service replies to hellos and profiling are consumed here, and other
 * messages go to their channel's handler or, without one, to a queue that Receive empties.
 */
#include "HeadsetClient.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "TcpClientLink.h"
#include "UdpClientLink.h"

namespace tarn::client {

namespace {

// Caps the version taken from a hello response: a server that answers 5 is spoken to in version 3.
constexpr uint32_t kHighestVersion = 3;
// What the server takes until its hello response names a size.
constexpr uint32_t kDiscoveryDatagramSize = 508;
// The server's upstream run ends with its smallest probe; when that one is
// lost, this much quiet after the last probe ends the wait too.
constexpr std::chrono::milliseconds kProbeQuiet{300};
constexpr std::chrono::microseconds kReceiveSpin{200};

// Shared by all clients in the process, so each profiling run gets its own number and late replies
// to an earlier run can be told apart.
std::atomic<uint32_t> s_NextProfilingSeq{1};

}  // namespace

HeadsetClient::HeadsetClient(ClientConfig config) : m_Config(std::move(config)) {}

HeadsetClient::~HeadsetClient() {
    Close();
}

// Uses a temporary client, whose destructor closes the link on return. The opcode is not the
// direct hello, so a response is recorded without upgrading the link.
HelloOutcome HeadsetClient::Discover(const ClientConfig& config, std::chrono::milliseconds bound) {
    HeadsetClient discovery(config);
    if (!discovery.Connect(ClientTransport::Udp)) {
        return HelloOutcome{HelloOutcome::Kind::SendFailed, std::nullopt};
    }
    return discovery.SendHello(SERVICE_OP_CODE_HELLO, config.hello, bound);
}

bool HeadsetClient::Connect(ClientTransport transport) {
    Close();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Cleared before the link starts, because from then on OnLinkClosed may set it again;
        // clearing it afterwards could wipe out a real close.
        m_Closed = false;
    }
    if (transport == ClientTransport::Tcp) {
        m_pLink = std::make_unique<TcpClientLink>(m_Config.host, m_Config.port);
    } else {
        m_pLink = std::make_unique<UdpClientLink>(m_Config.host, m_Config.port, kDiscoveryDatagramSize,
                                                  m_Config.segmentationOffload);
    }
    if (!m_pLink->Start(this)) {
        m_pLink.reset();
        return false;
    }
    return true;
}

// Must work without a link, as Connect and the destructor call it in any state. The link is
// stopped before m_Lock is taken, since its callbacks take the same lock. The arrival count is
// raised as well as the condition notified, because a Receive that is still spinning watches only
// the count.
void HeadsetClient::Close() {
    if (m_pLink) {
        m_pLink->Stop();
        m_pLink.reset();
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Closed = true;
    m_Arrivals.fetch_add(1, std::memory_order_relaxed);
    m_Changed.notify_all();
}

ProfilingOutcome HeadsetClient::Profile(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const uint32_t seq = s_NextProfilingSeq.fetch_add(1);
    {
        // The sequence number and cleared results must be in place before the first probe leaves,
        // or a fast reply would be dropped as belonging to another run.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Profiling = ProfilingOutcome{};
        m_Profiling.seqNum = seq;
        m_ProfilingSeq = seq;
        m_SawSmallestProbe = false;
        m_Profiled = false;
    }
    if (!m_pLink) {
        return m_Profiling;
    }
    for (uint32_t size : TARN_PROBE_DATAGRAM_SIZES) {
        // The hello's own datagram limit bounds the probes: with a limit of 1200, larger sizes are
        // not tried.
        if (size > m_Config.hello.maxDatagramSize) {
            continue;
        }
        const std::vector<uint8_t> probe = ClientCommands::ProfilingProbe(seq, size, m_Config.hello.deviceId);
        if (!probe.empty()) {
            m_pLink->Send(CHANNEL_SERVICE, probe.data(), static_cast<uint32_t>(probe.size()), size);
        }
    }
    std::unique_lock<std::mutex> lock(m_Lock);
    // Both directions must be settled: at least one ack for the probes sent, and for those
    // received either the smallest one or a quiet spell after the last. A refusal or a closed link
    // ends the wait at once.
    const auto finished = [this] {
        if (m_Closed || m_Profiling.refused) {
            return true;
        }
        const bool quiet = m_Profiling.probesReceived > 0 &&
                           std::chrono::steady_clock::now() - m_LastProbe >= kProbeQuiet;
        return m_Profiling.acksReceived > 0 && (m_SawSmallestProbe || quiet);
    };
    while (!finished() && std::chrono::steady_clock::now() < deadline) {
        // Wakes every 20 ms even without a notification, because the quiet spell is reached by
        // time passing and nothing signals it.
        m_Changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    const ProfilingOutcome outcome = m_Profiling;
    // Needs one intact probe from the server. Without it the measured size is 0, no ack is sent,
    // and Hello keeps the configured datagram size. A missing server ack does not prevent it.
    m_Profiled = !outcome.refused && outcome.clientReceiveSize != 0;
    lock.unlock();
    if (m_Profiled) {
        const std::vector<uint8_t> ack =
            ClientCommands::ProfilingResponse(SERVICE_OP_CODE_PROFILING_ACK, seq, outcome.clientReceiveSize);
        m_pLink->Send(CHANNEL_SERVICE, ack.data(), static_cast<uint32_t>(ack.size()));
    }
    return outcome;
}

HelloOutcome HeadsetClient::Hello(std::chrono::milliseconds bound) {
    HelloRequestFields fields = m_Config.hello;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Profiled) {
            fields.profileNetwork = true;
            fields.maxDatagramSize = m_Profiling.clientReceiveSize;
        }
    }
    return SendHello(SERVICE_OP_CODE_HELLO_DIRECT, fields, bound);
}

HelloOutcome HeadsetClient::SendHello(uint8_t opcode, const HelloRequestFields& fields,
                                      std::chrono::milliseconds bound) {
    {
        // Clears the previous answer before sending, so that a retried hello cannot take an old
        // response or refusal for its own. The lock is released before the send, as the link needs
        // it to deliver the reply.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Response.reset();
        m_Refused = false;
        m_DirectHello = opcode == SERVICE_OP_CODE_HELLO_DIRECT;
    }
    const std::vector<uint8_t> request = ClientCommands::HelloRequest(opcode, fields);
    if (!m_pLink || !m_pLink->Send(CHANNEL_SERVICE, request.data(), static_cast<uint32_t>(request.size()))) {
        return HelloOutcome{HelloOutcome::Kind::SendFailed, std::nullopt};
    }
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait_for(lock, bound, [this] { return m_Response.has_value() || m_Refused || m_Closed; });
    // A response wins if a refusal arrived too. Silence covers both a timeout and a link that
    // closed while waiting.
    if (m_Response) {
        return HelloOutcome{HelloOutcome::Kind::Accepted, m_Response};
    }
    return HelloOutcome{m_Refused ? HelloOutcome::Kind::Refused : HelloOutcome::Kind::Silence, std::nullopt};
}

bool HeadsetClient::Send(uint8_t channel, const uint8_t* pData, size_t size) {
    if (!m_pLink || size > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    return m_pLink->Send(channel, pData, static_cast<uint32_t>(size));
}

std::optional<ReceivedMessage> HeadsetClient::Receive(uint8_t channel, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    std::deque<ReceivedMessage>& queue = m_Queues[channel];
    // A headset's frame loop polls; a short spin before sleeping keeps a
    // round trip free of one thread wake-up. The spin watches the arrival
    // count without the lock: taking the lock over and over would hold up
    // the link thread that fills the queue.
    const auto spinEnd = std::chrono::steady_clock::now() + std::min<std::chrono::microseconds>(kReceiveSpin, bound);
    while (queue.empty() && !m_Closed && std::chrono::steady_clock::now() < spinEnd) {
        // Any channel's arrival changes the count, so the outer loop takes the lock again and
        // checks this queue before spinning on.
        const uint64_t seen = m_Arrivals.load(std::memory_order_relaxed);
        lock.unlock();
        while (m_Arrivals.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < spinEnd) {
            std::this_thread::yield();
        }
        lock.lock();
    }
    // The bound starts anew here, so a call can last up to 200 microseconds longer than asked. A
    // bound of 0 skips the spin and just checks the queue. Messages queued before a close are
    // still handed out; only a closed and empty queue ends the wait early with nothing.
    if (!m_Changed.wait_for(lock, bound, [&] { return !queue.empty() || m_Closed; }) || queue.empty()) {
        return std::nullopt;
    }
    ReceivedMessage message = std::move(queue.front());
    queue.pop_front();
    return message;
}

size_t HeadsetClient::Pending(uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queues[channel].size();
}

// Affects later messages only: those already queued stay there for Receive. A null handler turns
// queueing back on.
void HeadsetClient::SetChannelHandler(uint8_t channel, ChannelHandler* pHandler) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Handlers[channel] = pHandler;
}

bool HeadsetClient::IsClosed() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Closed;
}

uint32_t HeadsetClient::GetProtocolVersion() const {
    return m_pLink ? m_pLink->GetProtocolVersion() : 0;
}

uint32_t HeadsetClient::GetMaxDatagramSize() const {
    return m_pLink ? m_pLink->GetMaxDatagramSize() : 0;
}

LinkStats HeadsetClient::GetStats() const {
    return m_pLink ? m_pLink->GetStats() : LinkStats{};
}

uint64_t HeadsetClient::GetDroppedMessages() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Dropped;
}

void HeadsetClient::OnLinkMessage(uint8_t channel, uint16_t messageId, const uint8_t* pData, uint64_t size) {
    if (channel == CHANNEL_SERVICE && size > 0 && HandleService(pData, size)) {
        return;
    }
    ChannelHandler* pHandler = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pHandler = m_Handlers[channel];
        if (pHandler == nullptr) {
            std::deque<ReceivedMessage>& queue = m_Queues[channel];
            // A full queue drops the new message and keeps the older ones, so a channel nobody
            // reads stays bounded.
            if (queue.size() >= m_Config.queueLimit) {
                m_Dropped += 1;
                return;
            }
            queue.push_back(ReceivedMessage{channel, messageId, std::vector<uint8_t>(pData, pData + size)});
            m_Arrivals.fetch_add(1, std::memory_order_relaxed);
            m_Changed.notify_all();
            return;
        }
    }
    // Called without m_Lock, so the handler can use methods of this client that take it.
    pHandler->OnChannelMessage(channel, messageId, pData, size);
}

void HeadsetClient::OnLinkClosed() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Closed = true;
    m_Arrivals.fetch_add(1, std::memory_order_relaxed);
    m_Changed.notify_all();
}

// Returns true when the message is consumed, even if it could not be parsed; false passes it on to
// the handler or queue. The caller must ensure at least one byte, as the opcode is read unchecked.
bool HeadsetClient::HandleService(const uint8_t* pData, uint64_t size) {
    switch (pData[0]) {
        case SERVICE_OP_CODE_HELLO: {
            std::optional<HelloResponseFields> response = ClientCommands::ReadHelloResponse(pData, size);
            std::lock_guard<std::mutex> lock(m_Lock);
            // Only a direct hello upgrades the link, and version 0 leaves it as it is. The
            // response is published after the upgrade, so a caller woken by it already sends in
            // the new version.
            if (response && m_DirectHello && response->protocolVersion >= 1) {
                // Upgrade on this thread, before the next datagram of the new version is read.
                m_pLink->UpgradeProtocol(std::min<uint32_t>(static_cast<uint32_t>(response->protocolVersion),
                                                            kHighestVersion));
                // A size of 0 means the server named none, and the maximum takes its place before
                // clamping.
                m_pLink->SetMaxDatagramSize(
                    ClampPeerDatagramSize(response->datagramSize == 0 ? TARN_MAX_DATAGRAM_SIZE
                                                                                  : response->datagramSize));
            }
            if (response) {
                m_Response = std::move(response);
                m_Changed.notify_all();
            }
            return true;
        }
        case SERVICE_OP_CODE_CONNECTION_REFUSED: {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Refused = true;
            m_Changed.notify_all();
            return true;
        }
        case SERVICE_OP_CODE_PROFILING_UPSTREAM:
        case SERVICE_OP_CODE_PROFILING_ACK:
        case SERVICE_OP_CODE_PROFILING_NACK: {
            const std::optional<ProfilingFields> fields = ClientCommands::ReadProfiling(pData, size);
            std::lock_guard<std::mutex> lock(m_Lock);
            if (fields) {
                RecordProfiling(*fields);
                m_Changed.notify_all();
            }
            return true;
        }
        default:
            return false;
    }
}

// Runs with m_Lock held by HandleService. Replies with another sequence number are ignored.
void HeadsetClient::RecordProfiling(const ProfilingFields& fields) {
    if (fields.seqNum != m_ProfilingSeq) {
        return;
    }
    if (fields.opcode == SERVICE_OP_CODE_PROFILING_UPSTREAM) {
        m_Profiling.probesReceived += 1;
        m_LastProbe = std::chrono::steady_clock::now();
        // An intact probe fills one datagram of the size it names.
        if (!fields.checksumOk || fields.messageBytes + DatagramHeader::kSize != fields.maxDatagramSize) {
            // A damaged probe still counts as received and restarts the quiet spell, but it proves
            // no size.
            m_Profiling.badProbes += 1;
            return;
        }
        // Probes may arrive in any order, so the largest intact one counts: 1200 followed by 508
        // leaves 1200.
        m_Profiling.clientReceiveSize = std::max(m_Profiling.clientReceiveSize, fields.maxDatagramSize);
        m_SawSmallestProbe = m_SawSmallestProbe || fields.maxDatagramSize == TARN_PROBE_DATAGRAM_SIZES.back();
    } else if (fields.opcode == SERVICE_OP_CODE_PROFILING_ACK) {
        m_Profiling.acksReceived += 1;
        m_Profiling.serverReceiveSize = std::max(m_Profiling.serverReceiveSize, fields.maxRecDatagramSize);
    } else {
        m_Profiling.refused = true;
        m_Profiling.serverReceiveSize = fields.maxRecDatagramSize;
    }
}

}  // namespace tarn::client

// A hostile peer's messages into a UDP server session: the hello, the
// profiling commands and everything else a client may send, through the
// session's receive path and its dispatch.
// Input: a flags byte (bit 0: the device is authorized, bit 1: a TCP service
// runs, bit 2: a discovery session), then records of [channel][u16 length]
// [message]; each record goes out as one datagram holding the whole message.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DatagramHeader.h"
#include "DatagramSocket.h"
#include "SocketAddress.h"
#include "TarnDiscoveryServerSessionImpl.h"
#include "TarnServerImpl.h"
#include "TarnUDPServerSessionImpl.h"
#include "TraceAdapter.h"

namespace {

// A network server whose services and verdict the input decides.
class ScriptedServer final : public tarn::TarnServerImpl {
public:
    bool authorize = true;
    bool tcp = false;

    bool Authorize(tarn::TarnSession*, const std::string&) override { return authorize; }
    bool HasUdpServer() override { return true; }
    bool HasTcpServer() override { return tcp; }
};

// Reads every byte handed out (a copy, checked whole by the sanitizer's
// memcpy) so a bad size or pointer shows.
class Receiver final : public tarn::TarnReceiverCallback {
public:
    uint32_t Acquire() override { return 1; }
    uint32_t Release() override { return 1; }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }

    VEMO_RESULT OnMessageReceived(tarn::TarnSession*, int32_t, uint16_t, const uint8_t* pData,
                                  uint32_t size) override {
        m_Scratch.resize(size);
        if (size > 0) {
            std::memcpy(m_Scratch.data(), pData, size);
        }
        return VEMO_OK;
    }
    void OnTerminate(tarn::TarnSession*, uint32_t) override {}

private:
    std::vector<uint8_t> m_Scratch;
};

ScriptedServer* g_pServer = nullptr;
Comm::DatagramSocket* g_pSocket = nullptr;
Comm::Socket::IPv4Address* g_pPeer = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (vemo::VemoTrace* pTrace = vemo::GetTrace()) {
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
    }
    g_pServer = new ScriptedServer();
    g_pServer->Acquire();
    // Answers go to the socket's own loopback address, where nobody reads
    // them: a full receive buffer drops them without blocking the sender.
    g_pSocket = new Comm::DatagramSocket();
    g_pSocket->Acquire();
    g_pSocket->Bind(Comm::Socket::IPv4Address(std::string("127.0.0.1"), 0));
    g_pPeer = new Comm::Socket::IPv4Address(std::string("127.0.0.1"), 9);
    g_pSocket->GetLocalAddress(*g_pPeer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    g_pServer->authorize = (data[0] & 1) != 0;
    g_pServer->tcp = (data[0] & 2) != 0;
    vemo::VemoInterfacePtr_T<tarn::TarnUDPServerSessionImpl> pSession;
    if ((data[0] & 4) != 0) {
        pSession = new tarn::TarnDiscoveryServerSessionImpl(g_pServer, g_pSocket, *g_pPeer, size);
    } else {
        pSession = new tarn::TarnUDPServerSessionImpl(g_pServer, g_pSocket, *g_pPeer, 65507, [](uint32_t) {});
    }
    Receiver receiver;
    for (int32_t channel = 0; channel < 9; ++channel) {
        pSession->SetReceiver(channel, &receiver);
    }
    std::map<uint8_t, uint16_t> nextId;
    std::vector<uint8_t> datagram;
    size_t at = 1;
    while (at + 3 <= size) {
        const uint8_t channel = data[at];
        const size_t length = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
        at += 3;
        if (length > size - at) {
            break;
        }
        datagram.assign(tarn::DatagramHeader::kSize + length, 0);
        const uint32_t length32 = static_cast<uint32_t>(length);
        tarn::DatagramHeader{++nextId[channel], length32, 0, length32, channel}.Write(datagram.data());
        if (length > 0) {
            std::memcpy(&datagram[tarn::DatagramHeader::kSize], data + at, length);
        }
        pSession->OnDataAvailable(datagram.data(), static_cast<uint32_t>(datagram.size()), *g_pPeer);
        at += length;
    }
    pSession->Terminate();
    // The profiler is stopped and joined with the session, before the receiver goes.
    pSession.Reset();
    return 0;
}

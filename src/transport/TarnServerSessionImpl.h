#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClientCodecsHolder.h"
#include "HelloCommands.h"
#include "ServiceGate.h"
#include "Socket.h"
#include "TarnReceiverCallback.h"
#include "TarnServer.h"
#include "TarnSession.h"
#include "TarnSessionHost.h"
#include "VemoVariant.h"

namespace tarn {

// Session property names the transport sets and the admission reads; a
// hello's options never overwrite them.
constexpr const wchar_t* TARN_CLIENT_ADDR = L"TarnClientAddr";
constexpr const wchar_t* TARN_CLIENT_OS = L"TarnClientOS";
constexpr const wchar_t* TARN_DGRAM_INTERVAL = L"DGramInterval";
constexpr const wchar_t* TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD = L"DGramLostMsgCountThreshold";
constexpr const wchar_t* TARN_DGRAM_DECISION_THRESHOLD = L"DGramDecisionThreshold";

// What every server session shares: its network server, the receivers of
// its channels and the client's codec lists.
class TarnServerSessionImpl : public TarnSession, public ClientCodecsHolder {
public:
    // Channel 0 carries the service commands; hellos settle on a version
    // between these.
    static constexpr uint8_t kServiceChannel = 0;
    static constexpr int32_t kServerProtocolVersion = 3;
    static constexpr int32_t kServerProtocolMinVersion = 1;
    // Until its hello is accepted a peer has use only for channel 0's service
    // commands (hellos, probes of one datagram, acknowledgements), so a
    // message it sends may be no larger than this.
    static constexpr uint64_t kUnadmittedMaxMessageSize = 64 * 1024;

    // Sets a flag option, then 5 MiB receive and send buffers, in this
    // order; a system that refuses one is not an error.
    static void SetServiceSocketOptions(Comm::Socket& socket, int flagLevel, int flagOption);

    bool HasReceiver(int32_t channel) override;
    void SetReceiver(int32_t channel, TarnReceiverCallback* pReceiver) override;
    bool IsTerminated() override { return m_Terminated; }

    // The client's codec lists as the hello's "Codecs" option carries them.
    VEMO_RESULT ToJson(vemo::JSONParser* pParser, vemo::JSONParser::Node* pNode) override;
    VEMO_RESULT FromJson(vemo::JSONParser::Node* pNode) override;

    // True once the client's hello was accepted.
    bool IsAdmitted() const { return m_Gate.IsAdmitted(); }

protected:
    TarnServerSessionImpl(vemo::VemoInterface* pServer, std::initializer_list<uint8_t> serviceOpcodes);
    ~TarnServerSessionImpl() override;

    // The faces every server session answers with itself: the session (also
    // as the root), its values and its codec lists; false for other identities.
    bool FindCommonFace(const vemo::VemoGuid& iid, vemo::VemoPropertyStorage* pValues, void** ppInterface);

    // The session's own property store (its values-only storage face).
    virtual VEMO_RESULT SetSessionProperty(const wchar_t* name, const vemo::VemoVariant& value) = 0;
    virtual VEMO_RESULT GetSessionProperty(const wchar_t* name, vemo::VemoVariant* pValue) = 0;
    // The peer as "address:port", for trace lines.
    virtual std::string DescribePeer() = 0;

    // Calls the channel's receiver, if any; outside the map's lock, so a
    // receiver may register others from inside its call.
    void DeliverToReceiver(int32_t channel, uint16_t messageId, const uint8_t* pData, uint32_t size);
    // Tells every distinct receiver, once for the life of the session:
    // a time-out followed by a termination is one end, not two.
    void NotifyReceivers(uint32_t reason);
    void SetTerminated() { m_Terminated = true; }

    // The request's codecs and options become the session's; the names the
    // transport owns are left alone.
    void CopyRequest(const HelloRequest& request);
    // Answers an accepted hello on channel 0 with the server's description.
    bool SendHelloResponse(uint8_t protocolVersion, uint32_t datagramSize, bool discovery);
    // Nothing happens when the session has no network server.
    bool Authorize(const std::string& deviceId);

    TarnSessionHost* Host() const { return m_pHost; }

    ServiceGate m_Gate;

private:
    vemo::VemoInterfacePtr_T<TarnServer> m_pServer;
    TarnSessionHost* m_pHost = nullptr;
    std::mutex m_ReceiversLock;
    std::map<int32_t, TarnReceiverCallback*> m_Receivers;
    std::atomic<bool> m_Terminated{false};
    std::atomic<bool> m_ReceiversTold{false};
};

}  // namespace tarn

/*
 * Runs the network service: a UDP loop for any URL and a TCP loop beside it when the URL asks for
 * one, both on the same port. StartService brings UDP up first, because its bind settles the port
 * that TCP and the hello replies use. The loops call OnCreateSession for new peers, which builds a
 * session, lets the connect callback judge it and hands it back only if accepted. Sessions and
 * loops call back into TarnServerImpl, whose state is guarded by m_Lock, so services are stopped
 * only with that lock released. Properties have their own lock, m_PropertyLock.
 */
#include "TarnServerImpl.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DatagramHeader.h"
#include "FirewallRules.h"
#include "HelloCommands.h"
#include "ServiceLoop.h"
#include "TarnDiscoveryServerSessionImpl.h"
#include "TarnTCPServerSessionImpl.h"
#include "TarnUDPServerSessionImpl.h"
#include "TraceAdapter.h"
#include "Url.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"TarnServerImpl";
constexpr int kListenBacklog = 1;
constexpr const wchar_t* kVerifyFirewall = L"VerifyFirewall";
constexpr uint32_t kAccessAll = 255;
constexpr uint32_t kAccessReadWrite = 3;
// These three serve twice: as the declared property defaults and as the fallbacks GetTuning
// returns when a property cannot be read.
constexpr int64_t kDefaultDGramInterval = 10;
constexpr int64_t kDefaultDGramLostMsgCountThreshold = 10;
constexpr int64_t kDefaultDGramDecisionThreshold = 20;

// The identity the server answers besides its own.
constexpr vemo::VemoGuid kTarnServerAltIID = {0x27cd6fb5, 0x911d, 0x4c7c, {0x8d, 0x00, 0x9b, 0x82, 0x60, 0x3c, 0xf0, 0xf1}};

// The broadcast address of the interface that holds a bound IPv4 address;
// none for every interface (that socket reads broadcasts itself), a host
// route or an address no interface holds.
std::optional<std::string> BroadcastAddressOf(const Comm::Socket::Address& bound) {
    // In an IPv4 socket address, two bytes of family and two of port come before the four address
    // bytes.
    constexpr size_t kIPv4Offset = 4;
    if (bound.GetFamily() != Comm::PosixSocketApi::kFamilyIPv4) {
        return std::nullopt;
    }
    const uint8_t* pBytes = bound.GetData() + kIPv4Offset;
    if (pBytes[0] == 0 && pBytes[1] == 0 && pBytes[2] == 0 && pBytes[3] == 0) {
        return std::nullopt;
    }
    std::vector<Comm::PosixSocketApi::InterfaceAddress> interfaces;
    if (Comm::PosixSocketApi::ListIPv4Interfaces(interfaces) != 0) {
        return std::nullopt;
    }
    for (const Comm::PosixSocketApi::InterfaceAddress& entry : interfaces) {
        if (!std::equal(entry.address, entry.address + 4, pBytes)) {
            continue;
        }
        std::string text;
        bool hostRoute = true;
        for (size_t i = 0; i < 4; ++i) {
            hostRoute = hostRoute && entry.mask[i] == 0xff;
            text += (i == 0 ? "" : ".") + std::to_string(entry.address[i] | static_cast<uint8_t>(~entry.mask[i]));
        }
        return hostRoute ? std::nullopt : std::optional<std::string>(text);
    }
    return std::nullopt;
}

// Stops a service outside the server lock (its thread may be waiting for
// it), then lets the server forget it.
template <class Service>
void ShutDown(const wchar_t* trace, std::shared_ptr<Service> pService, vemo::VemoCriticalSection& lock,
              std::shared_ptr<Service>& held) {
    // A service that was never started, such as TCP under a UDP-only URL, arrives here as null.
    if (!pService) {
        return;
    }
    VEMO_TRACE_I(kScope, L"%s", trace);
    pService->StopServer();
    vemo::VemoLock locked(&lock);
    // The lock was free during the stop, so StartService may have put a newer service in this
    // slot; only the one stopped here is forgotten. pService still holds a reference, so a last
    // release happens after the lock is gone.
    if (held == pService) {
        held.reset();
    }
}

// A service of the network server: its loop, and what it keeps beside it:
// its owner, the URL text, the port and the datagram size.
template <class ServerType, class SocketType>
class TarnServiceLoop : public Comm::ServiceLoop<ServerType, SocketType> {
public:
    // For UDP this is the port really bound once StartServer has succeeded, which can differ from
    // the one passed in.
    uint16_t GetPort() const { return m_Port; }

protected:
    template <class... BaseArgs>
    TarnServiceLoop(TarnServerImpl& owner, SocketType* pSocket, const std::string& url, uint16_t port,
                    uint32_t datagramSize, BaseArgs... baseArgs)
        : Comm::ServiceLoop<ServerType, SocketType>(pSocket, baseArgs...),
          m_Owner(owner),
          m_Url(url),
          m_Port(port),
          m_DatagramSize(datagramSize) {}

    // A plain reference: the server has to outlive the loop, and its destructor therefore lets go
    // of both services before its own members are destroyed.
    TarnServerImpl& m_Owner;
    std::string m_Url;
    uint16_t m_Port;
    uint32_t m_DatagramSize;
};

}  // namespace

// ---- UDP service

class TarnServerImpl::UDPServer final : public TarnServiceLoop<Comm::DatagramServer, Comm::DatagramSocket> {
public:
    UDPServer(TarnServerImpl& owner, Comm::DatagramSocket* pSocket, const std::string& url, uint16_t port,
              uint32_t datagramSize)
        : TarnServiceLoop(owner, pSocket, url, port, datagramSize) {}

    // Stopping has to happen in this destructor and not in a base: once it has run, a loop still
    // alive could no longer reach this class's OnCreateSession.
    ~UDPServer() override { StopServer(); }

    VEMO_RESULT StartServer() {
        // Broadcast is enabled before the bind, so the option is in place when the first datagram
        // is handled.
        TarnServerSessionImpl::SetServiceSocketOptions(*m_pSocket, Comm::PosixSocketApi::kLevelSocket,
                                                       Comm::PosixSocketApi::kOptionBroadcast);
        Comm::Url url;
        // m_Port is handed in as the default port for the URL text.
        url.Init(m_Url, "udp", m_Port);
        if (m_pSocket->Bind(url) != Comm::SOCKET_OK) {
            m_pSocket->Close();
            return TARN_SERVER_BIND_FAILED;
        }
        Comm::Socket::Address bound;
        if (m_pSocket->GetLocalAddress(bound) == Comm::SOCKET_OK) {
            // Asking for port 0 lets the system choose, so the real port is read back. It must be
            // stored before OpenBroadcastSocket, which binds to m_Port as well. If the local
            // address cannot be read, the service still starts, with the requested port and no
            // broadcast socket.
            m_Port = bound.GetPort();
            OpenBroadcastSocket(bound);
        }
        // Last, so the loop starts with its port and broadcast socket already settled.
        return StartLoop();
    }

    void StopServer() {
        // The loop is stopped before its sockets are closed. When StopLoop returns false, the
        // sockets are left alone.
        if (!StopLoop()) {
            return;
        }
        // Sessions the streaming server still holds share this socket: the
        // close frees the port for the next start at once, waits for a send
        // of theirs under way, and fails their later ones.
        if (m_pSocket) {
            m_pSocket->Close();
        }
        if (m_pBroadcast) {
            m_pBroadcast->Close();
            m_pBroadcast.Reset();
        }
        ReleaseSocket();
        m_pSocket.Reset();
    }

protected:
    // Called for a peer's first datagram. The session type follows from that datagram, and
    // *ppSession stays null on every path but the accepted one.
    uint32_t OnCreateSession(Comm::Session** ppSession, const Comm::Socket::Address& peer, Comm::Socket*,
                             const uint8_t* pData, uint32_t size) override {
        if (ppSession == nullptr) {
            return VEMO_INVALID_ARG;
        }
        *ppSession = nullptr;
        const std::string peerText = Comm::Socket::IPv4Address(peer).ToString();
        const std::string described = peer.Describe();
        // A datagram without a readable header opens no session, and the connect callback is never
        // asked about it.
        const std::optional<DatagramHeader> header = DatagramHeader::Read(pData, size);
        if (!header) {
            return TARN_SERVER_SESSION_NOT_CREATED;
        }
        // Fetched under the server lock but called after it is released, so the callback can use
        // server methods that take the lock.
        TarnOnClientConnectCallback* pCallback = m_Owner.GetConnectCallback();
        vemo::VemoInterfacePtr_T<TarnUDPServerSessionImpl> pSession;
        VEMO_RESULT result = VEMO_OK;
        const uint8_t* pFragment = pData + DatagramHeader::kSize;
        // A hello on the service channel opens a discovery session, which uses its own fixed
        // datagram size; anything else opens a regular session with the size this service was
        // started with.
        if (header->channel == TarnServerSessionImpl::kServiceChannel && pFragment[0] == SERVICE_OP_CODE_HELLO) {
            VEMO_TRACE_I(kScope, L"UDPServer::OnCreateSession: Discovery session created, client IP: %S",
                         described.c_str());
            pSession = new TarnDiscoveryServerSessionImpl(&m_Owner, m_pSocket, peer, size);
            // Set before the callback runs, so the callback can already read the client's address
            // from the session.
            pSession->SetProperty(TARN_CLIENT_ADDR, vemo::VemoScopedVariant(peerText.c_str()));
            result = pCallback != nullptr ? pCallback->OnDiscoveryRequest(pSession) : VEMO_OK;
            // Only this result sends the client a refusal. Other nonzero results drop the session
            // without a reply. The message has to go out here, while the session still exists.
            if (result == TARN_SERVER_DISCOVERY_REFUSED) {
                const HelloRefused refused;
                pSession->SendMessage(TarnServerSessionImpl::kServiceChannel, refused.GetData(), static_cast<uint32_t>(refused.GetSize()));
                VEMO_TRACE_I(kScope, L"UDPServer::OnCreateSession: connection refused, client IP: %S",
                             described.c_str());
            }
        } else {
            VEMO_TRACE_I(kScope, L"UDPServer::OnCreateSession: UDP session created, client IP: %S",
                         described.c_str());
            pSession = new TarnUDPServerSessionImpl(&m_Owner, m_pSocket, peer, m_DatagramSize);
            pSession->SetProperty(TARN_CLIENT_ADDR, vemo::VemoScopedVariant(peerText.c_str()));
            result = pCallback != nullptr ? pCallback->OnClientConnected(pSession) : VEMO_OK;
        }
        // Returning early lets pSession release the rejected session, while the caller sees null.
        if (result != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"UDPServer::OnCreateSession error %d: UDP session destroyed, client IP: %S", result,
                         described.c_str());
            return result;
        }
        // The tuning values are copied into the session now, so this code applies a later change
        // of the server's properties only to sessions created after it.
        pSession->SetProperty(TARN_DGRAM_INTERVAL,
                              vemo::VemoScopedVariant(m_Owner.GetTuning(TARN_DGRAM_INTERVAL, kDefaultDGramInterval)));
        pSession->SetProperty(TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD,
                              vemo::VemoScopedVariant(m_Owner.GetTuning(TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD,
                                                                        kDefaultDGramLostMsgCountThreshold)));
        pSession->SetProperty(TARN_DGRAM_DECISION_THRESHOLD,
                              vemo::VemoScopedVariant(m_Owner.GetTuning(TARN_DGRAM_DECISION_THRESHOLD,
                                                                        kDefaultDGramDecisionThreshold)));
        *ppSession = static_cast<Comm::DatagramServerSession*>(pSession.Detach());
        // Detach gave up the smart pointer's reference without releasing it, so the session now
        // belongs to the caller.
        return VEMO_OK;
    }

private:
    // Bound to one interface's address, the service reads that interface's
    // broadcasts from a second socket; without it a headset on that network
    // cannot discover the server.
    void OpenBroadcastSocket(const Comm::Socket::Address& bound) {
        const std::optional<std::string> broadcast = BroadcastAddressOf(bound);
        if (!broadcast) {
            return;
        }
        const std::string described = *broadcast + ":" + std::to_string(m_Port);
        vemo::VemoInterfacePtr_T<Comm::DatagramSocket> pBroadcast = new Comm::DatagramSocket();
        // Another service bound to another address of the same network shares it.
        const int on = 1;
        // Has to precede the bind, because address reuse is decided when the address is bound.
        pBroadcast->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReuseAddress, &on,
                                 sizeof(on));
        // Failure here is not fatal: the local pointer drops the socket, and the service goes on
        // answering datagrams sent to its own address.
        if (!pBroadcast->IsOpen() ||
            pBroadcast->Bind(Comm::Socket::IPv4Address(*broadcast, m_Port)) != Comm::SOCKET_OK) {
            VEMO_TRACE_W(kScope, L"UDPServer: broadcasts to %S cannot be read; no discovery by broadcast",
                         described.c_str());
            return;
        }
        VEMO_TRACE_I(kScope, L"UDPServer: discovery broadcasts read on %S", described.c_str());
        // Kept here so that StopServer can close it; the loop gets the same socket through
        // SetBroadcastSocket.
        m_pBroadcast = pBroadcast;
        SetBroadcastSocket(pBroadcast);
    }

    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> m_pBroadcast;
};

// ---- TCP service

class TarnServerImpl::TCPServer final : public TarnServiceLoop<Comm::StreamServer, Comm::StreamSocket> {
public:
    // The datagram size is passed twice: the first goes to m_DatagramSize, the second to the
    // StreamServer base together with the session limit.
    TCPServer(TarnServerImpl& owner, Comm::StreamSocket* pSocket, const std::string& url, uint16_t port,
              uint32_t datagramSize)
        : TarnServiceLoop(owner, pSocket, url, port, datagramSize, datagramSize, kMaxSessions) {}

    ~TCPServer() override { StopServer(); }

    VEMO_RESULT StartServer() {
        const int32_t on = 1;
        // Lets a restart bind the port while connections from an earlier run are still in TCP's
        // TIME_WAIT state.
        m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReuseAddress, &on,
                                sizeof(on));
        Comm::Url url;
        url.Init(m_Url, "tcp", m_Port);
        // Overrides the port in the text with the one UDP got. If the URL asks for port 0 and UDP
        // was given 50000, TCP must bind 50000 too instead of asking for another free port.
        url.port = m_Port;
        if (m_pSocket->Bind(url) != Comm::SOCKET_OK || m_pSocket->Listen(kListenBacklog) != Comm::SOCKET_OK) {
            m_pSocket->Close();
            return TARN_SERVER_BIND_FAILED;
        }
        return StartLoop();
    }

    void StopServer() {
        // Unlike the UDP service, this one keeps its closed socket object until it is destroyed.
        if (StopLoop()) {
            m_pSocket->Close();
        }
    }

protected:
    // Called for an accepted connection. The first message plays no part here, so there is no
    // discovery branch: every TCP peer gets a regular session if the callback agrees.
    uint32_t OnCreateSession(Comm::Session** ppSession, const Comm::Socket::Address& peer, Comm::Socket* pSocket,
                             const uint8_t*, uint32_t) override {
        if (ppSession == nullptr) {
            return VEMO_INVALID_ARG;
        }
        *ppSession = nullptr;
        // Fails unless the socket answers to the StreamSocket identity; the session needs the
        // stream's whole-buffer calls, not just a plain Socket.
        auto pStream = vemo::VemoInterfacePtr_T<Comm::StreamSocket>::QueryFrom(pSocket);
        if (!pStream) {
            return TARN_SERVER_SESSION_NOT_CREATED;
        }
        const std::string described = peer.Describe();
        vemo::VemoInterfacePtr_T<TarnTCPServerSessionImpl> pSession =
            new TarnTCPServerSessionImpl(&m_Owner, pStream, peer);
        pSession->SetProperty(TARN_CLIENT_ADDR, vemo::VemoScopedVariant(Comm::Socket::IPv4Address(peer).ToString().c_str()));
        TarnOnClientConnectCallback* pCallback = m_Owner.GetConnectCallback();
        // With no callback set, the connection is accepted. A nonzero result makes pSession
        // release the session on return.
        const VEMO_RESULT result = pCallback != nullptr ? pCallback->OnClientConnected(pSession) : VEMO_OK;
        if (result != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"TCPServer::OnCreateSession: failed to create a TCP session for client %S",
                         described.c_str());
            return result;
        }
        VEMO_TRACE_I(kScope, L"TCPServer::OnCreateSession: TCP session created for client %S", described.c_str());
        *ppSession = static_cast<Comm::StreamServerSession*>(pSession.Detach());
        return VEMO_OK;
    }

private:
    static constexpr uint32_t kMaxSessions = 10;

};

// ---- TarnServerImpl

TarnServerImpl::TarnServerImpl(FirewallPlatform& firewall) : m_Firewall(firewall) {
    // An empty variant, used where a property has no minimum or maximum, as for the boolean one.
    const vemo::VemoVariant none{};
    // Registers one property description under its name in m_PropertiesInfo.
    const auto declare = [&](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                             const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                             const vemo::VemoVariant& maxValue, uint32_t access) {
        m_PropertiesInfo[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(name, description, type, 0, defaultValue,
                                                                             minValue, maxValue, access);
    };
    // The three datagram tuning values share the range 0 to 1000.
    const vemo::VemoScopedVariant minimum(int64_t{0});
    const vemo::VemoScopedVariant maximum(int64_t{1000});
    declare(kVerifyFirewall, L"Verify firewall rules on start up", vemo::VEMO_VARIANT_BOOL,
            vemo::VemoScopedVariant(true), none, none, kAccessAll);
    declare(TARN_DGRAM_INTERVAL, L"UDP Lost Messages Monitoring Interval", vemo::VEMO_VARIANT_INT64,
            vemo::VemoScopedVariant(kDefaultDGramInterval), minimum, maximum, kAccessReadWrite);
    declare(TARN_DGRAM_LOST_MSG_COUNT_THRESHOLD, L"UDP Lost Messages count to process", vemo::VEMO_VARIANT_INT64,
            vemo::VemoScopedVariant(kDefaultDGramLostMsgCountThreshold), minimum, maximum, kAccessReadWrite);
    declare(TARN_DGRAM_DECISION_THRESHOLD,
            L"Turning point threshold for finding optimal max fragment size of messages sending by UDP",
            vemo::VEMO_VARIANT_INT64, vemo::VemoScopedVariant(kDefaultDGramDecisionThreshold), minimum, maximum,
            kAccessReadWrite);
}

TarnServerImpl::~TarnServerImpl() {
    std::shared_ptr<UDPServer> pUdp;
    std::shared_ptr<TCPServer> pTcp;
    {
        // The services are only moved out under the lock. They are destroyed when pTcp and pUdp
        // leave scope, after this block, and their destructors stop the loops; doing that under
        // the lock could deadlock with a loop thread waiting for it in Authorize.
        vemo::VemoLock lock(&m_Lock);
        pUdp.swap(m_pUDPServer);
        pTcp.swap(m_pTCPServer);
    }
}

uint32_t TarnServerImpl::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The result comes from the local copy because members must not be touched after the delete.
    const uint32_t before = m_RefCount.fetch_sub(1);
    if (before == 1) {
        delete this;
    }
    return before - 1;
}

VEMO_RESULT TarnServerImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The cast picks the TarnServer part of the object. The caller reads the void pointer back
    // without any adjustment, so the exact base pointer has to be stored.
    if (iid == vemo::VemoInterface::IID() || iid == TarnServer::IID() || iid == kTarnServerAltIID) {
        *ppInterface = static_cast<TarnServer*>(this);
        Acquire();
        return VEMO_OK;
    }
    return VemoPropertyStorageExImpl::QueryInterface(iid, ppInterface);
}

VEMO_RESULT TarnServerImpl::SetServerName(const char* name) {
    // A null name leaves the previous one in place.
    if (name == nullptr) {
        return VEMO_UNEXPECTED;
    }
    vemo::VemoLock lock(&m_Lock);
    m_ServerName = name;
    return VEMO_OK;
}

VEMO_RESULT TarnServerImpl::SetDatagramSize(uint64_t size) {
    vemo::VemoLock lock(&m_Lock);
    // A service copies the size when it is constructed, so a change while it runs would make
    // GetDatagramSize disagree with what the service uses.
    if (m_pUDPServer && m_pUDPServer->IsServing()) {
        return TARN_SERVER_UDP_RUNNING;
    }
    m_DatagramSize = size;
    return VEMO_OK;
}

bool TarnServerImpl::IsRunning() {
    // Takes no lock itself: the caller must hold m_Lock, as StartService and StopService do. A
    // slot may hold a service that no longer serves, so a non-null pointer alone does not count as
    // running.
    return (m_pUDPServer && m_pUDPServer->IsServing()) || (m_pTCPServer && m_pTCPServer->IsServing());
}

VEMO_RESULT TarnServerImpl::StartService(const char* urlText, TarnOnClientConnectCallback* pCallback) {
    // Servers given up here are stopped after the lock is released: their
    // thread may be waiting for it in Authorize.
    std::shared_ptr<UDPServer> pDiscardedUdp;
    // Locals are destroyed in reverse order, so these two must stay declared above the lock to be
    // released after it.
    std::shared_ptr<TCPServer> pDiscardedTcp;
    vemo::VemoLock lock(&m_Lock);
    if (IsRunning()) {
        VEMO_TRACE_W(kScope, L"StartService() already running");
        return TARN_SERVER_ALREADY_RUNNING;
    }
    bool verify = true;
    // If the property cannot be read, the firewall check is done anyway.
    if (vemo::GetProperty(this, kVerifyFirewall, &verify) != VEMO_OK) {
        verify = true;
    }
    if (verify) {
        CheckFirewallRules(m_Firewall);
    }
    // Set before the services start, because their loops may ask for it with the very first
    // datagram. The failure paths below set it back to null.
    m_pConnectCallback = pCallback;
    // A null URL is treated as empty text, leaving Init to work from the defaults passed to it.
    const std::string text = urlText != nullptr ? urlText : "";
    Comm::Url url;
    url.Init(text, "udp", m_Port);
    m_Port = url.port;

    // Moves out a service left from an earlier run that no longer serves, so that its destructor
    // runs after the lock is released.
    pDiscardedUdp.swap(m_pUDPServer);
    auto pUdp = std::make_shared<UDPServer>(*this, new Comm::DatagramSocket(), text, m_Port,
                                            static_cast<uint32_t>(m_DatagramSize));
    // m_Lock is held during the start, so a loop that needs the callback or the port waits until
    // StartService returns and then sees the final values.
    VEMO_RESULT result = pUdp->StartServer();
    if (result != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"StartService() Failed to start UDP server");
        m_pConnectCallback = nullptr;
        return result;
    }
    m_pUDPServer = pUdp;
    // A port chosen by the system is the one every hello announces.
    m_Port = pUdp->GetPort();
    // Keeps the traced URL in step with the port really in use.
    url.port = m_Port;
    const std::string described = url.protocol + "://" + url.host + ":" + std::to_string(m_Port);

    // The UDP service is already running at this point; TCP is added to it, never started alone.
    if (url.protocol == "TCP") {
        pDiscardedTcp.swap(m_pTCPServer);
        auto pTcp = std::make_shared<TCPServer>(*this, new Comm::StreamSocket(), text, m_Port,
                                                static_cast<uint32_t>(m_DatagramSize));
        result = pTcp->StartServer();
        if (result != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"StartService() Failed to start TCP server. url=%S", described.c_str());
            // Both go: the UDP service just started is stopped with them.
            pDiscardedTcp = pTcp;
            pDiscardedUdp = std::move(m_pUDPServer);
            m_pUDPServer.reset();
            m_pConnectCallback = nullptr;
            return result;
        }
        m_pTCPServer = pTcp;
    }
    VEMO_TRACE_I(kScope, L"StartService() Network services started. url=%S", described.c_str());
    return VEMO_OK;
}

VEMO_RESULT TarnServerImpl::StopService() {
    std::shared_ptr<UDPServer> pUdp;
    std::shared_ptr<TCPServer> pTcp;
    {
        vemo::VemoLock lock(&m_Lock);
        if (!IsRunning()) {
            return TARN_SERVER_NOT_RUNNING;
        }
        // Copied, not moved: the slots stay filled while the services stop, and ShutDown empties
        // them afterwards.
        pUdp = m_pUDPServer;
        pTcp = m_pTCPServer;
    }
    ShutDown(L"StopService() UDP server shutdown", std::move(pUdp), m_Lock, m_pUDPServer);
    ShutDown(L"StopService() TCP server shutdown", std::move(pTcp), m_Lock, m_pTCPServer);
    vemo::VemoLock lock(&m_Lock);
    m_pConnectCallback = nullptr;
    return VEMO_OK;
}

VEMO_RESULT TarnServerImpl::SetFillOptionsCallback(TarnOnFillOptionsCallback* pCallback) {
    vemo::VemoLock lock(&m_Lock);
    m_pFillOptionsCallback = pCallback;
    return VEMO_OK;
}

bool TarnServerImpl::Authorize(TarnSession* pSession, const std::string& deviceId) {
    vemo::VemoLock lock(&m_Lock);
    // With no callback, no device is authorized. This is the opposite of OnCreateSession, where a
    // missing callback lets the session through.
    if (m_pConnectCallback == nullptr) {
        return false;
    }
    // The callback runs with m_Lock held, so it must not wait for another thread that needs this
    // lock. An empty device id is passed as null, the form the callback's contract uses for a
    // client that sent none.
    return m_pConnectCallback->AuthorizeConnecitonFromDevice(pSession, deviceId.empty() ? nullptr : deviceId.c_str());
}

void TarnServerImpl::FillOptions(bool discovery, TarnSession* pSession,
                                 vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) {
    TarnOnFillOptionsCallback* pCallback;
    {
        vemo::VemoLock lock(&m_Lock);
        // Only the pointer is read under the lock. The callback itself runs without it, so filling
        // in options does not block other users of the server.
        pCallback = m_pFillOptionsCallback;
    }
    // Both levels are checked: the pointer to the smart pointer, and the options node it holds.
    if (pCallback != nullptr && pOptions != nullptr && *pOptions) {
        pCallback->OnFillOptions(discovery, pSession, pOptions);
    }
}

std::string TarnServerImpl::GetServerName() {
    vemo::VemoLock lock(&m_Lock);
    // Returned by value: the copy is made while the lock is held, so a later SetServerName cannot
    // change it under the caller.
    return m_ServerName;
}

uint16_t TarnServerImpl::GetPort() {
    vemo::VemoLock lock(&m_Lock);
    // After a successful start this is the bound port, even if the URL asked for port 0.
    return m_Port;
}

uint64_t TarnServerImpl::GetDatagramSize() {
    vemo::VemoLock lock(&m_Lock);
    return m_DatagramSize;
}

bool TarnServerImpl::HasUdpServer() {
    vemo::VemoLock lock(&m_Lock);
    // Tells whether a service is held, not whether it serves; it stays true while StopService is
    // still stopping it.
    return m_pUDPServer != nullptr;
}

bool TarnServerImpl::HasTcpServer() {
    vemo::VemoLock lock(&m_Lock);
    return m_pTCPServer != nullptr;
}

VEMO_RESULT TarnServerImpl::SetProperty(const wchar_t* name, vemo::VemoVariant value) {
    // The property methods use m_PropertyLock and not m_Lock. StartService reads a property while
    // holding m_Lock, so the order is m_Lock first; code holding m_PropertyLock must not go on to
    // take m_Lock.
    vemo::VemoLock lock(&m_PropertyLock);
    return VemoPropertyStorageExImpl::SetProperty(name, value);
}

VEMO_RESULT TarnServerImpl::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    vemo::VemoLock lock(&m_PropertyLock);
    return VemoPropertyStorageExImpl::GetProperty(name, pValue);
}

VEMO_RESULT TarnServerImpl::GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, vemo::VemoVariant* pValue) {
    vemo::VemoLock lock(&m_PropertyLock);
    return VemoPropertyStorageExImpl::GetPropertyAt(index, name, nameSize, pValue);
}

VEMO_RESULT TarnServerImpl::Clear() {
    vemo::VemoLock lock(&m_PropertyLock);
    return VemoPropertyStorageExImpl::Clear();
}

TarnOnClientConnectCallback* TarnServerImpl::GetConnectCallback() {
    vemo::VemoLock lock(&m_Lock);
    return m_pConnectCallback;
}

int64_t TarnServerImpl::GetTuning(const wchar_t* name, int64_t fallback) {
    // The fallback is returned whenever the read fails, so sessions get a usable value even after
    // the property has been cleared.
    int64_t value = fallback;
    if (vemo::GetProperty(this, name, &value) != VEMO_OK) {
        return fallback;
    }
    return value;
}

VEMO_RESULT CreateTarnServer(TarnServer** ppServer, FirewallPlatform& firewall) {
    // Returns before anything is allocated when there is nowhere to store the result.
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppServer);
    return vemo::VemoCreateAcquired(new TarnServerImpl(firewall), ppServer);
}

}  // namespace tarn

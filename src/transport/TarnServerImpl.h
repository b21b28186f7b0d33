#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DatagramServer.h"
#include "FirewallPolicy.h"
#include "PeerDatagramSize.h"
#include "StreamServer.h"
#include "TarnServer.h"
#include "TarnSessionHost.h"
#include "VemoCriticalSection.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoThread.h"

namespace tarn {

class TarnServerImpl : public vemo::VemoPropertyStorageExImpl<TarnServer>, public TarnSessionHost {
public:
    class UDPServer;
    class TCPServer;

    static constexpr uint16_t kDefaultPort = 1235;
    static constexpr uint64_t kDefaultDatagramSize = TARN_MAX_DATAGRAM_SIZE;

    // Tests pass a firewall platform of their own.
    explicit TarnServerImpl(FirewallPlatform& firewall = GetSystemFirewallPlatform());
    ~TarnServerImpl() override;

    uint32_t Acquire() override { return m_RefCount.fetch_add(1) + 1; }
    uint32_t Release() override;
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // The properties are read on the UDP thread (each new session's tuning)
    // and written from the host and HTTP threads: every access takes the
    // property lock, which nothing else is taken under.
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;
    VEMO_RESULT GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, vemo::VemoVariant* pValue) override;
    VEMO_RESULT Clear() override;

    VEMO_RESULT SetServerName(const char* name) override;
    VEMO_RESULT SetDatagramSize(uint64_t size) override;
    VEMO_RESULT StartService(const char* url, TarnOnClientConnectCallback* pCallback) override;
    VEMO_RESULT StopService() override;
    VEMO_RESULT SetFillOptionsCallback(TarnOnFillOptionsCallback* pCallback) override;

    bool Authorize(TarnSession* pSession, const std::string& deviceId) override;
    void FillOptions(bool discovery, TarnSession* pSession,
                     vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) override;
    std::string GetServerName() override;
    uint16_t GetPort() override;
    uint64_t GetDatagramSize() override;
    bool HasUdpServer() override;
    bool HasTcpServer() override;

    TarnOnClientConnectCallback* GetConnectCallback();
    // A tuning property of the server, or the fallback when it cannot be read.
    int64_t GetTuning(const wchar_t* name, int64_t fallback);

private:
    bool IsRunning();

    std::atomic<uint32_t> m_RefCount{0};
    vemo::VemoCriticalSection m_Lock;
    vemo::VemoCriticalSection m_PropertyLock;
    std::string m_ServerName;
    uint16_t m_Port = kDefaultPort;
    uint64_t m_DatagramSize = kDefaultDatagramSize;
    TarnOnClientConnectCallback* m_pConnectCallback = nullptr;
    TarnOnFillOptionsCallback* m_pFillOptionsCallback = nullptr;
    std::shared_ptr<UDPServer> m_pUDPServer;
    std::shared_ptr<TCPServer> m_pTCPServer;
    FirewallPlatform& m_Firewall;
};

// A new network server; the caller owns the only reference.
VEMO_RESULT CreateTarnServer(TarnServer** ppServer, FirewallPlatform& firewall = GetSystemFirewallPlatform());

}  // namespace tarn

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StreamFlowCtrlProtocol.h"
#include "Session.h"
#include "StreamSocket.h"
#include "TarnServerSessionImpl.h"
#include "VemoCriticalSection.h"
#include "SessionPropertyStorage.h"

namespace tarn {

// The server's side of one client on the TCP service: messages framed on
// the stream, the direct hello answered as over UDP.
class TarnTCPServerSessionImpl final : public vemo::VemoInterfaceBase,
                                       public SessionPropertyStorage,
                                       public TarnServerSessionImpl,
                                       public Comm::StreamServerSession {
public:
    TarnTCPServerSessionImpl(vemo::VemoInterface* pServer, Comm::StreamSocket* pSocket,
                             const Comm::Socket::Address& peer);
    ~TarnTCPServerSessionImpl() override;

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // tarn::TarnSession
    void UpgradeProtocol(uint32_t) override {}
    void Terminate() override;
    bool IsTerminated() override { return TarnServerSessionImpl::IsTerminated(); }
    bool SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    // A stream cannot drop part of a frame: the frame goes only when the
    // socket has room now, and may then still wait while it is written.
    bool SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    void SetAcceptOutOfOrder(bool) override {}

    // Comm::StreamServerSession
    Comm::ServerResult OnTimeout() override;
    Comm::ServerResult OnClosed() override;
    uint32_t OnDataAvailable() override;

protected:
    VEMO_RESULT SetSessionProperty(const wchar_t* name, const vemo::VemoVariant& value) override;
    VEMO_RESULT GetSessionProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;
    std::string DescribePeer() override;

private:
    // Opens or closes the gate and sets the largest frame read to match.
    void SetAdmitted(bool admitted);
    void OnHelloDirect(const uint8_t* pData, uint64_t size);

    std::shared_ptr<Comm::Socket::Address> m_pPeer;
    StreamFlowCtrlProtocol m_Protocol;
    std::vector<uint8_t> m_SendBuffer;
    vemo::VemoCriticalSection m_SendLock;
};

}  // namespace tarn

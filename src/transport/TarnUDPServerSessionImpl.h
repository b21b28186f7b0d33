#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DatagramProfiler.h"
#include "DatagramSegmenter.h"
#include "Session.h"
#include "DatagramSocket.h"
#include "FlowCtrlProtocol.h"
#include "TarnServerSessionImpl.h"
#include "SessionPropertyStorage.h"

namespace tarn {

// The server's side of one UDP client: the flow-controlled protocol for the
// peer, the hello and link-profiling commands of channel 0, and every other
// message handed to its channel's receiver once the hello was accepted.
class TarnUDPServerSessionImpl : public vemo::VemoInterfaceBase,
                                 public TarnServerSessionImpl,
                                 public SessionPropertyStorage,
                                 public Comm::DatagramServerSession,
                                 private FlowCtrlProtocol::ProcessIncomingCallback,
                                 private FlowCtrlProtocol::ProcessOutgoingCallback,
                                 private Comm::DatagramSegmenter::Sink {
public:
    typedef DatagramProfiler::Sleeper Sleeper;

    // With segmentation the fragments of a message leave in few sends; the
    // datagrams on the wire are the same.
    TarnUDPServerSessionImpl(vemo::VemoInterface* pServer, Comm::DatagramSocket* pSocket,
                             const Comm::Socket::Address& peer, uint32_t datagramSize, Sleeper sleeper = {},
                             bool segmentation = true);
    ~TarnUDPServerSessionImpl() override;

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // tarn::TarnSession
    void UpgradeProtocol(uint32_t version) override;
    void Terminate() override;
    bool IsTerminated() override { return TarnServerSessionImpl::IsTerminated(); }
    bool SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    bool SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    void SetAcceptOutOfOrder(bool accept) override;

    // Comm::DatagramServerSession
    Comm::ServerResult OnTimeout() override;
    Comm::ServerResult OnClosed() override;
    Comm::ServerResult ProcessIdle() override;
    uint32_t OnDataAvailable(const uint8_t* pDatagram, uint32_t size, const Comm::Socket::Address& sender) override;
    Comm::TransportResult SendTo(const uint8_t* pData, uint32_t size) override;

    uint64_t GetTransmitDatagramSize() const { return m_TransmitDatagramSize; }
    // False once switched off or refused by the kernel (which lasts).
    bool UsesSegmentation() const { return m_Segmenter.IsEnabled(); }
    // For comparisons: one send per datagram from now on (false).
    void SetSegmentation(bool enabled) { m_Segmenter.SetEnabled(enabled); }
    uint64_t GetReceiveDatagramSize() const { return m_ReceiveDatagramSize; }

protected:
    // The dispatcher of complete messages; the discovery session has its own.
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* pData, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;

    VEMO_RESULT SetSessionProperty(const wchar_t* name, const vemo::VemoVariant& value) override;
    VEMO_RESULT GetSessionProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;
    std::string DescribePeer() override;

    // The tuning properties go on to the protocol.
    void OnPropertyChanged(const wchar_t* name) override;

    std::atomic<uint64_t> m_TransmitDatagramSize;
    std::atomic<uint64_t> m_ReceiveDatagramSize;

private:
    // FlowCtrlProtocol callbacks.
    VEMO_RESULT SendControlMessage(const uint8_t* pDatagram, uint32_t length) override;
    VEMO_RESULT OnFragmentReady(const uint8_t* pDatagram, uint32_t length, bool moreFragments) override;
    void SetMaxFragmentSize(uint64_t size) override;
    // Comm::DatagramSegmenter::Sink.
    Comm::TransportResult SendDatagram(const uint8_t* pDatagram, size_t length) override;
    Comm::TransportResult SendSegments(const uint8_t* pData, size_t length, uint16_t segmentSize) override;
    // Waits for room, unless the calling thread's send must not wait.
    Comm::TransportResult WaitForRoom();

    // Opens or closes the gate and sets the protocol's receive limits to match.
    void SetAdmitted(bool admitted);
    void OnHelloDirect(const uint8_t* pData, uint64_t size);
    void OnProfilingRequest(const uint8_t* pData, uint64_t size);
    void OnProfilingAck(const uint8_t* pData, uint64_t size);

    std::atomic<uint32_t> m_LastProfilingSeqNum{0};
    vemo::VemoInterfacePtr_T<Comm::DatagramSocket> m_pSocket;
    std::unique_ptr<FlowCtrlProtocol> m_pProtocol;
    std::unique_ptr<DatagramProfiler> m_pProfiler;
    std::mutex m_SegmentLock;  // leaf: taken inside the protocol's send lock
    Comm::DatagramSegmenter m_Segmenter;
};

}  // namespace tarn

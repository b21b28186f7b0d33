#pragma once

#include <cstdint>

#include "TarnUDPServerSessionImpl.h"

namespace tarn {

// Answers a headset looking for a server: its first datagram is a hello
// (opcode 0 on channel 0) and it gets the server's description or silence.
class TarnDiscoveryServerSessionImpl final : public TarnUDPServerSessionImpl {
public:
    static constexpr uint32_t kDiscoveryDatagramSize = 508;

    TarnDiscoveryServerSessionImpl(vemo::VemoInterface* pServer, Comm::DatagramSocket* pSocket,
                                   const Comm::Socket::Address& peer, uint64_t firstDatagramSize);
    ~TarnDiscoveryServerSessionImpl() override;

    uint64_t GetFirstDatagramSize() const { return m_FirstDatagramSize; }

protected:
    VEMO_RESULT OnCompleteMessage(uint16_t messageId, const uint8_t* pData, uint64_t size,
                                  const Comm::Socket::Address& sender, uint8_t channel) override;

private:
    uint64_t m_FirstDatagramSize;
};

}  // namespace tarn

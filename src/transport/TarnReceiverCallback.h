#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

class TarnSession;

constexpr uint32_t TARN_TERMINATE_REASON_ENDED = 0;
constexpr uint32_t TARN_TERMINATE_REASON_TIMEOUT = 1;

// Registered per channel on a session; called on the network thread, so it
// must never wait for that thread.
class TarnReceiverCallback : public vemo::VemoInterface {
public:
    // messageId is the datagram message id (UDP) or the frame counter (TCP).
    virtual VEMO_RESULT OnMessageReceived(TarnSession* pSession, int32_t channel, uint16_t messageId,
                                          const uint8_t* pData, uint32_t size) = 0;
    // Once per distinct receiver of a session.
    virtual void OnTerminate(TarnSession* pSession, uint32_t reason) = 0;

protected:
    ~TarnReceiverCallback() = default;
};

}  // namespace tarn

#pragma once

#include <cstdint>

#include "VemoInterface.h"

namespace tarn {

class TarnReceiverCallback;

// One connected client as the streaming server sees it. The session's
// properties ("TarnClientAddr", "TarnClientOS", the hello's options) are
// reached through its property-storage face.
class TarnSession : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xa394e28d, 0x0a77, 0x47f9, 0x9b, 0xe4, 0xf5, 0x88, 0xf3, 0x67, 0xeb, 0x78)

    virtual void UpgradeProtocol(uint32_t version) = 0;
    virtual bool HasReceiver(int32_t channel) = 0;
    // Null erases the channel's receiver. Receivers are not counted: a
    // receiver must outlive its registration.
    virtual void SetReceiver(int32_t channel, TarnReceiverCallback* pReceiver) = 0;
    virtual void Terminate() = 0;
    // True when the message could not be sent.
    virtual bool SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) = 0;
    // The same send, but one that finds the socket full fails at once
    // (true) instead of waiting for room up to the socket's send time-out:
    // for callers that must not block, such as the video send thread.
    virtual bool SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) = 0;
    virtual void SetAcceptOutOfOrder(bool accept) = 0;
    virtual bool IsTerminated() = 0;

protected:
    ~TarnSession() = default;
};

}  // namespace tarn

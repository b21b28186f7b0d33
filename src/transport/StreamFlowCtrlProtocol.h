#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StreamSocket.h"

namespace tarn {

// The receiving half of the TCP framing, one per TCP session: each message is
// a 7-byte header (big-endian u32 body length, u8 channel, u16 frame counter)
// and the body. TCP orders and repairs, so there is nothing else to it.
class StreamFlowCtrlProtocol {
public:
    static constexpr uint32_t kHeaderSize = 7;
    static constexpr uint64_t kDefaultMaxMessageSize = 64ull << 20;

    // Results of ReadAndProcess.
    enum : uint32_t {
        READ_OK = 0,          // complete, or more bytes needed
        READ_EMPTY = 1,       // a zero-length message: nothing to dispatch
        READ_RETRY = 2,       // the socket was busy or timed out
        READ_FAILED = 3,      // the connection cannot go on
    };

    // Results of SendFrame.
    enum : uint32_t {
        SEND_OK = 0,
        SEND_FAILED = 1,  // no socket or data, or any other failure
        SEND_TIMED_OUT = 4,
        SEND_PEER_GONE = 12,  // shut down, unreachable, aborted or reset
        SEND_END_OF_PIPE = 14,
    };

    explicit StreamFlowCtrlProtocol(uint64_t maxMessageSize = kDefaultMaxMessageSize);
    virtual ~StreamFlowCtrlProtocol();

    StreamFlowCtrlProtocol(const StreamFlowCtrlProtocol&) = delete;
    StreamFlowCtrlProtocol& operator=(const StreamFlowCtrlProtocol&) = delete;

    // Called whenever the socket is readable. READ_OK with *pComplete false
    // means call again when readable; with true the message below is whole.
    uint32_t ReadAndProcess(Comm::StreamSocket* pSocket, bool* pComplete);

    uint8_t GetChannel() const { return m_Channel; }
    uint16_t GetCounter() const { return m_Counter; }
    const uint8_t* GetBody() const { return m_pBuffer.get(); }
    uint64_t GetLength() const { return m_Length; }
    uint64_t GetCapacity() const { return m_Capacity; }
    // For the next header read; a frame above it ends the connection.
    void SetMaxMessageSize(uint64_t size) { m_MaxMessageSize = size; }
    uint64_t GetMaxMessageSize() const { return m_MaxMessageSize; }

    // The sending half, for the TCP session under its send lock: frames the
    // message in the session's buffer (grown when needed, never shrunk) with
    // the next value of the process-wide frame counter and sends it whole.
    // Returns SEND_OK or the SEND_ code of the failure.
    static uint32_t SendFrame(Comm::StreamSocket* pSocket, std::vector<uint8_t>& frame, uint8_t channel,
                              const uint8_t* pData, uint32_t size);
    // Writes the header of one frame; takes the next frame counter.
    static void WriteHeader(uint8_t* pHeader, uint32_t length, uint8_t channel);

private:
    uint32_t Fail(uint32_t socketResult);

    bool m_ExpectingHeader = true;
    // Set once a frame was cut short: what follows is not a frame boundary.
    bool m_Broken = false;
    uint64_t m_Received = 0;
    uint64_t m_Length = 0;
    uint8_t m_Channel = 0;
    uint16_t m_Counter = 0;
    std::unique_ptr<uint8_t[]> m_pBuffer;
    uint64_t m_Capacity = 0;
    uint64_t m_MaxMessageSize;
};

}  // namespace tarn

#include "StreamFlowCtrlProtocol.h"

#include <atomic>
#include <cstring>
#include <new>

#include "ByteOrder.h"
#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"StreamFlowCtrlProtocol";

// Shared by every TCP session; each frame takes the current value.
std::atomic<uint16_t> g_FrameCounter{0};

}  // namespace

StreamFlowCtrlProtocol::StreamFlowCtrlProtocol(uint64_t maxMessageSize) : m_MaxMessageSize(maxMessageSize) {}

StreamFlowCtrlProtocol::~StreamFlowCtrlProtocol() = default;

uint32_t StreamFlowCtrlProtocol::ReadAndProcess(Comm::StreamSocket* pSocket, bool* pComplete) {
    if (pComplete != nullptr) {
        *pComplete = false;
    }
    if (pSocket == nullptr || pComplete == nullptr) {
        VEMO_TRACE_E(kScope, L"invalid pointer : %s", pSocket == nullptr ? L"pSocket" : L"pComplete");
        return READ_FAILED;
    }
    if (m_Broken) {
        return READ_FAILED;
    }
    if (m_ExpectingHeader) {
        uint8_t header[kHeaderSize];
        size_t received = 0;
        const uint32_t result = pSocket->ReceiveAll(header, kHeaderSize, &received);
        if (result != Comm::SOCKET_OK) {
            m_Length = 0;
            // Part of a header leaves the stream between frames no more.
            m_Broken = received != 0;
            VEMO_TRACE_W(kScope, L"ReadAndProcess: Failed to read message header");
            return Fail(result);
        }
        m_Length = ReadBigEndian<uint32_t>(header);
        m_Channel = header[4];
        m_Counter = ReadBigEndian<uint16_t>(header + 5);
        m_Received = 0;
        if (m_Length > m_MaxMessageSize) {
            // The length comes from the peer: bounded before anything is allocated.
            VEMO_TRACE_E(kScope, L"ReadAndProcess: message of %llu bytes refused, at most %llu",
                         static_cast<unsigned long long>(m_Length), static_cast<unsigned long long>(m_MaxMessageSize));
            m_Broken = true;
            return READ_FAILED;
        }
        if (m_Length == 0) {
            // The next bytes are a header again.
            return READ_EMPTY;
        }
        m_ExpectingHeader = false;
        if (m_Length > m_Capacity) {
            m_pBuffer.reset(new (std::nothrow) uint8_t[m_Length]);
            m_Capacity = m_pBuffer ? m_Length : 0;
            if (!m_pBuffer) {
                VEMO_TRACE_E(kScope, L"ReadAndProcess: no memory for a message of %llu bytes",
                             static_cast<unsigned long long>(m_Length));
                m_Broken = true;
                return READ_FAILED;
            }
        }
    }
    size_t received = 0;
    const uint32_t result =
        pSocket->Receive(m_pBuffer.get() + m_Received, static_cast<size_t>(m_Length - m_Received), &received);
    if (result != Comm::SOCKET_OK) {
        VEMO_TRACE_E(kScope, L"ReadAndProcess: Failed to read message body");
        // The rest of this body is still on the stream: it must never be read as a header.
        m_ExpectingHeader = true;
        m_Broken = true;
        VEMO_TRACE_W(kScope, L"ReadAndProcess: Failed to read message header");
        return Fail(result);
    }
    if (received == 0) {
        return READ_OK;
    }
    m_Received += received;
    if (m_Received == m_Length) {
        *pComplete = true;
        m_ExpectingHeader = true;
    }
    return READ_OK;
}

uint32_t StreamFlowCtrlProtocol::Fail(uint32_t socketResult) {
    if (m_Broken) {
        return READ_FAILED;
    }
    switch (socketResult) {
        case Comm::SOCKET_BUSY:
        case Comm::SOCKET_IN_USE:
        case Comm::SOCKET_CONNECTION_TIMEOUT:
            return READ_RETRY;
        default:
            return READ_FAILED;
    }
}

void StreamFlowCtrlProtocol::WriteHeader(uint8_t* pHeader, uint32_t length, uint8_t channel) {
    WriteBigEndian<uint32_t>(pHeader, length);
    pHeader[4] = channel;
    WriteBigEndian<uint16_t>(pHeader + 5, g_FrameCounter.fetch_add(1, std::memory_order_relaxed));
}

uint32_t StreamFlowCtrlProtocol::SendFrame(Comm::StreamSocket* pSocket, std::vector<uint8_t>& frame,
                                           uint8_t channel, const uint8_t* pData, uint32_t size) {
    if (pSocket == nullptr || (pData == nullptr && size != 0)) {
        VEMO_TRACE_E(kScope, L"invalid pointer : %s", pSocket == nullptr ? L"pSocket" : L"pData");
        return SEND_FAILED;
    }
    if (size == 0) {
        VEMO_TRACE_E(kScope, L"StreamFlowCtrlProtocol: 0 message size");
    }
    const size_t length = static_cast<size_t>(size) + kHeaderSize;
    if (frame.size() < length) {
        frame.resize(length);
    }
    WriteHeader(frame.data(), size, channel);
    if (size != 0) {
        std::memcpy(frame.data() + kHeaderSize, pData, size);
    }
    size_t sent = 0;
    const uint32_t result = pSocket->SendAll(frame.data(), length, &sent);
    switch (result) {
        case Comm::SOCKET_OK:
            return SEND_OK;
        case Comm::SOCKET_END_OF_PIPE:
            return SEND_END_OF_PIPE;
        default:
            break;
    }
    VEMO_TRACE_E(kScope, L"SendMessage: Failed to send message, sockResult: %s", Comm::ErrorText(result));
    switch (result) {
        case Comm::SOCKET_SHUTDOWN:
        case Comm::SOCKET_DESTINATION_UNREACHABLE:
        case Comm::SOCKET_CONNECTION_ABORTED:
        case Comm::SOCKET_CONNECTION_RESET:
            return SEND_PEER_GONE;
        case Comm::SOCKET_CONNECTION_TIMEOUT:
            return SEND_TIMED_OUT;
        default:
            return SEND_FAILED;
    }
}

}  // namespace tarn

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TransportResult.h"
#include "PeerDatagramSize.h"

namespace Comm {

// Gathers the equal-size fragments of one message so that they leave in few
// sends with the kernel's UDP segmentation; the datagrams on the wire are
// the same as one send each. Where the kernel refuses segmentation the
// pending datagrams go one by one, and so does every later send (the
// refusal lasts). Not locked: its owner serialises the sends.
class DatagramSegmenter {
public:
    // What one segmented send may carry.
    static constexpr size_t kMaxSegments = 64;
    static constexpr size_t kMaxSegmentedBytes = tarn::TARN_MAX_DATAGRAM_SIZE;

    // The sends; each returns SOCKET_OK or the failure.
    class Sink {
    public:
        virtual TransportResult SendDatagram(const uint8_t* pDatagram, size_t length) = 0;
        // SOCKET_OPERATION_NOT_SUPPORTED when the kernel does not segment.
        virtual TransportResult SendSegments(const uint8_t* pData, size_t length, uint16_t segmentSize) = 0;

    protected:
        ~Sink() = default;
    };

    explicit DatagramSegmenter(bool enabled) : m_bEnabled(enabled) {}

    // One fragment of a message; sends what is pending when the message
    // ends, a shorter fragment closes the run, or no more fit. The result
    // is the first failure among the sends this call made.
    TransportResult Add(const uint8_t* pDatagram, uint32_t length, bool moreFragments, Sink& sink);
    // Sends what is pending.
    TransportResult Flush(Sink& sink);
    // False once switched off or refused by the kernel.
    bool IsEnabled() const { return m_bEnabled; }
    // Between messages only: what is pending must have been sent.
    void SetEnabled(bool enabled) { m_bEnabled = enabled; }

private:
    std::atomic<bool> m_bEnabled;
    // Pending segments: all of m_SegmentSize bytes but a shorter last one.
    std::vector<uint8_t> m_Segments;
    uint32_t m_SegmentSize = 0;
    size_t m_SegmentCount = 0;
    bool m_bClosed = false;
};

}  // namespace Comm

#include "DatagramSegmenter.h"

#include <algorithm>

namespace Comm {

TransportResult DatagramSegmenter::Add(const uint8_t* pDatagram, uint32_t length, bool moreFragments, Sink& sink) {
    if (!m_bEnabled) {
        return sink.SendDatagram(pDatagram, length);
    }
    TransportResult result = SOCKET_OK;
    const bool fits = m_SegmentCount > 0 && !m_bClosed && length <= m_SegmentSize &&
                      m_SegmentCount < kMaxSegments && m_Segments.size() + length <= kMaxSegmentedBytes;
    if (m_SegmentCount > 0 && !fits) {
        result = Flush(sink);
    }
    if (m_SegmentCount == 0) {
        m_SegmentSize = length;
    }
    m_Segments.insert(m_Segments.end(), pDatagram, pDatagram + length);
    m_SegmentCount += 1;
    // Only the last segment of a send may be shorter.
    m_bClosed = length < m_SegmentSize;
    if (!moreFragments || m_bClosed) {
        const TransportResult flushed = Flush(sink);
        result = result != SOCKET_OK ? result : flushed;
    }
    return result;
}

TransportResult DatagramSegmenter::Flush(Sink& sink) {
    if (m_SegmentCount == 0) {
        return SOCKET_OK;
    }
    TransportResult result = SOCKET_OK;
    if (m_SegmentCount == 1) {
        result = sink.SendDatagram(m_Segments.data(), m_Segments.size());
    } else {
        result = sink.SendSegments(m_Segments.data(), m_Segments.size(), static_cast<uint16_t>(m_SegmentSize));
        if (result == SOCKET_OPERATION_NOT_SUPPORTED) {
            // No segmentation here: from now on one send per datagram.
            m_bEnabled = false;
            result = SOCKET_OK;
            for (size_t offset = 0; offset < m_Segments.size() && result == SOCKET_OK; offset += m_SegmentSize) {
                result = sink.SendDatagram(m_Segments.data() + offset,
                                           std::min<size_t>(m_SegmentSize, m_Segments.size() - offset));
            }
        }
    }
    m_Segments.clear();
    m_SegmentCount = 0;
    m_bClosed = false;
    return result;
}

}  // namespace Comm

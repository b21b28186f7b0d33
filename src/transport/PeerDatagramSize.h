#pragma once

#include <array>
#include <cstdint>

namespace tarn {

// The smallest datagram every IPv4 path carries (576 - 60 - 8) and the
// largest a UDP socket sends (65535 - 20 - 8).
constexpr uint32_t TARN_MIN_DATAGRAM_SIZE = 508;
constexpr uint32_t TARN_MAX_DATAGRAM_SIZE = 65507;

// The sizes of link-profiling probes, largest first, as both sides use them.
constexpr std::array<uint32_t, 9> TARN_PROBE_DATAGRAM_SIZES = {
    TARN_MAX_DATAGRAM_SIZE, 32768, 16384, 8192, 4096, 2048, 1472, 1024, TARN_MIN_DATAGRAM_SIZE};

// A datagram size named by the peer (a hello's "MaxDatagramSize", an
// acknowledgement's "MaxRecDatagramSize", a probe's size) brought into the
// range a session can use, so it always leaves room for fragment bytes.
constexpr uint32_t ClampPeerDatagramSize(int64_t size) {
    if (size < TARN_MIN_DATAGRAM_SIZE) {
        return TARN_MIN_DATAGRAM_SIZE;
    }
    if (size > TARN_MAX_DATAGRAM_SIZE) {
        return TARN_MAX_DATAGRAM_SIZE;
    }
    return static_cast<uint32_t>(size);
}

}  // namespace tarn

/*
 * Computes, writes and checks the two-byte checksum that ends a probe; writing and checking both
 * leave those two bytes out of the sum, so they agree on the covered range.
 */
#include "ProbeChecksum.h"

namespace tarn {

namespace {

constexpr uint16_t kStoredZero = 0xFFFF;

}  // namespace

uint16_t ComputeProbeChecksum(const uint8_t* pData, size_t size) {
    // Null data or at most two covered bytes are not summed and give FF FF.
    if (pData == nullptr || size <= kProbeChecksumBytes) {
        return kStoredZero;
    }
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) {
        sum += (static_cast<uint32_t>(pData[i]) << 8) | pData[i + 1];
    }
    // An odd last byte counts as a high byte: 01 02 03 sums to 0x0102 + 0x0300 = 0x0402, giving FB
    // FD.
    if (i < size) {
        sum += static_cast<uint32_t>(pData[i]) << 8;
    }
    // Carries are added back until 16 bits remain; 0x1FFFE folds to 0xFFFF.
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    return checksum == 0 ? kStoredZero : checksum;
}

void SetProbeChecksum(uint8_t* pMessage, size_t size) {
    if (pMessage == nullptr || size < kProbeChecksumBytes) {
        return;
    }
    const uint16_t checksum = ComputeProbeChecksum(pMessage, size - kProbeChecksumBytes);
    pMessage[size - 2] = static_cast<uint8_t>(checksum >> 8);
    pMessage[size - 1] = static_cast<uint8_t>(checksum & 0xFF);
}

bool VerifyProbeChecksum(const uint8_t* pMessage, size_t size) {
    if (pMessage == nullptr || size < kProbeChecksumBytes) {
        return false;
    }
    const uint8_t high = pMessage[size - 2];
    const uint8_t low = pMessage[size - 1];
    if (high == 0 && low == 0) {
        return true;
    }
    const uint16_t stored = static_cast<uint16_t>((high << 8) | low);
    return stored == ComputeProbeChecksum(pMessage, size - kProbeChecksumBytes);
}

}  // namespace tarn

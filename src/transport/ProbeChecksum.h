#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// The checksum's bytes at the end of a probe.
constexpr size_t kProbeChecksumBytes = 2;

// The checksum in the last two bytes of a link-profiling probe: RFC 1071
// over big-endian 16-bit words, folded and complemented, stored high byte
// first. A computed 0 is stored as FF FF, so 00 00 can mean "not checked".
uint16_t ComputeProbeChecksum(const uint8_t* pData, size_t size);

// Writes the checksum of the bytes before the last two into the last two.
// A message shorter than two bytes is left alone.
void SetProbeChecksum(uint8_t* pMessage, size_t size);

// True when the last two bytes hold the checksum of the bytes before them or
// are both 0. A message shorter than two bytes fails.
bool VerifyProbeChecksum(const uint8_t* pMessage, size_t size);

}  // namespace tarn

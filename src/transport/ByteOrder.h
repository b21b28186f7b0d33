#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn {

// Fixed-width reads and writes of wire fields; the datagram and stream headers
// are big-endian, the missing-data request body is little-endian.
template <typename T>
inline T ReadBigEndian(const uint8_t* p) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | p[i]);
    }
    return value;
}

template <typename T>
inline void WriteBigEndian(uint8_t* p, T value) {
    for (size_t i = sizeof(T); i > 0; --i) {
        p[i - 1] = static_cast<uint8_t>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
}

template <typename T>
inline T ReadLittleEndian(const uint8_t* p) {
    T value = 0;
    for (size_t i = sizeof(T); i > 0; --i) {
        value = static_cast<T>((value << 8) | p[i - 1]);
    }
    return value;
}

template <typename T>
inline void WriteLittleEndian(uint8_t* p, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<uint8_t>(value & 0xFF);
        value = static_cast<T>(value >> 8);
    }
}

}  // namespace tarn

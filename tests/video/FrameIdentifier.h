#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VemoRuntime.h"

// A frame identifier drawn into a picture as eight bars, most significant
// first, white for a one and black for a zero, across the left eye; and read
// back from the luma of decoded pictures.
namespace FrameIdentifier {

constexpr int32_t kBits = 8;

// Rows of 4-byte RGBA or BGRA pixels.
void Draw(uint8_t* pPixels, size_t rowPitch, int32_t width, int32_t height, uint32_t id);
void Draw(vemo::VemoSurface* pSurface, uint32_t id);

// Decodes the codec header and the frames with the named libavcodec decoder
// and reads the bars of each picture, the left eye eyeWidth pixels wide.
std::vector<int64_t> Decode(const char* decoderName, const std::vector<uint8_t>& header,
                            const std::vector<std::vector<uint8_t>>& frames, int32_t eyeWidth, bool& failed);

}  // namespace FrameIdentifier

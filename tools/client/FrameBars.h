#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// How a picture tells the headset which of its poses it was rendered with.
// The test client carries each pose's frame index to the host in the pose
// itself (its sideways position, a millimetre a frame); the stand-in host
// draws that index as ten black and white bars across the bottom quarter of
// each eye; the client reads them back from the decoded luma.
namespace tarn::client::FrameBars {

constexpr int kBars = 10;
constexpr int64_t kModulo = 1000;  // indices repeat every 1000 poses
constexpr double kMetresPerFrame = 0.001;

inline float PoseX(int64_t frame) { return static_cast<float>(kMetresPerFrame * static_cast<double>(frame % kModulo)); }

// -1 for a position no index gives.
inline int64_t FrameOfPoseX(double x) {
    const long long frame = std::llround(x / kMetresPerFrame);
    return frame >= 0 && frame < kModulo && std::fabs(x - frame * kMetresPerFrame) < kMetresPerFrame / 4 ? frame : -1;
}

// Rows of 4-byte pixels (RGBA or BGRA); an index below 0 draws no bar.
inline void Draw(uint8_t* pPixels, size_t pitch, uint32_t width, uint32_t height, int64_t index) {
    for (uint32_t y = height - height / 4; y < height; ++y) {
        uint8_t* pRow = pPixels + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x) {
            const int bar = static_cast<int>(static_cast<uint64_t>(x) * kBars / width);
            const bool one = index >= 0 && ((index >> (kBars - 1 - bar)) & 1) != 0;
            std::memset(pRow + 4 * static_cast<size_t>(x), one ? 255 : 0, 3);
            pRow[4 * static_cast<size_t>(x) + 3] = 255;
        }
    }
}

// From the middle of each bar; -1 when a bar is neither dark nor light.
inline int64_t Read(const uint8_t* pLuma, size_t pitch, uint32_t width, uint32_t height) {
    if (pLuma == nullptr || width < static_cast<uint32_t>(kBars) || height < 8) {
        return -1;
    }
    const size_t y = height - height / 8;
    int64_t index = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        const size_t x = (2 * static_cast<size_t>(bar) + 1) * width / (2 * kBars);
        const uint8_t luma = pLuma[y * pitch + x];
        if (luma > 64 && luma < 192) {
            return -1;
        }
        index = (index << 1) | (luma >= 192 ? 1 : 0);
    }
    return index;
}

}  // namespace tarn::client::FrameBars

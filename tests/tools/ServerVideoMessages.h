#pragma once

// The server's side of the media channels as the client tests play it:
// small AVC frames from libx264 with the header apart, as the server's
// encoder gives them, and the video messages that carry them.

#include <cstdint>
#include <vector>

struct EncodedStream {
    std::vector<uint8_t> header;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<bool> keys;
};

// 64x64 frames, the first a key frame; empty without libx264. The shade
// makes a second stream's pictures differ.
EncodedStream EncodeAvc(int count, int shade = 0);

std::vector<uint8_t> InitMessage(uint64_t id, const std::vector<uint8_t>& header);
// frameType 0 left eye, 1 right eye, 2 both.
std::vector<uint8_t> DataMessage(const std::vector<uint8_t>& frame, bool key, int64_t sensorTime,
                                 int64_t frameNum = 0, uint32_t frameType = 2);

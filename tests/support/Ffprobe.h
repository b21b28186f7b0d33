#pragma once

#include <string>
#include <vector>

// ffprobe reading files the tests wrote (installed by scripts/setup.sh).
bool HaveFfprobe();
// What ffprobe counts in the file's first stream of a kind ("v:0", "a:0"):
// "frames" (decoded) or "packets"; -1 when it reads nothing.
int FfprobeCount(const std::string& path, const char* stream, const char* what);
// The file's first audio stream decoded by ffmpeg, mixed to one channel at
// the rate, samples in [-1, 1]; empty when it reads nothing.
std::vector<double> FfmpegDecodeAudio(const std::string& path, int rate);

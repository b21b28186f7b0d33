/*
 * Runs ffprobe and ffmpeg as separate programs, so that media files are judged by something other
 * than the code under test. Results come through a pipe with stderr dropped, and a failed run
 * shows only as -1 or as an empty vector.
 */
#include "Ffprobe.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>

bool HaveFfprobe() { return std::system("command -v ffprobe >/dev/null 2>&1") == 0; }

int FfprobeCount(const std::string& path, const char* stream, const char* what) {
    // For "frames" this asks for -count_frames and nb_read_frames; csv=p=0 leaves the bare number.
    const std::string command = std::string("ffprobe -v error -count_") + what + " -select_streams " + stream +
                                " -show_entries stream=nb_read_" + what + " -of csv=p=0 '" + path + "' 2>/dev/null";
    std::FILE* pProbe = popen(command.c_str(), "r");
    if (pProbe == nullptr) {
        return -1;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), pProbe) != nullptr;
    pclose(pProbe);
    // Without the digit test, atoi would turn a text such as N/A into a count of 0.
    return read && line[0] >= '0' && line[0] <= '9' ? std::atoi(line) : -1;
}

std::vector<double> FfmpegDecodeAudio(const std::string& path, int rate) {
    const std::string command = "ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le -ac 1 -ar " +
                                std::to_string(rate) + " - 2>/dev/null";
    std::vector<double> samples;
    std::FILE* pDecoder = popen(command.c_str(), "r");
    if (pDecoder == nullptr) {
        return samples;
    }
    int16_t block[4096];
    size_t read = 0;
    while ((read = std::fread(block, sizeof(block[0]), 4096, pDecoder)) > 0) {
        for (size_t i = 0; i < read; ++i) {
            // -32768 becomes exactly -1.0, and 32767 falls just short of 1.0.
            samples.push_back(block[i] / 32768.0);
        }
    }
    pclose(pDecoder);
    return samples;
}

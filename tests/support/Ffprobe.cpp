#include "Ffprobe.h"

#include <cstdio>
#include <cstdlib>

bool HaveFfprobe() { return std::system("command -v ffprobe >/dev/null 2>&1") == 0; }

int FfprobeCount(const std::string& path, const char* stream, const char* what) {
    const std::string command = std::string("ffprobe -v error -count_") + what + " -select_streams " + stream +
                                " -show_entries stream=nb_read_" + what + " -of csv=p=0 '" + path + "' 2>/dev/null";
    std::FILE* pProbe = popen(command.c_str(), "r");
    if (pProbe == nullptr) {
        return -1;
    }
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), pProbe) != nullptr;
    pclose(pProbe);
    return read && line[0] >= '0' && line[0] <= '9' ? std::atoi(line) : -1;
}

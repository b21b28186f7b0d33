// Feeds outside text to the paired-devices reader as the file's content;
// whatever list it accepts must save and read back as the same list, so no
// entry read from a file can spoil the next save.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PairedDevicesFile.h"
#include "StringUtils.h"

namespace {

// An unset or empty TMPDIR falls back to /tmp. The process id keeps parallel runs off each other's
// file: process 42 uses /tmp/paired-devices-fuzz-42.json.
std::string FilePath() {
    const char* pBase = std::getenv("TMPDIR");
    return std::string(pBase != nullptr && *pBase != 0 ? pBase : "/tmp") + "/paired-devices-fuzz-" +
           std::to_string(::getpid()) + ".json";
}

// Walks both maps in step, so equal maps must list their keys in the same order. The size test
// comes first because the loop checks only the first map's end.
bool Same(const PairedHeadsetMap& first, const PairedHeadsetMap& second) {
    if (first.size() != second.size()) {
        return false;
    }
    for (auto a = first.begin(), b = second.begin(); a != first.end(); ++a, ++b) {
        if (a->first != b->first || a->second.Type != b->second.Type || a->second.Name != b->second.Name) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string s_Path = FilePath();
    static const std::wstring s_WidePath = vemo::ConvertUtf8ToUtf16(s_Path);
    // Opening with "wb" empties the file, so nothing of a longer earlier input remains behind a
    // shorter one.
    std::FILE* pFile = std::fopen(s_Path.c_str(), "wb");
    if (pFile == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, pFile);
    // Closing flushes the buffered bytes, which Read needs since it opens the file by its path.
    std::fclose(pFile);

    // Starts with one entry, so Read is also tried on a map that isn't empty.
    PairedHeadsetMap headsets = {{"kept", {"t", "n"}}};
    const PairedDevicesFile::ReadResult result = PairedDevicesFile::Read(s_WidePath, headsets);
    if (result != PairedDevicesFile::ReadResult::kUnparsable) {
        for (const auto& [id, headset] : headsets) {
            if (!PairedDevicesFile::IsStorableId(id) || !PairedDevicesFile::IsStorableText(headset.Type) ||
                !PairedDevicesFile::IsStorableText(headset.Name)) {
                std::abort();
            }
        }
        // A failed write ends the check, but a reported success must read back in full.
        if (PairedDevicesFile::Write(s_WidePath, headsets)) {
            PairedHeadsetMap again;
            if (PairedDevicesFile::Read(s_WidePath, again) != PairedDevicesFile::ReadResult::kRead ||
                !Same(again, headsets)) {
                std::abort();
            }
        }
    }
    std::remove(s_Path.c_str());
    return 0;
}

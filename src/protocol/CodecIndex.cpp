#include "CodecIndex.h"

#include "StringUtils.h"

namespace tarn {

namespace {

template <size_t N>
uint32_t NumberToId(const std::array<CodecIndexEntry, N>& table, int32_t number) {
    for (const CodecIndexEntry& entry : table) {
        if (entry.number == number) {
            return static_cast<uint32_t>(entry.codecId);
        }
    }
    return kCodecIdUnknown;
}

}  // namespace

const char* GetCodecName(uint32_t codecId) {
    for (const CodecNameEntry& entry : g_CodecNames) {
        if (entry.codecId == codecId) {
            return entry.name;
        }
    }
    return nullptr;
}

VEMO_RESULT CodecNameToId(const std::string& name, uint32_t* pCodecId) {
    if (pCodecId == nullptr) {
        return VEMO_INVALID_ARG;
    }
    const std::string lower = vemo::StringToLower(name);
    for (const CodecNameEntry& entry : g_CodecNames) {
        if (lower == entry.name) {
            *pCodecId = entry.codecId;
            return VEMO_OK;
        }
    }
    return VEMO_FAIL;
}

VEMO_RESULT VemoCodecToNerinAudioCodec(uint32_t codecId, int32_t* pAudioCodec) {
    if (pAudioCodec == nullptr) {
        return VEMO_INVALID_ARG;
    }
    for (const CodecIndexEntry& entry : g_AudioCodecIndex) {
        if (static_cast<uint32_t>(entry.codecId) == codecId) {
            *pAudioCodec = entry.number;
            return VEMO_OK;
        }
    }
    return VEMO_FAIL;
}

uint32_t VideoCodecNumberToId(int32_t videoCodec) { return NumberToId(g_VideoCodecIndex, videoCodec); }

uint32_t AudioCodecNumberToId(int32_t audioCodec) { return NumberToId(g_AudioCodecIndex, audioCodec); }

}  // namespace tarn

#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "VemoResult.h"

// The tables that tie the protocol's codec names, the framework's codec ids
// and the pipelines' small codec numbers together. Every lookup scans from the
// first row and takes the first match, so "avc" wins over "h264" for id 5.
namespace tarn {

constexpr uint32_t kCodecIdUnknown = 0;
constexpr uint32_t kCodecIdAvc = 5;
constexpr uint32_t kCodecIdAv1 = 9;
constexpr uint32_t kCodecIdHevc = 1002;
constexpr uint32_t kCodecIdPcm = 3000;
constexpr uint32_t kCodecIdAac = 86018;
constexpr uint32_t kCodecIdOpus = 86076;

struct CodecNameEntry {
    uint32_t codecId;
    const char* name;
};

struct CodecIndexEntry {
    int32_t codecId;
    int32_t number;
};

inline constexpr std::array<CodecNameEntry, 9> g_CodecNames{{
    {kCodecIdUnknown, "unknown"},
    {kCodecIdAvc, "avc"},
    {kCodecIdAvc, "h264"},
    {kCodecIdHevc, "hevc"},
    {kCodecIdHevc, "h265"},
    {kCodecIdAv1, "av1"},
    {kCodecIdAac, "aac"},
    {kCodecIdOpus, "opus"},
    {kCodecIdPcm, "pcm"},
}};

// Codec id to the video pipeline's codec number (its "VideoCodec" setting).
inline constexpr std::array<CodecIndexEntry, 4> g_VideoCodecIndex{{
    {0, 0},
    {static_cast<int32_t>(kCodecIdAvc), 1},
    {static_cast<int32_t>(kCodecIdHevc), 2},
    {static_cast<int32_t>(kCodecIdAv1), 3},
}};

// Codec id to the wire audio codec number of the audio messages.
inline constexpr std::array<CodecIndexEntry, 4> g_AudioCodecIndex{{
    {0, 0},
    {static_cast<int32_t>(kCodecIdAac), 1},
    {static_cast<int32_t>(kCodecIdOpus), 2},
    {static_cast<int32_t>(kCodecIdPcm), 3},
}};

// The first name of a codec id, or null when the id has none.
const char* GetCodecName(uint32_t codecId);

// Case-insensitive name to codec id: 0 and the id, or 1 with the out value untouched.
VEMO_RESULT CodecNameToId(const std::string& name, uint32_t* pCodecId);

// Codec id to wire audio codec number: 0 and the number, or 1 with the out value untouched.
VEMO_RESULT VemoCodecToNerinAudioCodec(uint32_t codecId, int32_t* pAudioCodec);

// Pipeline codec numbers back to codec ids; 0 when no row has the number.
uint32_t VideoCodecNumberToId(int32_t videoCodec);
uint32_t AudioCodecNumberToId(int32_t audioCodec);

}  // namespace tarn

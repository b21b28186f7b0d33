/*
 * Implements scripted codec sources and priorities that stand in for the real ones in tests. A
 * caller walks a source by raising the index from 0 until it gets VEMO_OUT_OF_RANGE, and looks up
 * a priority by the record's codec number.
 */
#include "FakeCodecSources.h"

#include <algorithm>

namespace {

constexpr int32_t kFirstForcedCodec = 1;
constexpr int32_t kLastForcedCodec = 3;

template <class Record>
int32_t PriorityOf(const std::map<int32_t, int32_t>& priorities, const Record& record) {
    const auto found = priorities.find(record.codec);
    return found != priorities.end() ? found->second : 0;
}

}  // namespace

VEMO_RESULT FakeVideoPipeline::GetSupportedCodecs(tarn::VideoCodecRecord* pRecord, uint32_t index) {
    // Counted before the null check, so rejected calls are included.
    ++m_calls;
    if (pRecord == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (m_endless) {
        pRecord->codec = 1;
        return VEMO_OK;
    }
    if (m_videoCodecSetting < kFirstForcedCodec || m_videoCodecSetting > kLastForcedCodec) {
        if (index >= m_supported.size()) {
            return VEMO_OUT_OF_RANGE;
        }
        pRecord->codec = m_supported[index];
        return VEMO_OK;
    }
    // A forced codec makes a list of one, or an empty one if unsupported: with {1, 2} supported,
    // setting 2 yields codec 2 at index 0 and then ends, while setting 3 ends at once.
    if (index != 0 || std::find(m_supported.begin(), m_supported.end(), m_videoCodecSetting) == m_supported.end()) {
        return VEMO_OUT_OF_RANGE;
    }
    pRecord->codec = m_videoCodecSetting;
    return VEMO_OK;
}

VEMO_RESULT FakeAudioOutput::GetSupportedCodec(tarn::AudioCodecRecord* pRecord, uint32_t index) {
    if (pRecord == nullptr) {
        return VEMO_INVALID_ARG;
    }
    switch (index) {
        case 0:
            pRecord->codec = 1;
            pRecord->sampleRate = 44100;
            return VEMO_OK;
        case 1:
            pRecord->codec = 2;
            pRecord->sampleRate = 48000;
            return VEMO_OK;
        default:
            return VEMO_OUT_OF_RANGE;
    }
}

int32_t FakeVideoPriority::GetPriority(const tarn::VideoCodecRecord& record) {
    return PriorityOf(m_priorities, record);
}

int32_t FakeAudioPriority::GetPriority(const tarn::AudioCodecRecord& record) {
    return PriorityOf(m_priorities, record);
}

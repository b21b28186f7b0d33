#include "CodecListBuilder.h"

#include <algorithm>

#include "CodecIndex.h"

namespace tarn {

namespace {

constexpr int32_t kPriorityLeftOut = -1;

// Enumerates the source until its first nonzero result (at most
// kMaxSupportedCodecs entries), leaves out priority -1 and sorts stably by
// ascending priority.
template <class Record, class Enumerate, class Priority, class Make>
CodecList BuildList(Enumerate enumerate, Priority* pPriority, Make make) {
    CodecList codecs;
    for (uint32_t index = 0; index < kMaxSupportedCodecs; ++index) {
        Record record;
        if (enumerate(&record, index) != VEMO_OK) {
            break;
        }
        CodecConfigPtr config(make(record));
        config->m_priority = pPriority != nullptr ? pPriority->GetPriority(record) : 0;
        codecs.push_back(config);
    }
    std::erase_if(codecs, [](const CodecConfigPtr& codec) { return codec->m_priority == kPriorityLeftOut; });
    std::stable_sort(codecs.begin(), codecs.end(), [](const CodecConfigPtr& a, const CodecConfigPtr& b) {
        return a->m_priority < b->m_priority;
    });
    return codecs;
}

}  // namespace

CodecList BuildVideoCodecConfigList(vemo::VemoInterfacePtr_T<VideoCodecSource> pPipeline,
                                    VideoCodecPriority* pPriority) {
    if (!pPipeline) {
        return {};
    }
    return BuildList<VideoCodecRecord>(
        [&](VideoCodecRecord* pRecord, uint32_t index) { return pPipeline->GetSupportedCodecs(pRecord, index); },
        pPriority, [](const VideoCodecRecord& record) { return new VideoCodecConfig(VideoCodecNumberToId(record.codec)); });
}

CodecList BuildAudioCodecConfigList(vemo::VemoInterfacePtr_T<AudioCodecSource> pAudioOutput,
                                    AudioCodecPriority* pPriority) {
    if (!pAudioOutput) {
        return {};
    }
    return BuildList<AudioCodecRecord>(
        [&](AudioCodecRecord* pRecord, uint32_t index) { return pAudioOutput->GetSupportedCodec(pRecord, index); },
        pPriority, [](const AudioCodecRecord& record) {
            return new AudioCodecConfig(AudioCodecNumberToId(record.codec), record.sampleRate);
        });
}

}  // namespace tarn

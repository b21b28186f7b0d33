#pragma once

#include "AudioCodecSource.h"
#include "CodecList.h"
#include "VideoCodecSource.h"

namespace tarn {

// The pipelines list at most this many codecs; a source that never reports the
// end of its list is cut off here.
constexpr uint32_t kMaxSupportedCodecs = 64;

// The server's own codec lists from what the pipelines report, without the
// codecs whose priority is -1, stably sorted by ascending priority. The source
// reference is released when done; the priority source may be null (priority 0).
CodecList BuildVideoCodecConfigList(vemo::VemoInterfacePtr_T<VideoCodecSource> pPipeline,
                                    VideoCodecPriority* pPriority);
CodecList BuildAudioCodecConfigList(vemo::VemoInterfacePtr_T<AudioCodecSource> pAudioOutput,
                                    AudioCodecPriority* pPriority);

}  // namespace tarn

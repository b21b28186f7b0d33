#pragma once

#include "NerinAudioCodecConfig.h"
#include "SupportedCodecConfigHolder.h"

namespace nerin {

// The microphone's codecs: wire audio codec numbers with their sample rates.
class NerinAudioCodecsHolder final : public SupportedCodecConfigHolder<NerinAudioCodecConfig, NerinAudioCodecEntry> {
public:
    static_assert(kChosenFlag == NERIN_CURRENTLY_CHOSEN_CODEC && kSupportedFlag == NERIN_SUPPORTED_CODEC);

    // 7 for a null or non-audio configuration, 1 for a codec without a wire
    // number or a sample rate out of range.
    VEMO_RESULT SetPipelineCodec(tarn::CodecConfig* tarnCodecConfig, uint32_t flags) override;
    // The same codec and rate.
    bool IsEqual(const NerinAudioCodecEntry* pFirst, const NerinAudioCodecEntry* pSecond) override;
    // The same codec, with equal rates or a rate of 0 (any) on either side.
    bool IsCompatible(const NerinAudioCodecEntry* pFirst, const NerinAudioCodecEntry* pSecond) override;
};

}  // namespace nerin

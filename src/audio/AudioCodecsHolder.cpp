/*
 * Translates framework audio configurations into wire codec entries and decides when two entries
 * match. SetPipelineCodec validates and hands the entry to the inherited AddCodec; the two
 * comparisons differ in how they treat a rate of 0.
 */
#include "AudioCodecsHolder.h"

#include "CodecIndex.h"

namespace nerin {

namespace {

constexpr const wchar_t* kScope = L"NerinAudioCodecsHolder";

}  // namespace

VEMO_RESULT NerinAudioCodecsHolder::SetPipelineCodec(tarn::CodecConfig* tarnCodecConfig, uint32_t flags) {
    if (tarnCodecConfig == nullptr) {
        VEMO_TRACE_E(kScope, L"invalid pointer : tarnCodecConfig CodecConfig cannot be null.");
        return VEMO_INVALID_POINTER;
    }
    auto audioConfigPtr = vemo::VemoInterfacePtr_T<tarn::AudioCodecConfig>::QueryFrom(tarnCodecConfig);
    if (!audioConfigPtr) {
        VEMO_TRACE_E(kScope, L"invalid pointer : audioConfigPtr CodecList contains something other than audio codec "
                             L"configs.");
        return VEMO_INVALID_POINTER;
    }
    int32_t codec = 0;
    if (tarn::VemoCodecToNerinAudioCodec(audioConfigPtr->m_codecId, &codec) != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"Codec id %u has no wire audio codec number", audioConfigPtr->m_codecId);
        return VEMO_FAIL;
    }
    // The configuration's rate is wider than the entry's 32 bits, so it is checked before the cast
    // below. A rate of 0 passes.
    if (audioConfigPtr->m_sampleRate < 0 || audioConfigPtr->m_sampleRate > INT32_MAX) {
        VEMO_TRACE_E(kScope, L"Sample rate %lld of codec %d out of range",
                     static_cast<long long>(audioConfigPtr->m_sampleRate), codec);
        return VEMO_FAIL;
    }
    NerinAudioCodecEntry entry;
    entry.config.codec = codec;
    entry.config.sampleRate = static_cast<int32_t>(audioConfigPtr->m_sampleRate);
    entry.flags = flags;
    return AddCodec(&entry);
}

// Flags take no part in the comparison. Two null entries are equal, a null and a real one are not.
bool NerinAudioCodecsHolder::IsEqual(const NerinAudioCodecEntry* pFirst, const NerinAudioCodecEntry* pSecond) {
    if (pFirst == nullptr || pSecond == nullptr) {
        return pFirst == pSecond;
    }
    return pFirst->config.codec == pSecond->config.codec && pFirst->config.sampleRate == pSecond->config.sampleRate;
}

// Not transitive: 44100 and 48000 both match 0 for the same codec, yet do not match each other.
bool NerinAudioCodecsHolder::IsCompatible(const NerinAudioCodecEntry* pFirst, const NerinAudioCodecEntry* pSecond) {
    if (pFirst == nullptr || pSecond == nullptr) {
        return pFirst == pSecond;
    }
    return pFirst->config.codec == pSecond->config.codec &&
           (pFirst->config.sampleRate == pSecond->config.sampleRate || pFirst->config.sampleRate == 0 ||
            pSecond->config.sampleRate == 0);
}

}  // namespace nerin

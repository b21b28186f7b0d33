#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "AudioCodecSource.h"
#include "VideoCodecSource.h"

// The video pipeline's codec enumeration: its supported codec numbers and
// its "VideoCodec" setting (1, 2 or 3 forces that codec).
class FakeVideoPipeline : public vemo::VemoInterfaceImpl<tarn::VideoCodecSource> {
public:
    FakeVideoPipeline(std::vector<int32_t> supported, int32_t videoCodecSetting = 0)
        : m_supported(std::move(supported)), m_videoCodecSetting(videoCodecSetting) {}

    VEMO_RESULT GetSupportedCodecs(tarn::VideoCodecRecord* pRecord, uint32_t index) override;

    // Answers every index with success: a pipeline that never ends its list.
    bool m_endless = false;
    uint32_t m_calls = 0;

private:
    std::vector<int32_t> m_supported;
    int32_t m_videoCodecSetting;
};

// The audio output's two codecs: AAC at 44100 Hz, Opus at 48000 Hz.
class FakeAudioOutput : public vemo::VemoInterfaceImpl<tarn::AudioCodecSource> {
public:
    VEMO_RESULT GetSupportedCodec(tarn::AudioCodecRecord* pRecord, uint32_t index) override;
};

// Priorities by codec number; codecs not in the map get 0.
class FakeVideoPriority : public tarn::VideoCodecPriority {
public:
    explicit FakeVideoPriority(std::map<int32_t, int32_t> priorities) : m_priorities(std::move(priorities)) {}
    int32_t GetPriority(const tarn::VideoCodecRecord& record) override;

private:
    std::map<int32_t, int32_t> m_priorities;
};

class FakeAudioPriority : public tarn::AudioCodecPriority {
public:
    explicit FakeAudioPriority(std::map<int32_t, int32_t> priorities) : m_priorities(std::move(priorities)) {}
    int32_t GetPriority(const tarn::AudioCodecRecord& record) override;

private:
    std::map<int32_t, int32_t> m_priorities;
};

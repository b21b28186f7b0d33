/*
 * Converts audio buffers from one sample rate, sample format and channel layout to another through
 * libswresample. Open reads both formats from the properties, sets up one resampler for them and
 * publishes the bytes per frame. AcceptInput then checks each buffer against the input format and
 * hands its planes to Convert, which queues the result. The resampler keeps samples between calls,
 * so DrainHeld fetches that tail and DropHeld throws it away. Convert, DrainHeld and DropHeld rely
 * on the resampler that a successful Open leaves behind.
 */
#include "AudioConverterComponent.h"

#include <cstring>

namespace vemo {

AudioConverterComponent::AudioConverterComponent(VemoContext* pContext, VemoTrace* pTrace)
    : FfmpegQueuedComponent(pContext, pTrace, L"AudioConverterComponent") {
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_RATE, L"Input sample rate", 44100, 0, kMaxSampleRate);
    DeclareInt64(VEMO_AUDIO_IN_CHANNELS, L"Input channels", 2, 0, kMaxAudioChannels);
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT, L"Input sample format", VEMO_AUDIO_FORMAT_S16,
                 VEMO_AUDIO_FORMAT_UNKNOWN, VEMO_AUDIO_FORMAT_DBLP);
    DeclareInt64(VEMO_AUDIO_IN_CHANNEL_LAYOUT, L"Input channel layout", 0, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_IN_BLOCK_ALIGN, L"Input bytes per frame", 0, 0, INT32_MAX);
    DeclareInt64(VEMO_AUDIO_IN_BIT_RATE, L"Input bit rate", 0, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_OUT_SAMPLE_RATE, L"Output sample rate", 44100, 0, kMaxSampleRate);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNELS, L"Output channels", 2, 0, kMaxAudioChannels);
    DeclareInt64(VEMO_AUDIO_OUT_SAMPLE_FORMAT, L"Output sample format", VEMO_AUDIO_FORMAT_S16,
                 VEMO_AUDIO_FORMAT_UNKNOWN, VEMO_AUDIO_FORMAT_DBLP);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, L"Output channel layout", 0, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_OUT_BLOCK_ALIGN, L"Output bytes per frame", 0, 0, INT32_MAX);
}

// Terminate runs here because a virtual call made from the base destructor would no longer reach
// this class's overrides.
AudioConverterComponent::~AudioConverterComponent() { Terminate(); }

VEMO_RESULT AudioConverterComponent::ReadFormat(const wchar_t* rate, const wchar_t* channels,
                                                const wchar_t* sampleFormat, const wchar_t* layout,
                                                Format* pFormat) {
    // The values stay 64 bits wide until the checks have passed, so that the narrowing casts below
    // cannot turn an out-of-range number into a plausible one.
    const int64_t rateValue = ReadInt64(rate);
    const int64_t channelValue = ReadInt64(channels);
    const int64_t formatValue = ReadInt64(sampleFormat);
    if (!IsValidStreamShape(rateValue, channelValue) || !IsKnownSampleFormat(formatValue)) {
        return VEMO_INVALID_ARG;
    }
    pFormat->sampleRate = static_cast<int32_t>(rateValue);
    pFormat->channels = static_cast<int32_t>(channelValue);
    pFormat->sampleFormat = static_cast<VEMO_AUDIO_FORMAT>(formatValue);
    pFormat->layout = ChannelMaskFor(ReadInt64(layout), pFormat->channels);
    return VEMO_OK;
}

VEMO_RESULT AudioConverterComponent::Open(VEMO_SURFACE_FORMAT, int32_t, int32_t) {
    VEMO_RESULT result = ReadFormat(VEMO_AUDIO_IN_SAMPLE_RATE, VEMO_AUDIO_IN_CHANNELS, VEMO_AUDIO_IN_SAMPLE_FORMAT,
                                    VEMO_AUDIO_IN_CHANNEL_LAYOUT, &m_In);
    if (result == VEMO_OK) {
        result = ReadFormat(VEMO_AUDIO_OUT_SAMPLE_RATE, VEMO_AUDIO_OUT_CHANNELS, VEMO_AUDIO_OUT_SAMPLE_FORMAT,
                            VEMO_AUDIO_OUT_CHANNEL_LAYOUT, &m_Out);
    }
    if (result != VEMO_OK) {
        TraceLine(VEMO_TRACE_ERROR, L"Audio converter formats are invalid");
        return result;
    }
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    MakeChannelLayout(m_In.layout, m_In.channels, &inLayout);
    MakeChannelLayout(m_Out.layout, m_Out.channels, &outLayout);
    SwrContext* pResampler = nullptr;
    // The sample formats are cast straight to AVSampleFormat, so the two enums must keep the same
    // numbering.
    int failed = swr_alloc_set_opts2(&pResampler, &outLayout, static_cast<AVSampleFormat>(m_Out.sampleFormat),
                                     m_Out.sampleRate, &inLayout, static_cast<AVSampleFormat>(m_In.sampleFormat),
                                     m_In.sampleRate, 0, nullptr);
    // The resampler has its own copies of the layouts, so these go at once, whether or not the
    // call worked.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Owned before the result is looked at: the return below then also frees a context that was
    // allocated but does not initialise.
    SwrContextPtr pHolder(pResampler);
    if (failed < 0 || !pHolder || swr_init(pHolder.get()) < 0) {
        return VEMO_NOT_SUPPORTED;
    }
    m_pResampler = std::move(pHolder);
    // Counts all channels, for planar formats too: stereo S16 gives 2 * 2 = 4 bytes.
    PublishInt64(VEMO_AUDIO_IN_BLOCK_ALIGN, static_cast<int64_t>(m_In.channels) * VemoAudioSampleSize(m_In.sampleFormat));
    PublishInt64(VEMO_AUDIO_OUT_BLOCK_ALIGN,
                 static_cast<int64_t>(m_Out.channels) * VemoAudioSampleSize(m_Out.sampleFormat));
    return VEMO_OK;
}

void AudioConverterComponent::Close() { m_pResampler.reset(); }

VEMO_RESULT AudioConverterComponent::DropHeld() {
    // Drops what the resampler holds: its history belongs to the old stream.
    swr_close(m_pResampler.get());
    // swr_close keeps the options given in Open, so swr_init starts the same conversion again
    // without a new context.
    return swr_init(m_pResampler.get()) < 0 ? VEMO_FAIL : VEMO_OK;
}

// Queues exactly one buffer whenever it returns VEMO_OK; AcceptInput depends on that. Null planes
// with 0 samples, as DrainHeld passes them, make the resampler give out what it holds.
VEMO_RESULT AudioConverterComponent::Convert(const uint8_t** inputPlanes, int32_t inputSamples, int64_t pts) {
    // An upper bound that includes samples held from earlier calls, so swr_convert has room for
    // everything. At 44100 to 48000 Hz, 1024 samples become about 1115, and the bound is at least
    // that.
    const int capacity = swr_get_out_samples(m_pResampler.get(), inputSamples);
    if (capacity < 0) {
        return VEMO_FAIL;
    }
    // Into scratch first: the output buffer gets exactly the samples that
    // came out, so that its planes lie back to back.
    const int32_t sampleSize = VemoAudioSampleSize(m_Out.sampleFormat);
    const bool planar = VemoAudioFormatIsPlanar(m_Out.sampleFormat);
    const int planeCount = planar ? m_Out.channels : 1;
    // An interleaved format has one plane with all channels, a planar one a plane per channel. For
    // stereo S16 and a capacity of 1000 that is one plane of 4000 bytes or two of 2000. At least
    // one sample is reserved, so the plane pointers are real even at capacity 0.
    const size_t scratchPlaneBytes =
        static_cast<size_t>(std::max(capacity, 1)) * sampleSize * (planar ? 1 : m_Out.channels);
    m_Scratch.resize(scratchPlaneBytes * planeCount);
    uint8_t* scratchPlanes[kMaxAudioChannels] = {};
    for (int plane = 0; plane < planeCount; ++plane) {
        // Taken after the resize, which may move the storage.
        scratchPlanes[plane] = m_Scratch.data() + scratchPlaneBytes * plane;
    }
    const int converted = swr_convert(m_pResampler.get(), scratchPlanes, capacity, inputPlanes, inputSamples);
    if (converted < 0) {
        return VEMO_FAIL;
    }
    VemoInterfacePtr_T<VemoAudioBuffer> pOutput;
    // One sample at least: a buffer is made even when none came out.
    VEMO_RESULT result = m_pContext->AllocAudioBuffer(VEMO_MEMORY_HOST, m_Out.sampleFormat, std::max(converted, 1),
                                                      m_Out.sampleRate, m_Out.channels, &pOutput);
    if (result != VEMO_OK || !pOutput) {
        return result != VEMO_OK ? result : VEMO_OUT_OF_MEMORY;
    }
    uint8_t* outputPlanes[kMaxAudioChannels] = {};
    // The copy below pairs planes by index, so both sides must have the same number.
    if (PlanesOf(pOutput.GetPtr(), outputPlanes, kMaxAudioChannels) != planeCount) {
        return VEMO_FAIL;
    }
    // Sized by what came out, not by the capacity; with nothing converted it is 0 and the loop
    // copies nothing.
    const size_t planeBytes = static_cast<size_t>(converted) * sampleSize * (planar ? 1 : m_Out.channels);
    for (int plane = 0; plane < planeCount && planeBytes > 0; ++plane) {
        std::memcpy(outputPlanes[plane], scratchPlanes[plane], planeBytes);
    }
    // Corrects the count to 0 when the buffer was made with one sample only for the allocation's
    // sake.
    pOutput->SetSampleCount(converted);
    pOutput->SetChannelLayout(m_Out.layout);
    pOutput->SetPts(pts);
    pOutput->SetDuration(static_cast<int64_t>(converted) * kAudioTicksPerSecond / m_Out.sampleRate);
    m_Outputs.push_back(std::move(pOutput));
    return VEMO_OK;
}

VEMO_RESULT AudioConverterComponent::AcceptInput(VemoData* pData) {
    VemoInterfacePtr_T<VemoAudioBuffer> pInput = VemoInterfacePtr_T<VemoAudioBuffer>::QueryFrom(pData);
    if (!pInput) {
        return VEMO_INVALID_ARG;
    }
    // The resampler is set up for one input format, so a buffer in another one is refused, not
    // adapted to.
    if (pInput->GetSampleFormat() != m_In.sampleFormat || pInput->GetChannelCount() != m_In.channels ||
        pInput->GetSampleRate() != m_In.sampleRate || pInput->GetSampleCount() < 0 ||
        pInput->GetSampleCount() > kMaxInputSamples) {
        return VEMO_INVALID_ARG;
    }
    // Tested before Convert, so a refused buffer has not entered the resampler and can be
    // submitted again.
    if (m_Outputs.size() >= kMaxQueuedOutputs) {
        return VEMO_INPUT_FULL;
    }
    uint8_t* planes[kMaxAudioChannels] = {};
    if (PlanesOf(pInput.GetPtr(), planes, kMaxAudioChannels) == 0) {
        return VEMO_INVALID_ARG;
    }
    const VEMO_RESULT result =
        Convert(const_cast<const uint8_t**>(planes), pInput->GetSampleCount(), pInput->GetPts());
    if (result == VEMO_OK) {
        // back() is the buffer that Convert has just queued.
        FrameTags::CopyFrom(pInput.GetPtr()).ApplyTo(m_Outputs.back().GetPtr());
    }
    return result;
}

VEMO_RESULT AudioConverterComponent::DrainHeld() {
    // What the resampler still holds comes out as one last buffer.
    return swr_get_delay(m_pResampler.get(), m_Out.sampleRate) > 0 ? Convert(nullptr, 0, 0) : VEMO_OK;
}

}  // namespace vemo

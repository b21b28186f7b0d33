/*
 * Encodes audio buffers to AAC or Opus through libavcodec, or passes PCM on as plain buffers. Open
 * settles the format, opens the codec through OpenCodec and publishes the input format, which
 * AcceptInput then demands exactly. Buffers may have any length but the codec wants fixed frames,
 * so samples collect in a FIFO, EncodeFrames cuts frames from it and ReceivePackets queues the
 * packets. Output times are a sample count added to the first buffer's pts, so m_HaveBasePts and
 * m_SamplesQueued must be reset together. A null m_pCodec marks the PCM path.
 */
#include "AudioEncoderComponent.h"

#include <cerrno>
#include <cstring>

namespace vemo {

namespace {

constexpr int64_t kDefaultBitRate = 128000;
constexpr int32_t kOpusSampleRate = 48000;
constexpr int32_t kOpusFrameSamples = 960;  // 20 ms at 48 kHz
constexpr int32_t kAacFrameSamples = 1024;
constexpr int64_t kMaxBitRate = 2000000;

// Picks the rate closest to the wanted one from the codec's list, which ends with 0; a codec
// without a list takes any rate. With 48000 and 64000 on offer, 50000 gives 48000, being 2000 away
// and not 14000. On a tie the earlier entry stays.
int32_t NearestSupportedRate(const AVCodec* pCodec, int32_t wanted) {
    if (pCodec->supported_samplerates == nullptr) {
        return wanted;
    }
    int32_t best = 0;
    for (const int* p = pCodec->supported_samplerates; *p != 0; ++p) {
        if (*p == wanted) {
            return wanted;
        }
        if (best == 0 || std::abs(*p - wanted) < std::abs(best - wanted)) {
            best = *p;
        }
    }
    return best;
}

}  // namespace

AudioEncoderComponent::AudioEncoderComponent(VemoContext* pContext, VemoTrace* pTrace)
    : FfmpegQueuedComponent(pContext, pTrace, L"AudioEncoderComponent") {
    DeclareInt64(VEMO_AUDIO_ENCODER_CODEC_ID, L"Codec", VEMO_AUDIO_CODEC_AAC, 0, INT32_MAX);
    DeclareInt64(VEMO_AUDIO_OUT_BIT_RATE, L"Compression bit rate", kDefaultBitRate, 0, INT32_MAX);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNELS, L"Encoded channels", 2, 1, kMaxAudioChannels);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, L"Encoded channel layout", 3, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_OUT_SAMPLE_RATE, L"Encoded sample rate", 0, 0, kMaxSampleRate,
                 VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_RATE, L"Sample rate taken", 44100, 0, kMaxSampleRate);
    DeclareInt64(VEMO_AUDIO_IN_CHANNELS, L"Channels taken", 2, 0, kMaxAudioChannels);
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT, L"Sample format taken", VEMO_AUDIO_FORMAT_S16,
                 VEMO_AUDIO_FORMAT_UNKNOWN, VEMO_AUDIO_FORMAT_DBLP);
    DeclareInt64(VEMO_AUDIO_IN_CHANNEL_LAYOUT, L"Channel layout taken", 0, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_IN_BLOCK_ALIGN, L"Bytes per frame taken", 0, 0, INT32_MAX);
    Declare(VEMO_AUDIO_OUT_EXTRADATA, L"Codec header", VEMO_VARIANT_INTERFACE, VemoVariant(), VemoVariant(),
            VemoVariant(), VEMO_PROPERTY_ACCESS_READ);
}

// Must happen before the members go, since Close both resets them and publishes a property.
AudioEncoderComponent::~AudioEncoderComponent() { Terminate(); }

// Builds a fresh encoder with its FIFO, frame and packet, for Open and again for DropHeld.
// m_pCodec is replaced last, so after a failure it still has its former value while the FIFO,
// frame and packet may already be new ones; both callers therefore handle failure themselves.
VEMO_RESULT AudioEncoderComponent::OpenCodec(int64_t codecId, int32_t sampleRate, int32_t channels, int64_t layout,
                                             int64_t bitRate) {
    // Opus is looked up by name because the options set below belong to the libopus encoder.
    const AVCodec* pCodec = codecId == VEMO_AUDIO_CODEC_AAC ? avcodec_find_encoder(AV_CODEC_ID_AAC)
                                                             : avcodec_find_encoder_by_name("libopus");
    if (pCodec == nullptr) {
        return VEMO_CODEC_NOT_FOUND;
    }
    AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    if (!pContext) {
        return VEMO_OUT_OF_MEMORY;
    }
    AVDictionaryHolder options;
    if (codecId == VEMO_AUDIO_CODEC_AAC) {
        pContext->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // May differ from the rate asked for; Open takes the final one from the context.
        pContext->sample_rate = NearestSupportedRate(pCodec, sampleRate);
    } else {
        pContext->sample_fmt = AV_SAMPLE_FMT_FLT;
        // Opus is encoded at this rate whatever the caller asked for.
        pContext->sample_rate = kOpusSampleRate;
        options.Set("application", "lowdelay");
        // In milliseconds, and tied to kOpusFrameSamples: 48000 * 0.020 = 960. Changing one
        // without the other makes the frame size check below fail.
        options.Set("frame_duration", "20");
    }
    MakeChannelLayout(layout, channels, &pContext->ch_layout);
    pContext->bit_rate = bitRate;
    // One tick is one sample, so EncodeFrames can use its running sample count as the pts.
    pContext->time_base = AVRational{1, pContext->sample_rate};
    // Puts the codec header into extradata, from where Open publishes it, and not into the
    // packets.
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(pContext.get(), pCodec, options.Address()) < 0) {
        return VEMO_NOT_SUPPORTED;
    }
    const int32_t frameSamples = codecId == VEMO_AUDIO_CODEC_AAC ? kAacFrameSamples : kOpusFrameSamples;
    if (pContext->frame_size != frameSamples) {
        return VEMO_NOT_SUPPORTED;
    }
    // Two frames are only the starting size, as the FIFO grows when written to. A new FIFO also
    // discards samples still waiting in the old one, which DropHeld needs.
    m_pFifo.reset(av_audio_fifo_alloc(pContext->sample_fmt, channels, frameSamples * 2));
    m_pFrame.reset(av_frame_alloc());
    m_pPacket.reset(av_packet_alloc());
    if (!m_pFifo || !m_pFrame || !m_pPacket) {
        return VEMO_OUT_OF_MEMORY;
    }
    m_pCodec = std::move(pContext);
    return VEMO_OK;
}

VEMO_RESULT AudioEncoderComponent::Open(VEMO_SURFACE_FORMAT, int32_t, int32_t) {
    const int64_t codecId = ReadInt64(VEMO_AUDIO_ENCODER_CODEC_ID);
    const int64_t bitRate = ReadInt64(VEMO_AUDIO_OUT_BIT_RATE);
    // The channel count comes from the output side and is published below as the input's too:
    // nothing here mixes channels.
    const int64_t channels = ReadInt64(VEMO_AUDIO_OUT_CHANNELS);
    const int64_t layout = ReadInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT);
    const int64_t sampleRate = ReadInt64(VEMO_AUDIO_IN_SAMPLE_RATE);
    if (!IsValidStreamShape(sampleRate, channels)) {
        return VEMO_INVALID_ARG;
    }
    m_Format = VEMO_AUDIO_FORMAT_UNKNOWN;
    m_SampleRate = static_cast<int32_t>(sampleRate);
    m_Channels = static_cast<int32_t>(channels);
    if (codecId == VEMO_AUDIO_CODEC_AAC || codecId == VEMO_AUDIO_CODEC_OPUS) {
        // Checked for the compressed codecs only; PCM does not use the bit rate.
        if (bitRate <= 0 || bitRate > kMaxBitRate) {
            return VEMO_INVALID_ARG;
        }
        const VEMO_RESULT result =
            OpenCodec(codecId, m_SampleRate, m_Channels, layout, bitRate);
        if (result != VEMO_OK) {
            TraceLine(VEMO_TRACE_ERROR, L"No encoder for codec %lld at %d Hz, %d channels (%d)",
                      static_cast<long long>(codecId), m_SampleRate, m_Channels, result);
            m_pCodec.reset();
            return result;
        }
        // What the codec settled on replaces what was asked. With Opus and 44100 Hz requested this
        // becomes 48000, and AcceptInput refuses buffers at 44100, so the caller has to read the
        // published format and convert first.
        m_SampleRate = m_pCodec->sample_rate;
        m_Format = static_cast<VEMO_AUDIO_FORMAT>(m_pCodec->sample_fmt);
        const std::vector<uint8_t> header(m_pCodec->extradata, m_pCodec->extradata + m_pCodec->extradata_size);
        VemoInterfacePtr_T<VemoBuffer> pHeader = MakeBuffer(header.data(), header.size());
        if (!pHeader) {
            m_pCodec.reset();
            return VEMO_OUT_OF_MEMORY;
        }
        Publish(VEMO_AUDIO_OUT_EXTRADATA, VemoScopedVariant(static_cast<VemoInterface*>(pHeader.GetPtr())));
    } else if (codecId == VEMO_AUDIO_CODEC_PCM) {
        // Passed through as given: the input's own format is the stream's.
        const int64_t inputFormat = ReadInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT);
        if (!IsKnownSampleFormat(inputFormat)) {
            return VEMO_INVALID_ARG;
        }
        m_Format = static_cast<VEMO_AUDIO_FORMAT>(inputFormat);
        // PCM has no header; an empty one tells the caller the stream is ready.
        VemoInterfacePtr_T<VemoBuffer> pHeader = MakeBuffer(nullptr, 0);
        if (!pHeader) {
            return VEMO_OUT_OF_MEMORY;
        }
        Publish(VEMO_AUDIO_OUT_EXTRADATA, VemoScopedVariant(static_cast<VemoInterface*>(pHeader.GetPtr())));
    } else {
        TraceLine(VEMO_TRACE_ERROR, L"Unknown audio codec %lld", static_cast<long long>(codecId));
        return VEMO_CODEC_NOT_FOUND;
    }
    const int64_t mask = ChannelMaskFor(layout, m_Channels);
    m_CodecId = codecId;
    // Overwrites the caller's input properties with the format that is really taken.
    PublishInt64(VEMO_AUDIO_IN_SAMPLE_RATE, m_SampleRate);
    PublishInt64(VEMO_AUDIO_OUT_SAMPLE_RATE, m_SampleRate);
    PublishInt64(VEMO_AUDIO_IN_CHANNELS, m_Channels);
    PublishInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT, m_Format);
    PublishInt64(VEMO_AUDIO_IN_CHANNEL_LAYOUT, mask);
    PublishInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, mask);
    PublishInt64(VEMO_AUDIO_IN_BLOCK_ALIGN, static_cast<int64_t>(m_Channels) * VemoAudioSampleSize(m_Format));
    // The next buffer sets a new base time, and the sample count starts again from it.
    m_HaveBasePts = false;
    m_SamplesQueued = 0;
    return VEMO_OK;
}

void AudioEncoderComponent::Close() {
    m_pCodec.reset();
    m_pFifo.reset();
    m_pFrame.reset();
    m_pPacket.reset();
    // Withdraws the header along with the codec it belongs to.
    Publish(VEMO_AUDIO_OUT_EXTRADATA, VemoVariant());
}

VEMO_RESULT AudioEncoderComponent::DropHeld() {
    if (m_pCodec) {
        // Audio encoders cannot drop what they hold: a new one starts clean.
        const VEMO_RESULT result =
            OpenCodec(m_CodecId, m_SampleRate, m_Channels, ReadInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT),
                      ReadInt64(VEMO_AUDIO_OUT_BIT_RATE));
        if (result != VEMO_OK) {
            // The old codec may now stand beside a new FIFO or a missing frame, so the component
            // must not go on as if it were ready.
            m_Initialized = false;
            return result;
        }
    }
    m_HaveBasePts = false;
    m_SamplesQueued = 0;
    return VEMO_OK;
}

// Empties the encoder into the queue. An encoder may hold back its first frames, so finding no
// packet is a normal success.
VEMO_RESULT AudioEncoderComponent::ReceivePackets() {
    for (;;) {
        const int received = avcodec_receive_packet(m_pCodec.get(), m_pPacket.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return VEMO_OK;
        }
        if (received < 0) {
            return VEMO_FAIL;
        }
        VemoInterfacePtr_T<VemoBuffer> pBuffer = MakeBuffer(m_pPacket->data, static_cast<size_t>(m_pPacket->size));
        // Read before the unref, which resets these fields.
        const int64_t pts = m_pPacket->pts;
        const int64_t duration = m_pPacket->duration;
        av_packet_unref(m_pPacket.get());
        if (!pBuffer) {
            return VEMO_OUT_OF_MEMORY;
        }
        // The packet's pts counts samples: 960 at 48000 Hz lies 20 ms after the base. It can be
        // negative for the first AAC packet, which covers the encoder's priming samples, and then
        // the time falls before the base. av_rescale avoids overflow in the product.
        pBuffer->SetPts(m_BasePts + av_rescale(pts, kAudioTicksPerSecond, m_SampleRate));
        pBuffer->SetDuration(av_rescale(duration, kAudioTicksPerSecond, m_SampleRate));
        m_Outputs.push_back(std::move(pBuffer));
    }
}

// Sends whole frames from the FIFO to the encoder. With 2500 samples waiting and frames of 1024,
// two go out and 452 stay for the next input; with flushAll they follow as a short third frame.
// Encoders accept a short frame only as the last one, so flushAll is for DrainHeld alone.
VEMO_RESULT AudioEncoderComponent::EncodeFrames(bool flushAll) {
    const int frameSamples = m_pCodec->frame_size;
    while (av_audio_fifo_size(m_pFifo.get()) >= frameSamples ||
           (flushAll && av_audio_fifo_size(m_pFifo.get()) > 0)) {
        const int samples = std::min(frameSamples, av_audio_fifo_size(m_pFifo.get()));
        AVFrame* pFrame = m_pFrame.get();
        // The encoder may still refer to the previous frame's data, so each round drops this
        // side's reference and gets new memory instead of writing over it.
        av_frame_unref(pFrame);
        pFrame->nb_samples = samples;
        pFrame->format = m_pCodec->sample_fmt;
        pFrame->sample_rate = m_pCodec->sample_rate;
        // av_frame_get_buffer computes its size from the sample count, format and layout, so all
        // three must be set before it.
        if (av_channel_layout_copy(&pFrame->ch_layout, &m_pCodec->ch_layout) < 0 ||
            av_frame_get_buffer(pFrame, 0) < 0) {
            return VEMO_OUT_OF_MEMORY;
        }
        av_audio_fifo_read(m_pFifo.get(), reinterpret_cast<void**>(pFrame->data), samples);
        pFrame->pts = m_SamplesQueued;
        m_SamplesQueued += samples;
        if (avcodec_send_frame(m_pCodec.get(), pFrame) < 0) {
            return VEMO_FAIL;
        }
        // Fetching packets after each frame keeps room in the encoder for the next one.
        const VEMO_RESULT result = ReceivePackets();
        if (result != VEMO_OK) {
            return result;
        }
    }
    return VEMO_OK;
}

VEMO_RESULT AudioEncoderComponent::AcceptInput(VemoData* pData) {
    VemoInterfacePtr_T<VemoAudioBuffer> pAudio = VemoInterfacePtr_T<VemoAudioBuffer>::QueryFrom(pData);
    if (!pAudio) {
        return VEMO_INVALID_ARG;
    }
    if (pAudio->GetSampleFormat() != m_Format || pAudio->GetChannelCount() != m_Channels ||
        pAudio->GetSampleRate() != m_SampleRate) {
        return VEMO_INVALID_ARG;
    }
    // Tested before the FIFO is touched, so a refused buffer can be submitted again without its
    // samples being encoded twice.
    if (m_Outputs.size() >= kMaxQueuedOutputs) {
        return VEMO_INPUT_FULL;
    }
    // Only the first buffer's pts counts for compressed output; later times follow from the number
    // of samples. An empty first buffer sets the base too, as the count is checked after this.
    if (!m_HaveBasePts) {
        m_HaveBasePts = true;
        m_BasePts = pAudio->GetPts();
    }
    const int32_t samples = pAudio->GetSampleCount();
    // An empty buffer is accepted but gives no output.
    if (samples <= 0) {
        return VEMO_OK;
    }
    if (!m_pCodec) {
        // PCM: each buffer is one frame.
        VemoInterfacePtr_T<VemoBuffer> pBuffer =
            MakeBuffer(static_cast<const uint8_t*>(pAudio->GetNative()), pAudio->GetSize());
        if (!pBuffer) {
            return VEMO_OUT_OF_MEMORY;
        }
        FrameTags::CopyFrom(pAudio.GetPtr()).ApplyTo(pBuffer.GetPtr());
        // Set after the tags, so these two values stand whatever the tags contain.
        pBuffer->SetPts(pAudio->GetPts());
        pBuffer->SetDuration(static_cast<int64_t>(samples) * kAudioTicksPerSecond / m_SampleRate);
        m_Outputs.push_back(std::move(pBuffer));
        return VEMO_OK;
    }
    uint8_t* planes[kMaxAudioChannels] = {};
    if (PlanesOf(pAudio.GetPtr(), planes, kMaxAudioChannels) == 0) {
        return VEMO_INVALID_ARG;
    }
    // Returns the number of samples written or a negative error; fewer than asked means that the
    // FIFO could not grow.
    if (av_audio_fifo_write(m_pFifo.get(), reinterpret_cast<void**>(planes), samples) < samples) {
        return VEMO_OUT_OF_MEMORY;
    }
    return EncodeFrames(false);
}

VEMO_RESULT AudioEncoderComponent::DrainHeld() {
    if (!m_pCodec) {
        return VEMO_OK;
    }
    // The remaining samples must go in before the null frame, which ends the stream: after it the
    // encoder takes no more frames, and ReceivePackets runs to its end. DropHeld then opens a new
    // encoder.
    VEMO_RESULT result = EncodeFrames(true);
    if (result != VEMO_OK) {
        return result;
    }
    if (avcodec_send_frame(m_pCodec.get(), nullptr) < 0) {
        return VEMO_FAIL;
    }
    return ReceivePackets();
}

}  // namespace vemo

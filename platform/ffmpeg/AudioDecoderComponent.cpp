/*
 * Decodes AAC and Opus through libavcodec and wraps PCM without decoding, queueing audio buffers
 * either way. A null m_pCodec marks the PCM path, and AcceptInput, DropHeld and DrainHeld branch
 * on it. Compressed input goes to the codec as one packet, after which ReceiveFrames moves every
 * finished frame to the queue. The rate, channel count and format members mirror the published
 * output; a frame that differs from them is published anew and raises a flag that TakeFormatChange
 * reports and clears.
 */
#include "AudioDecoderComponent.h"

#include <cerrno>
#include <cstring>

#include "VemoPropertyStorageImpl.h"

namespace vemo {

namespace {

struct SupportedCodec {
    int64_t codecId;
    int64_t sampleRate;  // 0: any
};

// Only the two GetSupportedCodec methods use this table. Open has its own branch for each codec,
// so a new codec needs a change in both places.
constexpr SupportedCodec kSupportedCodecs[] = {
    {VEMO_AUDIO_CODEC_AAC, 0},
    {VEMO_AUDIO_CODEC_OPUS, 48000},
    {VEMO_AUDIO_CODEC_PCM, 0},
};

// Gives the property store template a concrete class that GetSupportedCodecAt can create.
class CodecEntry final : public VemoInterfaceImpl<VemoPropertyStorageImpl<VemoPropertyStorage>> {};

}  // namespace

AudioDecoderComponent::AudioDecoderComponent(VemoContext* pContext, VemoTrace* pTrace)
    : FfmpegQueuedComponent(pContext, pTrace, L"AudioDecoderComponent") {
    DeclareInt64(VEMO_AUDIO_IN_CODEC_ID, L"Codec", VEMO_AUDIO_CODEC_AAC, 0, INT32_MAX);
    Declare(VEMO_AUDIO_IN_EXTRADATA, L"Codec header", VEMO_VARIANT_INTERFACE, VemoVariant(), VemoVariant(),
            VemoVariant());
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_RATE, L"Sample rate", 44100, 0, kMaxSampleRate);
    DeclareInt64(VEMO_AUDIO_IN_CHANNELS, L"Channels", 2, 0, kMaxAudioChannels);
    DeclareInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT, L"Sample format", VEMO_AUDIO_FORMAT_S16, VEMO_AUDIO_FORMAT_UNKNOWN,
                 VEMO_AUDIO_FORMAT_DBLP);
    DeclareInt64(VEMO_AUDIO_IN_CHANNEL_LAYOUT, L"Channel layout", 0, 0, INT64_MAX);
    DeclareInt64(VEMO_AUDIO_IN_BIT_RATE, L"Bit rate", 0, 0, INT32_MAX);
    // The output properties are read-only for the caller; PublishOutput and Open fill them from
    // inside.
    DeclareInt64(VEMO_AUDIO_OUT_BIT_RATE, L"Bit rate", 0, 0, INT64_MAX, VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_OUT_SAMPLE_RATE, L"Decoded sample rate", 0, 0, kMaxSampleRate,
                 VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNELS, L"Decoded channels", 0, 0, kMaxAudioChannels, VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_OUT_SAMPLE_FORMAT, L"Decoded sample format", VEMO_AUDIO_FORMAT_UNKNOWN,
                 VEMO_AUDIO_FORMAT_UNKNOWN, VEMO_AUDIO_FORMAT_DBLP, VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, L"Decoded channel layout", 0, 0, INT64_MAX,
                 VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_AUDIO_OUT_BLOCK_ALIGN, L"Decoded bytes per frame", 0, 0, INT32_MAX, VEMO_PROPERTY_ACCESS_READ);
}

// Done here, while this class's overrides and its codec members still exist.
AudioDecoderComponent::~AudioDecoderComponent() { Terminate(); }

size_t AudioDecoderComponent::GetSupportedCodecCount() { return std::size(kSupportedCodecs); }

// Makes a new entry on each call, so what a caller does to one leaves the table and other entries
// as they are. The output pointer is checked before the index.
VEMO_RESULT AudioDecoderComponent::GetSupportedCodecAt(size_t index, VemoPropertyStorage** ppCodec) {
    if (ppCodec == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (index >= std::size(kSupportedCodecs)) {
        return VEMO_OUT_OF_RANGE;
    }
    // The nothrow form lets a failed allocation come back as a result code, not as an exception.
    auto* pEntry = new (std::nothrow) CodecEntry();
    if (pEntry == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    pEntry->SetProperty(VEMO_SUPPORTEDCODEC_ID, VemoScopedVariant(kSupportedCodecs[index].codecId));
    pEntry->SetProperty(VEMO_SUPPORTEDCODEC_SAMPLERATE, VemoScopedVariant(kSupportedCodecs[index].sampleRate));
    return VemoCreateAcquired(pEntry, ppCodec);
}

// Sets the members and the properties together, because ReceiveFrames compares frames with the
// members while the caller reads the properties. It does not raise m_FormatChanged; that is left
// to ReceiveFrames, so the format found in Open is not told as a change.
void AudioDecoderComponent::PublishOutput(int32_t sampleRate, int32_t channels, VEMO_AUDIO_FORMAT format,
                                          int64_t layout) {
    m_SampleRate = sampleRate;
    m_Channels = channels;
    m_Format = format;
    PublishInt64(VEMO_AUDIO_OUT_SAMPLE_RATE, sampleRate);
    PublishInt64(VEMO_AUDIO_OUT_CHANNELS, channels);
    PublishInt64(VEMO_AUDIO_OUT_SAMPLE_FORMAT, format);
    PublishInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT, layout);
    PublishInt64(VEMO_AUDIO_OUT_BLOCK_ALIGN, static_cast<int64_t>(channels) * VemoAudioSampleSize(format));
}

VEMO_RESULT AudioDecoderComponent::Open(VEMO_SURFACE_FORMAT, int32_t, int32_t) {
    const int64_t codecId = ReadInt64(VEMO_AUDIO_IN_CODEC_ID);
    const int64_t sampleRate = ReadInt64(VEMO_AUDIO_IN_SAMPLE_RATE);
    const int64_t channels = ReadInt64(VEMO_AUDIO_IN_CHANNELS);
    const int64_t layout = ReadInt64(VEMO_AUDIO_IN_CHANNEL_LAYOUT);
    if (!IsValidStreamShape(sampleRate, channels)) {
        return VEMO_INVALID_ARG;
    }
    // PCM needs no codec: the input format is published as the output format, and m_pCodec stays
    // null.
    if (codecId == VEMO_AUDIO_CODEC_PCM) {
        const int64_t sampleFormat = ReadInt64(VEMO_AUDIO_IN_SAMPLE_FORMAT);
        if (!IsKnownSampleFormat(sampleFormat)) {
            return VEMO_INVALID_ARG;
        }
        PublishOutput(static_cast<int32_t>(sampleRate), static_cast<int32_t>(channels),
                      static_cast<VEMO_AUDIO_FORMAT>(sampleFormat),
                      ChannelMaskFor(layout, static_cast<int32_t>(channels)));
        // Stereo S16 at 44100 Hz gives 44100 * 2 * 8 * 2 = 1411200 bits per second.
        PublishInt64(VEMO_AUDIO_OUT_BIT_RATE, sampleRate * channels * 8 *
                                                  VemoAudioSampleSize(static_cast<VEMO_AUDIO_FORMAT>(sampleFormat)));
    } else if (codecId == VEMO_AUDIO_CODEC_AAC || codecId == VEMO_AUDIO_CODEC_OPUS) {
        const AVCodec* pCodec = avcodec_find_decoder(codecId == VEMO_AUDIO_CODEC_AAC ? AV_CODEC_ID_AAC
                                                                                     : AV_CODEC_ID_OPUS);
        if (pCodec == nullptr) {
            return VEMO_CODEC_NOT_FOUND;
        }
        AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
        // Both are allocated once and reused for every packet and frame until Close.
        m_pFrame.reset(av_frame_alloc());
        m_pPacket.reset(av_packet_alloc());
        if (!pContext || !m_pFrame || !m_pPacket) {
            return VEMO_OUT_OF_MEMORY;
        }
        // The caller's rate and layout are a starting point; the codec may replace them when it
        // opens or when it decodes.
        pContext->sample_rate = static_cast<int>(sampleRate);
        MakeChannelLayout(layout, static_cast<int32_t>(channels), &pContext->ch_layout);
        // Tells the decoder the unit of the packet times, which it needs to move a pts when it
        // skips samples at the start.
        pContext->pkt_timebase = AVRational{1, static_cast<int>(kAudioTicksPerSecond)};
        VemoInterface* pHeaderInterface = nullptr;
        vemo::GetProperty(static_cast<VemoPropertyStorage*>(this), VEMO_AUDIO_IN_EXTRADATA, &pHeaderInterface);
        VemoInterfacePtr_T<VemoInterface> pHeaderHolder;
        // The holder keeps the header object until the end of this branch, on the early returns
        // too. Without a header, or with an empty one, the codec opens without extradata.
        pHeaderHolder.Attach(pHeaderInterface);
        VemoInterfacePtr_T<VemoBuffer> pHeader = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pHeaderInterface);
        if (pHeader && pHeader->GetSize() > 0) {
            if (pHeader->GetSize() > kMaxPacketBytes) {
                return VEMO_INVALID_ARG;
            }
            const size_t size = pHeader->GetSize();
            // The context frees its extradata itself, so it must come from FFmpeg's allocator. The
            // zeroed padding is there because FFmpeg's readers may run past the end;
            // extradata_size below leaves it out.
            pContext->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (pContext->extradata == nullptr) {
                return VEMO_OUT_OF_MEMORY;
            }
            std::memcpy(pContext->extradata, pHeader->GetNative(), size);
            pContext->extradata_size = static_cast<int>(size);
        }
        if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0) {
            TraceLine(VEMO_TRACE_ERROR, L"Audio decoder for codec %lld does not open",
                      static_cast<long long>(codecId));
            return VEMO_NOT_SUPPORTED;
        }
        // Stored only once the codec is open, so a failed Open does not hand a half-made context
        // to the other methods.
        m_pCodec = std::move(pContext);
        // Read back from the context, since the codec has the last word on its output format.
        PublishOutput(m_pCodec->sample_rate, m_pCodec->ch_layout.nb_channels,
                      static_cast<VEMO_AUDIO_FORMAT>(m_pCodec->sample_fmt), ChannelMask(m_pCodec->ch_layout));
        PublishInt64(VEMO_AUDIO_OUT_BIT_RATE, m_pCodec->bit_rate);
    } else {
        TraceLine(VEMO_TRACE_ERROR, L"Unknown audio codec %lld", static_cast<long long>(codecId));
        return VEMO_CODEC_NOT_FOUND;
    }
    m_FormatChanged = false;
    return VEMO_OK;
}

void AudioDecoderComponent::Close() {
    m_pCodec.reset();
    m_pFrame.reset();
    m_pPacket.reset();
}

VEMO_RESULT AudioDecoderComponent::DropHeld() {
    if (m_pCodec) {
        // Clears the decoder's state but keeps it open with its settings, and also lets it take
        // packets again after a drain. PCM holds nothing.
        avcodec_flush_buffers(m_pCodec.get());
    }
    return VEMO_OK;
}

// Empties the decoder into the queue. One packet may give no frame or several, so it loops until
// the decoder wants more input or has reached its end; both count as success. Needs an open codec.
VEMO_RESULT AudioDecoderComponent::ReceiveFrames() {
    for (;;) {
        const int received = avcodec_receive_frame(m_pCodec.get(), m_pFrame.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return VEMO_OK;
        }
        if (received < 0) {
            return VEMO_FAIL;
        }
        AVFrame* pFrame = m_pFrame.get();
        const auto format = static_cast<VEMO_AUDIO_FORMAT>(pFrame->format);
        const int32_t channels = pFrame->ch_layout.nb_channels;
        // AAC with spectral band replication is a common case: the header may say 24000 Hz while
        // the frames come out at 48000. The new format is published before the frame is queued.
        if (format != m_Format || channels != m_Channels || pFrame->sample_rate != m_SampleRate) {
            PublishOutput(pFrame->sample_rate, channels, format, ChannelMask(pFrame->ch_layout));
            m_FormatChanged = true;
        }
        VemoInterfacePtr_T<VemoAudioBuffer> pBuffer;
        VEMO_RESULT result = m_pContext->AllocAudioBuffer(VEMO_MEMORY_HOST, format, pFrame->nb_samples,
                                                          pFrame->sample_rate, channels, &pBuffer);
        if (result != VEMO_OK || !pBuffer) {
            av_frame_unref(pFrame);
            return result != VEMO_OK ? result : VEMO_OUT_OF_MEMORY;
        }
        uint8_t* planes[kMaxAudioChannels] = {};
        const int planeCount = PlanesOf(pBuffer.GetPtr(), planes, kMaxAudioChannels);
        // A planar stereo float frame of 1024 samples has 1024 * 4 = 4096 bytes in each of its two
        // planes; interleaved, it is one plane of 8192.
        const size_t planeBytes = static_cast<size_t>(pFrame->nb_samples) * VemoAudioSampleSize(format) *
                                  (VemoAudioFormatIsPlanar(format) ? 1 : static_cast<size_t>(channels));
        for (int plane = 0; plane < planeCount; ++plane) {
            // extended_data lists every plane, while data has only a fixed number of entries and
            // may be too short for many channels.
            std::memcpy(planes[plane], pFrame->extended_data[plane], planeBytes);
        }
        pBuffer->SetChannelLayout(ChannelMask(pFrame->ch_layout));
        // A frame without a time gets 0, because AV_NOPTS_VALUE would pass for a huge negative
        // time.
        pBuffer->SetPts(pFrame->pts != AV_NOPTS_VALUE ? pFrame->pts : 0);
        pBuffer->SetDuration(static_cast<int64_t>(pFrame->nb_samples) * kAudioTicksPerSecond / pFrame->sample_rate);
        // Comes after the last use of the frame, since it resets the fields as well as the data.
        av_frame_unref(pFrame);
        m_Outputs.push_back(std::move(pBuffer));
    }
}

VEMO_RESULT AudioDecoderComponent::AcceptInput(VemoData* pData) {
    VemoInterfacePtr_T<VemoBuffer> pBuffer = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pData);
    if (!pBuffer) {
        return VEMO_INVALID_ARG;
    }
    const size_t size = pBuffer->GetSize();
    // An empty packet would mean end of stream to the decoder, so it must not get that far. The
    // upper limit also keeps the cast to int below in range.
    if (size == 0 || size > kMaxPacketBytes) {
        return VEMO_INVALID_ARG;
    }
    // Tested before anything is consumed, so the caller can submit the same buffer again. The
    // limit holds only on entry: one packet with several frames may take the queue past it.
    if (m_Outputs.size() >= kMaxQueuedOutputs) {
        return VEMO_INPUT_FULL;
    }
    if (!m_pCodec) {
        // PCM: whole frames of the stream's format.
        const size_t frameBytes = static_cast<size_t>(m_Channels) * VemoAudioSampleSize(m_Format);
        // With stereo S16 a frame is 4 bytes: 4096 bytes make 1024 samples, while 4098 leave 2
        // over and are refused.
        if (size % frameBytes != 0) {
            return VEMO_INVALID_ARG;
        }
        const auto samples = static_cast<int32_t>(size / frameBytes);
        VemoInterfacePtr_T<VemoAudioBuffer> pAudio;
        const VEMO_RESULT result =
            m_pContext->AllocAudioBuffer(VEMO_MEMORY_HOST, m_Format, samples, m_SampleRate, m_Channels, &pAudio);
        if (result != VEMO_OK) {
            return result;
        }
        std::memcpy(pAudio->GetNative(), pBuffer->GetNative(), size);
        // No member keeps the layout, so it is read back from the property that PublishOutput set.
        pAudio->SetChannelLayout(ReadInt64(VEMO_AUDIO_OUT_CHANNEL_LAYOUT));
        pAudio->SetPts(pBuffer->GetPts());
        pAudio->SetDuration(static_cast<int64_t>(samples) * kAudioTicksPerSecond / m_SampleRate);
        m_Outputs.push_back(std::move(pAudio));
        return VEMO_OK;
    }
    AVPacket* pPacket = m_pPacket.get();
    // av_new_packet adds the padding that decoders need behind the data, which the caller's buffer
    // need not have.
    if (av_new_packet(pPacket, static_cast<int>(size)) < 0) {
        return VEMO_OUT_OF_MEMORY;
    }
    std::memcpy(pPacket->data, pBuffer->GetNative(), size);
    pPacket->pts = pBuffer->GetPts();
    const int sent = avcodec_send_packet(m_pCodec.get(), pPacket);
    // The decoder keeps its own reference to the data, so the packet is released whatever the
    // result and is ready for the next call.
    av_packet_unref(pPacket);
    // The decoder has not taken the packet because its output must be fetched first. Fetching it
    // makes room, and the result asks for the same buffer again.
    if (sent == AVERROR(EAGAIN)) {
        ReceiveFrames();
        return VEMO_INPUT_FULL;
    }
    if (sent < 0) {
        // A damaged frame is dropped; the stream goes on.
        return VEMO_INVALID_ARG;
    }
    return ReceiveFrames();
}

VEMO_RESULT AudioDecoderComponent::DrainHeld() {
    if (!m_pCodec) {
        return VEMO_OK;
    }
    // A null packet starts the drain, and ReceiveFrames then runs until the end of stream.
    // Afterwards the decoder takes no packets until DropHeld flushes it.
    avcodec_send_packet(m_pCodec.get(), nullptr);
    return ReceiveFrames();
}

// Reading clears the flag, so several changes between two calls are reported as one.
bool AudioDecoderComponent::TakeFormatChange() {
    if (!m_FormatChanged) {
        return false;
    }
    m_FormatChanged = false;
    return true;
}

}  // namespace vemo

/*
 * Stores audio packets in a Matroska file through libavformat without re-encoding them. The first
 * accepted OnInit opens the file and fixes the set-up, OnPacket adds packets with times counted
 * from the first written one, and Close adds the trailer. A writer serves one file only: after
 * Close or a failure it does not open again, and later packets are just counted as left out. The
 * destructor closes too, so an opened file gets its trailer without an explicit call.
 */
#include "AudioFileWriter.h"

#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace tarn::client {

namespace {

// Units of 100 ns, ten million to the second, in which packet times arrive.
constexpr AVRational kTicks{1, 10'000'000};

// The AAC decoder's set-up (AudioSpecificConfig) for low-complexity AAC,
// which the server's packets are and its init does not carry.
std::vector<uint8_t> AacConfig(int32_t sampleRate, int32_t channels) {
    static constexpr std::array<int32_t, 13> kRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                       22050, 16000, 12000, 11025, 8000,  7350};
    // 15 marks a rate that is not in the table; the rate itself then follows as 24 bits.
    uint32_t index = 15;
    for (uint32_t i = 0; i < kRates.size(); ++i) {
        if (kRates[i] == sampleRate) {
            index = i;
        }
    }
    // For 48000 Hz stereo the fields are 00010, 0011 (index 3), 0010 and 000, which together make
    // the bytes 0x11 0x90.
    uint64_t bits = 2;  // object type: AAC LC
    int count = 5;
    bits = (bits << 4) | index;
    count += 4;
    if (index == 15) {
        bits = (bits << 24) | (static_cast<uint32_t>(sampleRate) & 0xffffff);
        count += 24;
    }
    bits = (bits << 4) | (static_cast<uint32_t>(channels) & 0xf);
    count += 4;
    bits <<= 3;  // frame length 1024, no core coder, no extension
    count += 3;
    // A listed rate gives 16 bits and an explicit one 40, both whole bytes, so this comes to 0
    // unless a field of another width is added.
    const int padding = (8 - count % 8) % 8;
    bits <<= padding;
    count += padding;
    std::vector<uint8_t> config;
    for (int shift = count - 8; shift >= 0; shift -= 8) {
        config.push_back(static_cast<uint8_t>(bits >> shift));
    }
    return config;
}

// The Opus identification header for one or two channels.
std::vector<uint8_t> OpusHead(int32_t sampleRate, int32_t channels) {
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, static_cast<uint8_t>(channels)};
    const uint16_t preSkip = 312;
    // Numbers in this header go low byte first: 312 is 0x0138 and becomes 0x38 0x01. The rate
    // below follows the same order in four bytes.
    head.push_back(static_cast<uint8_t>(preSkip & 0xff));
    head.push_back(static_cast<uint8_t>(preSkip >> 8));
    for (int shift = 0; shift < 32; shift += 8) {
        head.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sampleRate) >> shift));
    }
    head.insert(head.end(), {0, 0, 0});  // no gain, mapping family 0
    return head;
}

AVCodecID PcmCodec(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            return AV_CODEC_ID_PCM_U8;
        case AV_SAMPLE_FMT_S16:
            return AV_CODEC_ID_PCM_S16LE;
        case AV_SAMPLE_FMT_S32:
            return AV_CODEC_ID_PCM_S32LE;
        case AV_SAMPLE_FMT_DBL:
            return AV_CODEC_ID_PCM_F64LE;
        // Formats not listed are stored as 32-bit float, in step with the four bytes a sample that
        // Open assumes when the size is unknown.
        default:
            return AV_CODEC_ID_PCM_F32LE;
    }
}

}  // namespace

AudioFileWriter::AudioFileWriter(std::string path) : m_Path(std::move(path)) {}

AudioFileWriter::~AudioFileWriter() { Close(); }

void AudioFileWriter::Fail(const std::string& error) {
    m_bFailed = true;
    m_Error = error;
    // Releases whatever Open had already allocated. If the header was not written yet, Close
    // leaves the trailer out.
    Close();
}

bool AudioFileWriter::OnInit(const Setup& setup) {
    if (m_bFailed || m_bClosed) {
        return false;
    }
    if (m_bOpened) {
        // A repeated init with the same set-up is accepted and changes nothing. A different one is
        // refused, but the open file stays usable.
        return setup == m_Setup;
    }
    return Open(setup);
}

bool AudioFileWriter::Open(const Setup& setup) {
    if (setup.sampleRate <= 0 || setup.channels <= 0 || setup.channels > 8) {
        Fail("audio init with " + std::to_string(setup.sampleRate) + " Hz, " + std::to_string(setup.channels) +
             " channels");
        return false;
    }
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::vector<uint8_t> header = setup.header;
    switch (setup.codec) {
        case 1:
            codec = AV_CODEC_ID_AAC;
            if (header.empty()) {
                header = AacConfig(setup.sampleRate, setup.channels);
            }
            break;
        case 2:
            codec = AV_CODEC_ID_OPUS;
            if (header.empty()) {
                // Mapping family 0 covers mono and stereo only; more channels need a mapping table
                // that cannot be derived from the count.
                if (setup.channels > 2) {
                    Fail("Opus with more than two channels needs the codec header");
                    return false;
                }
                header = OpusHead(setup.sampleRate, setup.channels);
            }
            break;
        case 3:
            codec = PcmCodec(static_cast<AVSampleFormat>(setup.format));
            break;
        default:
            Fail("unknown audio codec " + std::to_string(setup.codec));
            return false;
    }
    // The container is chosen by name, so the extension of the path does not matter.
    if (avformat_alloc_output_context2(&m_pContext, nullptr, "matroska", m_Path.c_str()) < 0 ||
        m_pContext == nullptr) {
        Fail("libavformat has no Matroska muxer");
        return false;
    }
    m_pStream = avformat_new_stream(m_pContext, nullptr);
    m_pPacket = av_packet_alloc();
    if (m_pStream == nullptr || m_pPacket == nullptr) {
        Fail("out of memory");
        return false;
    }
    AVCodecParameters* pParameters = m_pStream->codecpar;
    pParameters->codec_type = AVMEDIA_TYPE_AUDIO;
    pParameters->codec_id = codec;
    pParameters->sample_rate = setup.sampleRate;
    av_channel_layout_default(&pParameters->ch_layout, setup.channels);
    if (setup.codec == 3) {
        // For 16-bit stereo this gives 16 bits per sample and a block of 4 bytes.
        const int bytes = av_get_bytes_per_sample(av_get_packed_sample_fmt(static_cast<AVSampleFormat>(setup.format)));
        pParameters->bits_per_coded_sample = (bytes > 0 ? bytes : 4) * 8;
        pParameters->block_align = (bytes > 0 ? bytes : 4) * setup.channels;
    }
    if (!header.empty()) {
        // Has to come from libav's allocator, because the stream's parameters own it and free it
        // with the context. The zeroed padding is there for parsers that read a little past the
        // end.
        pParameters->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (pParameters->extradata == nullptr) {
            Fail("out of memory");
            return false;
        }
        std::memcpy(pParameters->extradata, header.data(), header.size());
        pParameters->extradata_size = static_cast<int>(header.size());
    }
    // Only a request: avformat_write_header may replace it, which is why OnPacket converts to the
    // stream's own time base.
    m_pStream->time_base = kTicks;
    if (avio_open(&m_pContext->pb, m_Path.c_str(), AVIO_FLAG_WRITE) < 0) {
        Fail("cannot write " + m_Path);
        return false;
    }
    if (avformat_write_header(m_pContext, nullptr) < 0) {
        Fail("the Matroska muxer refused the audio set-up");
        return false;
    }
    // Set only after the header is written, since Close takes m_bOpened as the sign that a trailer
    // is due.
    m_Setup = setup;
    m_bOpened = true;
    return true;
}

bool AudioFileWriter::OnPacket(const uint8_t* pData, size_t size, int64_t pts) {
    // av_new_packet takes the size as an int, so larger packets are left out before the cast below
    // could cut them.
    if (!m_bOpened || m_pContext == nullptr || size == 0 || size > INT32_MAX) {
        m_LeftOut += 1;
        return false;
    }
    // m_Written counts successful writes only. If the first packet fails, the next one becomes
    // time zero.
    if (m_Written == 0) {
        m_FirstPts = pts;
    }
    // Times as sent, made strictly rising: the muxer refuses a step back.
    int64_t time = av_rescale_q(pts - m_FirstPts, kTicks, m_pStream->time_base);
    // Times 0, 20, 20 are written as 0, 20, 21. Coarser stream units can also make two different
    // times equal.
    if (time <= m_LastTime) {
        time = m_LastTime + 1;
    }
    if (av_new_packet(m_pPacket, static_cast<int>(size)) < 0) {
        m_LeftOut += 1;
        return false;
    }
    std::memcpy(m_pPacket->data, pData, size);
    m_pPacket->pts = time;
    m_pPacket->dts = time;
    m_pPacket->stream_index = m_pStream->index;
    const int written = av_write_frame(m_pContext, m_pPacket);
    // av_write_frame leaves the packet's data with the caller, so it is released on success and
    // failure alike, and the packet can be filled again.
    av_packet_unref(m_pPacket);
    if (written < 0) {
        m_LeftOut += 1;
        return false;
    }
    // Moves on only after a successful write, so a lost packet does not push later times forward.
    m_LastTime = time;
    m_Written += 1;
    return true;
}

void AudioFileWriter::Close() {
    if (m_pContext != nullptr && m_bOpened) {
        // Must come before the output is closed and the context freed, as it still writes through
        // both.
        av_write_trailer(m_pContext);
    }
    m_bOpened = false;
    m_bClosed = true;
    if (m_pContext != nullptr) {
        avio_closep(&m_pContext->pb);
        avformat_free_context(m_pContext);
        m_pContext = nullptr;
    }
    // Resets the pointer to null, so a second Close, as from the destructor, finds nothing left to
    // free.
    av_packet_free(&m_pPacket);
}

}  // namespace tarn::client

/*
 * Encodes video through libavcodec, on VAAPI when asked and possible, otherwise in software. Open
 * checks the settings, opens a codec and takes its stream header. Submit wraps the caller's planes
 * without copying, uploads or converts them where the codec needs it, and sends them; Receive
 * hands out the packets. A key frame may make Submit restart the stream, and the old stream's
 * packets then wait in m_Pending, ahead of the new ones. After Drain no more frames are taken
 * until the stream is opened again, which Flush also does.
 */
#include "FfmpegVideoEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>

#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace vemo {

namespace {

// Frames between IDRs when only requests make them: the largest interval the
// encoders take without special-casing "infinite".
constexpr int kOnRequestGop = 1 << 20;
// OpenVaapi tries this many device numbers, renderD128 to renderD135.
constexpr int kMaxRenderNodes = 8;
// Divides the bit rate to give the least buffer: 5,000,000 bit/s gives 100,000 bits.
constexpr int64_t kSvtMinBufferPerSecond = 50;  // 20 ms

// The fallback flag changes the answer for AV1 alone; the other codecs have one software encoder
// each.
const char* SoftwareEncoderName(VideoCodecKind codec, bool fallback) {
    switch (codec) {
        case VideoCodecKind::AVC:
            return "libx264";
        case VideoCodecKind::HEVC:
            return "libx265";
        case VideoCodecKind::AV1:
            return fallback ? "libaom-av1" : "libsvtav1";
    }
    return nullptr;
}

const char* VaapiEncoderName(VideoCodecKind codec) {
    switch (codec) {
        case VideoCodecKind::AVC:
            return "h264_vaapi";
        case VideoCodecKind::HEVC:
            return "hevc_vaapi";
        case VideoCodecKind::AV1:
            return "av1_vaapi";  // absent before libavcodec 6.1: the software one serves
    }
    return nullptr;
}

// For AV1 the second encoder is tried only when libavcodec was built without the first, so callers
// have to look at the name of the codec they got.
const AVCodec* FindSoftwareEncoder(VideoCodecKind codec) {
    const AVCodec* pCodec = avcodec_find_encoder_by_name(SoftwareEncoderName(codec, false));
    if (pCodec == nullptr && codec == VideoCodecKind::AV1) {
        pCodec = avcodec_find_encoder_by_name(SoftwareEncoderName(codec, true));
    }
    return pCodec;
}

bool AcceptsFormat(const AVCodec* pCodec, AVPixelFormat format) {
    // A codec that lists no formats counts as accepting none, and OpenCodec then refuses it.
    if (pCodec->pix_fmts == nullptr) {
        return false;
    }
    for (const AVPixelFormat* p = pCodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
        if (*p == format) {
            return true;
        }
    }
    return false;
}

bool StartsWithStartCode(const std::vector<uint8_t>& bytes) {
    return (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
           (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
}

// The parameter-set NAL units of an Annex-B header, each behind a four-byte
// start code; the encoders' SEI (their version and option texts) stays out.
std::vector<uint8_t> KeepParameterSets(const std::vector<uint8_t>& bytes, VideoCodecKind codec) {
    std::vector<size_t> starts;  // first byte of each NAL unit
    // The bound is written as a sum because size() - 3 would wrap around for a header shorter than
    // three bytes.
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            starts.push_back(i + 3);
            // Together with the loop's own step this moves past the start code just found.
            i += 2;
        }
    }
    std::vector<uint8_t> kept;
    for (size_t n = 0; n < starts.size(); ++n) {
        // A unit ends where the next three-byte start code begins. For 00 00 00 01 67 AA 00 00 00
        // 01 68 BB the starts are 4 and 10, so the first end is 7 and the loop below cuts it to 6,
        // leaving 67 AA.
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : bytes.size();
        while (end > starts[n] && bytes[end - 1] == 0) {
            --end;  // the zero byte of the next four-byte start code
        }
        // Two start codes in a row leave a unit without bytes, which has no header byte to read.
        if (end <= starts[n]) {
            continue;
        }
        const uint8_t header = bytes[starts[n]];
        // AVC keeps the type in the low five bits, so 0x67 gives 7. HEVC keeps it in the six bits
        // below the top one, so 0x40 gives 32.
        const int type = codec == VideoCodecKind::AVC ? (header & 0x1f) : ((header >> 1) & 0x3f);
        // AVC: SPS 7, PPS 8. HEVC: VPS 32, SPS 33, PPS 34.
        const bool parameterSet = codec == VideoCodecKind::AVC ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
        if (parameterSet) {
            kept.insert(kept.end(), {0, 0, 0, 1});
            kept.insert(kept.end(), bytes.begin() + static_cast<ptrdiff_t>(starts[n]),
                        bytes.begin() + static_cast<ptrdiff_t>(end));
        }
    }
    return kept;
}

// FFmpeg calls this when the last reference to a wrapped frame goes, which may be long after
// Submit returned. The planes belong to the caller, so they are given back through the release
// callback and only the InputFrame copy is deleted.
void ReleaseWrapped(void* opaque, uint8_t* data) {
    (void)data;
    auto* pFrame = static_cast<FfmpegVideoEncoder::InputFrame*>(opaque);
    if (pFrame->release != nullptr) {
        pFrame->release(pFrame->opaque);
    }
    delete pFrame;
}

}  // namespace

bool FfmpegVideoEncoder::IsAvailable(VideoCodecKind codec) { return FindSoftwareEncoder(codec) != nullptr; }

VEMO_RESULT FfmpegVideoEncoder::Open(const VideoEncoderSettings& settings) {
    Close();
    // Both sides must be even because the 4:2:0 formats used here store chroma at half the width
    // and half the height.
    if (settings.width <= 0 || settings.height <= 0 || settings.width > kMaxDimension ||
        settings.height > kMaxDimension || (settings.width % 2) != 0 || (settings.height % 2) != 0) {
        return VEMO_INVALID_ARG;
    }
    if (settings.bitRate <= 0 || settings.bitRate > kMaxBitRate || settings.peakBitRate < 0 ||
        settings.peakBitRate > kMaxBitRate || settings.vbvBufferBits < 0 || settings.frameRate <= 0 ||
        settings.frameRate > kMaxFrameRate || settings.idrPeriod < 0) {
        return VEMO_INVALID_ARG;
    }
    m_Settings = settings;
    // Starting from a failure lets one test below serve both cases: software was asked for, or
    // VAAPI did not open.
    VEMO_RESULT result = VEMO_NOT_SUPPORTED;
    if (settings.backend == VideoEncoderBackend::HardwareFirst) {
        result = OpenVaapi();
    }
    if (result != VEMO_OK) {
        result = OpenSoftware();
    }
    if (result != VEMO_OK) {
        Close();
        return result;
    }
    m_pFrame.reset(av_frame_alloc());
    if (!m_pFrame) {
        Close();
        return VEMO_OUT_OF_MEMORY;
    }
    return VEMO_OK;
}

// Frames go first, then the codec context, then the device they were made on. m_Settings stays, as
// Restart and Flush reopen from it. Packets in m_Pending are dropped, so Restart moves them out
// before it comes here.
void FfmpegVideoEncoder::Close() {
    m_pFrame.reset();
    m_pHwFrame.reset();
    m_pConverted.reset();
    m_pScaler.reset();
    m_pContext.reset();
    m_pHwDevice.reset();
    m_pCodec = nullptr;
    m_Header.clear();
    m_EncoderName.clear();
    m_Pending.clear();
    m_Draining = false;
    m_RatePending = false;
}

// With no peak above the bit rate, maximum and minimum are both the bit rate, which asks for a
// constant rate; a higher peak lifts the maximum and sets the minimum to 0. At 6,000,000 bit/s, 60
// fps and no peak, both rates are 6,000,000 and the default buffer is 100,000 bits.
void FfmpegVideoEncoder::ApplyRateControl(AVCodecContext* pContext) const {
    pContext->bit_rate = m_Settings.bitRate;
    pContext->rc_max_rate = std::max(m_Settings.bitRate, m_Settings.peakBitRate);
    pContext->rc_min_rate = pContext->rc_max_rate == m_Settings.bitRate ? m_Settings.bitRate : 0;
    // One frame of VBV by default: a frame never waits behind an earlier one's bits.
    const int64_t bufferBits =
        m_Settings.vbvBufferBits > 0 ? m_Settings.vbvBufferBits : m_Settings.bitRate / m_Settings.frameRate;
    // The codec's field is an int, so a larger 64-bit size is held at INT32_MAX.
    pContext->rc_buffer_size = static_cast<int>(std::min<int64_t>(bufferBits, INT32_MAX));
    pContext->framerate = AVRational{m_Settings.frameRate, 1};
}

// Works on a local context and stores it only once avcodec_open2 has succeeded, so an earlier
// failure frees it on return and leaves m_pContext empty. A header that TakeHeader refuses is
// found after that point, and the callers clean up then.
VEMO_RESULT FfmpegVideoEncoder::OpenCodec(const AVCodec* pCodec, AVDictionaryHolder& options) {
    AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    if (!pContext) {
        return VEMO_OUT_OF_MEMORY;
    }
    pContext->width = m_Settings.width;
    pContext->height = m_Settings.height;
    // One unit is one tick, so the caller's pts goes to the codec unscaled.
    pContext->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
    // Without B-frames the packets come out in the order the frames went in.
    pContext->max_b_frames = 0;
    pContext->gop_size = m_Settings.idrPeriod > 0 ? m_Settings.idrPeriod : kOnRequestGop;
    // The global header flag makes the encoder put its parameter sets into extradata, which is
    // where TakeHeader reads them.
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
    pContext->thread_count = m_Settings.threads;
    pContext->color_range = AVCOL_RANGE_MPEG;
    pContext->colorspace = AVCOL_SPC_BT709;
    pContext->color_primaries = AVCOL_PRI_BT709;
    pContext->color_trc = AVCOL_TRC_BT709;
    ApplyRateControl(pContext.get());
    if (std::strcmp(pCodec->name, "libsvtav1") == 0) {
        // SVT-AV1 takes constant bit rate only without a maximum rate, and a
        // buffer of 20 ms at least (longer than a frame above 50 fps).
        pContext->rc_max_rate = 0;
        pContext->rc_min_rate = 0;
        // At 5,000,000 bit/s and 60 fps one frame is 83,333 bits, which is raised here to 100,000;
        // at 30 fps the frame's 166,666 bits stand.
        pContext->rc_buffer_size =
            std::max(pContext->rc_buffer_size, static_cast<int>(m_Settings.bitRate / kSvtMinBufferPerSecond));
    }
    // A device set by OpenVaapi is what selects the hardware path, here and again in Submit.
    if (m_pHwDevice) {
        pContext->pix_fmt = AV_PIX_FMT_VAAPI;
        AVBufferRefPtr pFrames(av_hwframe_ctx_alloc(m_pHwDevice.get()));
        if (!pFrames) {
            return VEMO_OUT_OF_MEMORY;
        }
        auto* pFramesContext = reinterpret_cast<AVHWFramesContext*>(pFrames->data);
        pFramesContext->format = AV_PIX_FMT_VAAPI;
        pFramesContext->sw_format = m_Settings.tenBit ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
        pFramesContext->width = m_Settings.width;
        pFramesContext->height = m_Settings.height;
        pFramesContext->initial_pool_size = 4;
        if (av_hwframe_ctx_init(pFrames.get()) < 0) {
            return VEMO_NOT_SUPPORTED;
        }
        // The codec context keeps a reference of its own; the local one is dropped at the end of
        // this block.
        pContext->hw_frames_ctx = av_buffer_ref(pFrames.get());
    } else {
        const AVPixelFormat direct = m_Settings.tenBit ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
        const AVPixelFormat planar = m_Settings.tenBit ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
        // The submitted layout comes first because it needs no conversion. When only the planar
        // one is accepted, pix_fmt differs from the wrapped frame's format and Submit sends each
        // frame through ConvertFrame.
        if (AcceptsFormat(pCodec, direct)) {
            pContext->pix_fmt = direct;
        } else if (AcceptsFormat(pCodec, planar)) {
            pContext->pix_fmt = planar;
        } else {
            return VEMO_NOT_SUPPORTED;
        }
    }
    if (avcodec_open2(pContext.get(), pCodec, options.Address()) < 0) {
        return VEMO_NOT_SUPPORTED;
    }
    m_pContext = std::move(pContext);
    m_pCodec = pCodec;
    m_EncoderName = pCodec->name;
    return TakeHeader();
}

VEMO_RESULT FfmpegVideoEncoder::OpenSoftware() {
    const AVCodec* pCodec = FindSoftwareEncoder(m_Settings.codec);
    if (pCodec == nullptr) {
        return VEMO_CODEC_NOT_FOUND;
    }
    AVDictionaryHolder options;
    const std::string name = pCodec->name;
    // Options go by the name of the encoder found, not by the codec, since AV1 can end up with
    // either of two that share no options here.
    if (name == "libx264") {
        options.Set("preset", "ultrafast");
        options.Set("tune", "zerolatency");
        options.Set("forced-idr", "1");
        if (m_Settings.tenBit) {
            options.Set("profile", "high10");
        }
    } else if (name == "libx265") {
        options.Set("preset", "ultrafast");
        options.Set("tune", "zerolatency");
        options.Set("forced-idr", "1");
        // Without a period, keyint=-1 turns x265's periodic key frames off, so they come on
        // request.
        options.Set("x265-params", m_Settings.idrPeriod > 0 ? "log-level=error:bframes=0:open-gop=0"
                                                            : "log-level=error:bframes=0:open-gop=0:keyint=-1");
    } else if (name == "libsvtav1") {
        options.Set("preset", "12");
        // Low-delay prediction: the only structure with constant bit rate and
        // no look-ahead held back.
        options.Set("svtav1-params", m_Settings.idrPeriod > 0 ? "pred-struct=1:rc=2:lookahead=0"
                                                               : "pred-struct=1:rc=2:lookahead=0:keyint=-1");
    } else if (name == "libaom-av1") {
        options.Set("usage", "realtime");
        options.Set("cpu-used", "8");
        options.Set("lag-in-frames", "0");
        options.Set("row-mt", "1");
    }
    return OpenCodec(pCodec, options);
}

VEMO_RESULT FfmpegVideoEncoder::OpenVaapi() {
    const AVCodec* pCodec = avcodec_find_encoder_by_name(VaapiEncoderName(m_Settings.codec));
    if (pCodec == nullptr) {
        return VEMO_NOT_SUPPORTED;
    }
    // The first node that opens as a VAAPI device is kept; one that exists but has no usable
    // driver is passed over.
    for (int node = 0; node < kMaxRenderNodes && !m_pHwDevice; ++node) {
        char path[32];
        std::snprintf(path, sizeof(path), "/dev/dri/renderD%d", 128 + node);
        if (access(path, R_OK | W_OK) != 0) {
            continue;  // no node there, or not ours to open
        }
        AVBufferRef* pDevice = nullptr;
        if (av_hwdevice_ctx_create(&pDevice, AV_HWDEVICE_TYPE_VAAPI, path, nullptr, 0) == 0) {
            m_pHwDevice.reset(pDevice);
        }
    }
    if (!m_pHwDevice) {
        return VEMO_NOT_SUPPORTED;
    }
    AVDictionaryHolder options;
    options.Set("rc_mode", "CBR");
    options.Set("async_depth", "1");
    const VEMO_RESULT result = OpenCodec(pCodec, options);
    // The device must go before software is tried: OpenCodec would otherwise set up VAAPI frames
    // for the software encoder.
    if (result != VEMO_OK) {
        m_pContext.reset();
        m_pHwDevice.reset();
        m_pCodec = nullptr;
        return result;
    }
    m_pHwFrame.reset(av_frame_alloc());
    return m_pHwFrame ? VEMO_OK : VEMO_OUT_OF_MEMORY;
}

VEMO_RESULT FfmpegVideoEncoder::TakeHeader() {
    // No extradata gives an empty header, which fails for each codec below.
    m_Header.assign(m_pContext->extradata, m_pContext->extradata + m_pContext->extradata_size);
    if (m_Settings.codec == VideoCodecKind::AV1) {
        // An AV1 codec configuration record (marker and version byte 0x81)
        // carries the sequence header behind its four bytes.
        if (m_Header.size() > 4 && m_Header[0] == 0x81) {
            m_Header.erase(m_Header.begin(), m_Header.begin() + 4);
        }
        return m_Header.empty() ? VEMO_FAIL : VEMO_OK;
    }
    // Only Annex-B headers can be split into units; a length-prefixed record, which starts with a
    // version byte of 1, is refused.
    if (!StartsWithStartCode(m_Header)) {
        return VEMO_FAIL;
    }
    m_Header = KeepParameterSets(m_Header, m_Settings.codec);
    return m_Header.empty() ? VEMO_FAIL : VEMO_OK;
}

// Fills pFrame with pointers to the caller's planes and copies no pixels. On success the frame's
// buffer owns the duty to call release; on failure that duty stays with Submit.
VEMO_RESULT FfmpegVideoEncoder::WrapFrame(const InputFrame& frame, AVFrame* pFrame) {
    const int width = m_Settings.width;
    const int height = m_Settings.height;
    const int bytesPerSample = m_Settings.tenBit ? 2 : 1;
    // The same minimum holds for both planes: chroma has half as many columns but two samples in
    // each. A ten-bit frame 1920 wide needs 3840 bytes a row in either.
    if (frame.planes[0] == nullptr || frame.planes[1] == nullptr || frame.pitches[0] < width * bytesPerSample ||
        frame.pitches[1] < width * bytesPerSample) {
        return VEMO_INVALID_ARG;
    }
    auto* pOwned = new (std::nothrow) InputFrame(frame);
    if (pOwned == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    // The buffer stands for both planes; its size is only what FFmpeg reports.
    pFrame->buf[0] = av_buffer_create(const_cast<uint8_t*>(frame.planes[0]),
                                      static_cast<size_t>(frame.pitches[0]) * height, ReleaseWrapped, pOwned,
                                      AV_BUFFER_FLAG_READONLY);
    if (pFrame->buf[0] == nullptr) {
        // Only the copy is deleted here; calling release as well would run it twice, since Submit
        // does so on failure.
        delete pOwned;
        return VEMO_OUT_OF_MEMORY;
    }
    pFrame->format = m_Settings.tenBit ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
    pFrame->width = width;
    pFrame->height = height;
    pFrame->data[0] = const_cast<uint8_t*>(frame.planes[0]);
    pFrame->data[1] = const_cast<uint8_t*>(frame.planes[1]);
    pFrame->linesize[0] = frame.pitches[0];
    pFrame->linesize[1] = frame.pitches[1];
    pFrame->color_range = AVCOL_RANGE_MPEG;
    pFrame->colorspace = AVCOL_SPC_BT709;
    pFrame->color_primaries = AVCOL_PRI_BT709;
    pFrame->color_trc = AVCOL_TRC_BT709;
    return VEMO_OK;
}

// Changes the layout and not the size, for example the interleaved chroma of NV12 into two planes.
// The scaler is made at the first frame that needs it and kept until Close.
VEMO_RESULT FfmpegVideoEncoder::ConvertFrame(AVFrame* pSource) {
    if (!m_pConverted) {
        m_pScaler.reset(sws_getContext(m_Settings.width, m_Settings.height, static_cast<AVPixelFormat>(pSource->format),
                                       m_Settings.width, m_Settings.height, m_pContext->pix_fmt, SWS_POINT, nullptr,
                                       nullptr, nullptr));
        m_pConverted.reset(av_frame_alloc());
        if (!m_pScaler || !m_pConverted) {
            return VEMO_OUT_OF_MEMORY;
        }
    }
    // A fresh buffer each time: the encoder may still hold the previous one.
    av_frame_unref(m_pConverted.get());
    m_pConverted->format = m_pContext->pix_fmt;
    m_pConverted->width = m_Settings.width;
    m_pConverted->height = m_Settings.height;
    if (av_frame_get_buffer(m_pConverted.get(), 0) < 0) {
        return VEMO_OUT_OF_MEMORY;
    }
    sws_scale(m_pScaler.get(), pSource->data, pSource->linesize, 0, m_Settings.height, m_pConverted->data,
              m_pConverted->linesize);
    // Carries over the pts and the key frame request, which Submit set on the source frame.
    av_frame_copy_props(m_pConverted.get(), pSource);
    return VEMO_OK;
}

// Takes charge of the frame whatever the result: release is called on the refusals below, or by
// the wrapped buffer once nobody refers to it. The caller must not release it again after an
// error.
VEMO_RESULT FfmpegVideoEncoder::Submit(const InputFrame& frame) {
    if (!m_pContext) {
        if (frame.release != nullptr) {
            frame.release(frame.opaque);
        }
        return VEMO_NOT_INITIALIZED;
    }
    if (m_Draining) {
        if (frame.release != nullptr) {
            frame.release(frame.opaque);
        }
        return VEMO_EOF;
    }
    bool keyFrame = frame.keyFrame;
    // A new stream begins with a key frame, so a restart serves the request. It is needed when new
    // rates are waiting for one, or when the encoder would ignore the picture type set below.
    if (keyFrame && (m_RatePending || !ForcesKeyFrames())) {
        const VEMO_RESULT result = Restart();
        if (result != VEMO_OK) {
            if (frame.release != nullptr) {
                frame.release(frame.opaque);
            }
            return result;
        }
        keyFrame = true;
    }
    AVFrame* pFrame = m_pFrame.get();
    av_frame_unref(pFrame);
    VEMO_RESULT result = WrapFrame(frame, pFrame);
    if (result != VEMO_OK) {
        if (frame.release != nullptr) {
            frame.release(frame.opaque);
        }
        return result;
    }
    pFrame->pts = frame.pts;
    pFrame->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    pFrame->key_frame = keyFrame ? 1 : 0;

    AVFrame* pSend = pFrame;
    // The pixels are copied into a surface from the pool, so the caller's planes are let go before
    // the encoder sees the frame.
    if (m_pHwDevice) {
        av_frame_unref(m_pHwFrame.get());
        if (av_hwframe_get_buffer(m_pContext->hw_frames_ctx, m_pHwFrame.get(), 0) < 0 ||
            av_hwframe_transfer_data(m_pHwFrame.get(), pFrame, 0) < 0) {
            av_frame_unref(pFrame);
            return VEMO_FAIL;
        }
        av_frame_copy_props(m_pHwFrame.get(), pFrame);
        av_frame_unref(pFrame);
        pSend = m_pHwFrame.get();
    } else if (m_pContext->pix_fmt != pFrame->format) {
        result = ConvertFrame(pFrame);
        av_frame_unref(pFrame);
        if (result != VEMO_OK) {
            return result;
        }
        pSend = m_pConverted.get();
    }
    const int sent = avcodec_send_frame(m_pContext.get(), pSend);
    // The codec took its own reference if it accepted the frame. For a frame sent without
    // conversion, the caller's planes may therefore stay in use after this returns.
    av_frame_unref(pSend);
    if (sent == AVERROR(EAGAIN)) {
        return VEMO_INPUT_FULL;
    }
    if (sent == AVERROR_EOF) {
        return VEMO_EOF;
    }
    return sent < 0 ? VEMO_FAIL : VEMO_OK;
}

bool FfmpegVideoEncoder::ForcesKeyFrames() const {
    // libavcodec 5.1's SVT-AV1 wrapper ignores the picture type.
    return m_EncoderName != "libsvtav1";
}

// Ends the running stream, collects its last packets and opens a new one with the current
// settings, including rates changed since. Submit calls this before it wraps the new frame, as
// Open replaces m_pFrame.
VEMO_RESULT FfmpegVideoEncoder::Restart() {
    // What the old stream still holds comes out first, ahead of the new one.
    std::deque<AVPacketPtr> pending = std::move(m_Pending);
    // A null frame marks the end of the stream; the packets still held can then be received until
    // the codec reports its end.
    if (avcodec_send_frame(m_pContext.get(), nullptr) == 0) {
        for (;;) {
            AVPacketPtr pPacket(av_packet_alloc());
            if (!pPacket || avcodec_receive_packet(m_pContext.get(), pPacket.get()) < 0) {
                break;
            }
            pending.push_back(std::move(pPacket));
        }
    }
    // Open gets a copy, so its argument is not the member it assigns to.
    const VideoEncoderSettings settings = m_Settings;
    const VEMO_RESULT result = Open(settings);
    // Put back even when Open failed: Receive looks here before it checks for a codec, so the old
    // packets can still be taken.
    m_Pending = std::move(pending);
    return result;
}

VEMO_RESULT FfmpegVideoEncoder::Receive(AVPacket* pPacket) {
    if (!m_Pending.empty()) {
        // Moves the packet's data to the caller's packet without a copy; the emptied one is freed
        // by the pop.
        av_packet_move_ref(pPacket, m_Pending.front().get());
        m_Pending.pop_front();
        return VEMO_OK;
    }
    if (!m_pContext) {
        return VEMO_NOT_INITIALIZED;
    }
    const int received = avcodec_receive_packet(m_pContext.get(), pPacket);
    if (received == AVERROR(EAGAIN)) {
        return VEMO_REPEAT;
    }
    if (received == AVERROR_EOF) {
        return VEMO_EOF;
    }
    return received < 0 ? VEMO_FAIL : VEMO_OK;
}

VEMO_RESULT FfmpegVideoEncoder::Drain() {
    if (!m_pContext) {
        return VEMO_NOT_INITIALIZED;
    }
    if (m_Draining) {
        return VEMO_OK;
    }
    m_Draining = true;
    // After the null frame Receive hands out what is left and then VEMO_EOF. An encoder already at
    // its end is no failure.
    const int sent = avcodec_send_frame(m_pContext.get(), nullptr);
    return sent < 0 && sent != AVERROR_EOF ? VEMO_FAIL : VEMO_OK;
}

VEMO_RESULT FfmpegVideoEncoder::Flush() {
    if (!m_pContext) {
        return VEMO_NOT_INITIALIZED;
    }
    // Only some encoders can be emptied in place. The others, and one that is already draining,
    // are opened anew, which also makes Submit take frames again.
    if ((m_pCodec->capabilities & AV_CODEC_CAP_ENCODER_FLUSH) != 0 && !m_Draining) {
        avcodec_flush_buffers(m_pContext.get());
        return VEMO_OK;
    }
    const VideoEncoderSettings settings = m_Settings;
    return Open(settings);  // drops what the old stream held
}

VEMO_RESULT FfmpegVideoEncoder::SetBitRate(int64_t bitRate) {
    if (bitRate <= 0 || bitRate > kMaxBitRate) {
        return VEMO_INVALID_ARG;
    }
    // An unchanged rate stops here, so repeating a setting does not make the next key frame
    // restart the stream.
    if (bitRate == m_Settings.bitRate) {
        return VEMO_OK;
    }
    m_Settings.bitRate = bitRate;
    ApplyRateChange();
    return VEMO_OK;
}

VEMO_RESULT FfmpegVideoEncoder::SetFrameRate(int32_t frameRate) {
    if (frameRate <= 0 || frameRate > kMaxFrameRate) {
        return VEMO_INVALID_ARG;
    }
    if (frameRate == m_Settings.frameRate) {
        return VEMO_OK;
    }
    // The frame rate also sets the default buffer: at 6,000,000 bit/s, going from 30 to 60 fps
    // halves it from 200,000 to 100,000 bits.
    m_Settings.frameRate = frameRate;
    ApplyRateChange();
    return VEMO_OK;
}

void FfmpegVideoEncoder::ApplyRateChange() {
    if (!m_pContext) {
        return;
    }
    // libx264 takes new rates between frames; the others only by starting a
    // new stream, which waits for the next key frame rather than putting an
    // IDR into every rate change.
    if (m_EncoderName == "libx264") {
        ApplyRateControl(m_pContext.get());
    } else {
        // Submit acts on this at the next key frame; until then the old rates stay in force. The
        // Close inside the restart clears it.
        m_RatePending = true;
    }
}

}  // namespace vemo

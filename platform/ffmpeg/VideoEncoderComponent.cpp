/*
 * Turns surfaces into encoded buffers in the order Init, SubmitInput, QueryOutput, with Drain or
 * Flush between and Terminate at the end. Init reads the declared properties into settings, opens
 * the encoder and publishes the codec header. SubmitInput lends the planes to the encoder and
 * queues the frame's times and tags in m_Pending; QueryOutput receives a packet and finds its
 * entry there by encoder time. These calls hold m_Lock, since they share the encoder, the packet
 * and the queue. OnPropertyChanged passes new rates to an open encoder.
 */
#include "VideoEncoderComponent.h"

#include "PlanePixels.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <thread>

namespace vemo {

namespace {

constexpr int64_t kDefaultBitRate = 20000000;
// Also the fallback in ReadSettings when the rate property gives no whole frame per second.
constexpr int32_t kDefaultFrameRate = 75;
constexpr int64_t kMaxIdrPeriod = 100000;

// Counts in units of 100 ns, hence the division of the nanoseconds by 100. SubmitInput uses it for
// surfaces that carry no time.
int64_t MonotonicTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * FfmpegVideoEncoder::kTicksPerSecond + now.tv_nsec / 100;
}

// Gives back the reference that SubmitInput takes with Acquire; opaque is that surface.
void ReleaseSurface(void* opaque) { static_cast<VemoSurface*>(opaque)->Release(); }

}  // namespace

// Only the pointer id is stored, so the string must outlive the component. A failed packet
// allocation can't be returned from here; Init checks for it.
VideoEncoderComponent::VideoEncoderComponent(VemoContext* pContext, VemoTrace* pTrace, const wchar_t* id,
                                             VideoCodecKind codec, VideoEncoderBackend backend)
    : FfmpegComponentBase(pContext, pTrace, L"VideoEncoderComponent"),
      m_Id(id),
      m_Codec(codec),
      m_Backend(backend),
      m_pPacket(av_packet_alloc()) {
    DeclareInt64(VEMO_VIDEO_ENCODER_TARGET_BITRATE, L"Target bit rate (bps)", kDefaultBitRate, 1000,
                 FfmpegVideoEncoder::kMaxBitRate);
    DeclareInt64(VEMO_VIDEO_ENCODER_PEAK_BITRATE, L"Peak bit rate (bps), 0: the target", 0, 0,
                 FfmpegVideoEncoder::kMaxBitRate);
    // Declared without bounds: ReadSettings limits the rate itself.
    Declare(VEMO_VIDEO_ENCODER_FRAMERATE, L"Frame rate", VEMO_VARIANT_RATE,
            VemoScopedVariant(VemoRate{kDefaultFrameRate, 1}), VemoVariant(), VemoVariant());
    // Read-only for callers; Init publishes the real size once the encoder is open.
    Declare(VEMO_VIDEO_ENCODER_FRAMESIZE, L"Encoded size", VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{0, 0}),
            VemoVariant(), VemoVariant(), VEMO_PROPERTY_ACCESS_READ);
    DeclareInt64(VEMO_VIDEO_ENCODER_IDR_PERIOD, L"Frames between IDR frames, 0: on request only", 0, 0,
                 kMaxIdrPeriod);
    DeclareInt64(VEMO_VIDEO_ENCODER_VBV_BUFFER_SIZE, L"VBV buffer (bits), 0: one frame", 0, 0, INT32_MAX);
    Declare(VEMO_VIDEO_ENCODER_LOWLATENCY_MODE, L"Low latency mode", VEMO_VARIANT_BOOL, VemoScopedVariant(true),
            VemoVariant(), VemoVariant());
    DeclareInt64(VEMO_VIDEO_ENCODER_COLOR_BIT_DEPTH, L"Bits per colour sample", 8, 8, 10);
    Declare(VEMO_VIDEO_ENCODER_FULL_RANGE_COLOR, L"Full range colour", VEMO_VARIANT_BOOL, VemoScopedVariant(false),
            VemoVariant(), VemoVariant());
    DeclareInt64(VEMO_VIDEO_ENCODER_INPUT_COLOR_PRIMARIES, L"Colour primaries of the input", 1, 0, 255);
    DeclareInt64(VEMO_VIDEO_ENCODER_INPUT_TRANSFER_CHAR, L"Transfer characteristic of the input", 1, 0, 255);
    Declare(VEMO_VIDEO_ENCODER_INPUT_HDR_METADATA, L"HDR metadata of the input", VEMO_VARIANT_INTERFACE,
            VemoVariant(), VemoVariant(), VemoVariant());
    Declare(VEMO_VIDEO_ENCODER_EXTRADATA, L"Codec header", VEMO_VARIANT_INTERFACE, VemoVariant(), VemoVariant(),
            VemoVariant(), VEMO_PROPERTY_ACCESS_READ);
    Declare(VEMO_VIDEO_ENCODER_BACKEND, L"Encoder serving", VEMO_VARIANT_WSTRING, VemoScopedVariant(L""),
            VemoVariant(), VemoVariant(), VEMO_PROPERTY_ACCESS_READ);
}

VideoEncoderComponent::~VideoEncoderComponent() { Terminate(); }

// Whole ticks per frame, rounded down: with 100 ns ticks, 75 frames per second give 133333. The
// divisor comes from the opened settings, which ReadSettings keeps at 1 or more.
int64_t VideoEncoderComponent::FrameDuration() const {
    return FfmpegVideoEncoder::kTicksPerSecond / m_Encoder.GetSettings().frameRate;
}

// Used by Init for a full set, where the size and bit depth are still to be filled in, and by
// OnPropertyChanged for the two rates. The thread count is at least 1, even if the core count is
// unknown and reported as 0; 16 hardware threads give 4.
VideoEncoderSettings VideoEncoderComponent::ReadSettings() {
    VideoEncoderSettings settings;
    settings.codec = m_Codec;
    // Two eye encoders run at once beside the compose and convert workers; a
    // thread per core each (the encoder's own choice) oversubscribes the
    // machine and doubles the encode time of a frame.
    settings.threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency() / 4));
    settings.backend = m_Backend;
    settings.bitRate = ReadInt64(VEMO_VIDEO_ENCODER_TARGET_BITRATE);
    settings.peakBitRate = ReadInt64(VEMO_VIDEO_ENCODER_PEAK_BITRATE);
    settings.vbvBufferBits = ReadInt64(VEMO_VIDEO_ENCODER_VBV_BUFFER_SIZE);
    settings.idrPeriod = static_cast<int32_t>(ReadInt64(VEMO_VIDEO_ENCODER_IDR_PERIOD));
    VemoScopedVariant rate;
    GetPrivateProperty(VEMO_VIDEO_ENCODER_FRAMERATE, &rate);
    // The integer division drops the fraction: 60000/1001 becomes 59. A rate below one, such as
    // 1/2, gives 0 and takes the default as well.
    const VemoRate frameRate = VariantToRate(&rate);
    // Rate control takes whole frames per second; a zero denominator falls back.
    settings.frameRate = frameRate.den != 0 && frameRate.num / frameRate.den > 0
                             ? static_cast<int32_t>(std::min<uint32_t>(frameRate.num / frameRate.den,
                                                                        FfmpegVideoEncoder::kMaxFrameRate))
                             : kDefaultFrameRate;
    return settings;
}

void VideoEncoderComponent::PublishHeader() {
    const std::vector<uint8_t>& header = m_Encoder.GetHeader();
    VemoInterfacePtr_T<VemoBuffer> pBuffer = MakeBuffer(header.data(), header.size());
    Publish(VEMO_VIDEO_ENCODER_EXTRADATA, VemoScopedVariant(static_cast<VemoInterface*>(pBuffer.GetPtr())));
}

// A second Init without Terminate is refused. The members that describe the stream are set only
// after the encoder has opened, so a failed Init leaves them as they were.
VEMO_RESULT VideoEncoderComponent::Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Encoder.IsOpen()) {
        return VEMO_ALREADY_INITIALIZED;
    }
    if (!m_pPacket) {
        return VEMO_OUT_OF_MEMORY;
    }
    if (format != VEMO_SURFACE_NV12 && format != VEMO_SURFACE_P010) {
        TraceLine(VEMO_TRACE_ERROR, L"Unsupported input format %d", format);
        return VEMO_NOT_SUPPORTED;
    }
    VideoEncoderSettings settings = ReadSettings();
    settings.width = width;
    settings.height = height;
    // The surface format alone decides the bit depth of the stream.
    settings.tenBit = format == VEMO_SURFACE_P010;
    const VEMO_RESULT result = m_Encoder.Open(settings);
    if (result != VEMO_OK) {
        TraceLine(VEMO_TRACE_ERROR, L"%ls: no encoder for %dx%d (%d)", m_Id, width, height, result);
        return result;
    }
    // SubmitInput compares each surface with these three values, as the encoder was opened for
    // exactly this format and size.
    m_InitFormat = format;
    m_InitWidth = width;
    m_InitHeight = height;
    // INT64_MIN means that no frame was submitted yet, so the first one keeps its time whatever it
    // is.
    m_LastEncoderPts = INT64_MIN;
    // The header is published right below, so a new stream doesn't begin with VEMO_FORMAT_CHANGED.
    m_HeaderChanged = false;
    PublishHeader();
    Publish(VEMO_VIDEO_ENCODER_FRAMESIZE, VemoScopedVariant(VemoSize{width, height}));
    std::wstring backend;
    // Widens char by char, which is enough for a plain ASCII name.
    for (char c : m_Encoder.GetEncoderName()) {
        backend += static_cast<wchar_t>(c);
    }
    Publish(VEMO_VIDEO_ENCODER_BACKEND, VemoScopedVariant(backend.c_str()));
    // Traced once per component, not again after Terminate and a new Init.
    if (!m_BackendTraced) {
        m_BackendTraced = true;
        TraceLine(VEMO_TRACE_INFO, L"%ls is served by %ls", m_Id, backend.c_str());
    }
    return VEMO_OK;
}

// Also run by the destructor, and so possibly after an explicit call or without any Init; the
// packet may be null here. The published header is withdrawn because it belongs to the closed
// stream.
VEMO_RESULT VideoEncoderComponent::Terminate() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Encoder.Close();
    m_Pending.clear();
    if (m_pPacket) {
        av_packet_unref(m_pPacket.get());
    }
    Publish(VEMO_VIDEO_ENCODER_EXTRADATA, VemoVariant());
    return VEMO_OK;
}

// Leaves m_Pending alone: the frames still to come out need their entries for times and tags.
VEMO_RESULT VideoEncoderComponent::Drain() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Encoder.Drain();
}

// Forgets the waiting entries but keeps m_LastEncoderPts, so encoder times go on rising across a
// flush within the same stream.
VEMO_RESULT VideoEncoderComponent::Flush() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Encoder.IsOpen()) {
        return VEMO_NOT_INITIALIZED;
    }
    m_Pending.clear();
    return m_Encoder.Flush();
}

// Checks the surface against Init, lends its planes to the encoder and, only if the encoder took
// the frame, records it for QueryOutput.
VEMO_RESULT VideoEncoderComponent::SubmitInput(VemoData* pData) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Encoder.IsOpen()) {
        return VEMO_NOT_INITIALIZED;
    }
    VemoInterfacePtr_T<VemoSurface> pSurface = VemoInterfacePtr_T<VemoSurface>::QueryFrom(pData);
    if (!pSurface) {
        return VEMO_INVALID_ARG;
    }
    if (pSurface->GetFormat() != m_InitFormat) {
        return VEMO_INVALID_ARG;
    }
    VemoPlane* pLuma = pSurface->GetPlaneAt(0);
    VemoPlane* pChroma = pSurface->GetPlaneAt(1);
    if (pLuma == nullptr || pChroma == nullptr || pLuma->GetWidth() != m_InitWidth ||
        pLuma->GetHeight() != m_InitHeight) {
        return VEMO_INVALID_ARG;
    }
    // Read in place, also from a Direct3D 11 texture: no copy on the way in.
    const PlanePixels luma = GetPlanePixels(pSurface, pLuma);
    const PlanePixels chroma = GetPlanePixels(pSurface, pChroma);
    if (luma.pData == nullptr || chroma.pData == nullptr) {
        return VEMO_NOT_SUPPORTED;
    }

    FfmpegVideoEncoder::InputFrame frame;
    frame.planes[0] = luma.pData;
    frame.planes[1] = chroma.pData;
    frame.pitches[0] = luma.pitch;
    frame.pitches[1] = chroma.pitch;
    // Preset because the result of the read below is ignored: a surface without the property is an
    // ordinary frame.
    int64_t pictureType = VEMO_PICTURE_TYPE_NONE;
    vemo::GetProperty(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE, &pictureType);
    frame.keyFrame = pictureType == VEMO_PICTURE_TYPE_IDR || pictureType == VEMO_PICTURE_TYPE_I;

    // A time of 0 counts as not set and is replaced by the clock. For the encoder time below:
    // after 1000, a second surface at 1000 is sent as 1001 and a third at 1000 as 1002, while pts
    // stays 1000 for all three.
    const int64_t pts = pSurface->GetPts() != 0 ? pSurface->GetPts() : MonotonicTicks();
    // A repeated or earlier time gets the next tick: the encoders need
    // strictly increasing times, the buffer keeps the surface's own.
    frame.pts = m_LastEncoderPts == INT64_MIN || pts > m_LastEncoderPts ? pts : m_LastEncoderPts + 1;
    const int64_t duration = pSurface->GetDuration() > 0 ? pSurface->GetDuration() : FrameDuration();
    // The picture type asks for this frame only; it is no tag.
    FrameTags tags = FrameTags::CopyFrom(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE);

    pSurface->Acquire();  // held by the encoder until it lets go of the planes
    frame.release = ReleaseSurface;
    frame.opaque = pSurface.GetPtr();
    // A copy, not a reference, since Submit may change the header it is compared with.
    const std::vector<uint8_t> headerBefore = m_Encoder.GetHeader();
    const VEMO_RESULT result = m_Encoder.Submit(frame);
    // Looked at before the result, so a new header is published even when this submit fails.
    if (m_Encoder.IsOpen() && m_Encoder.GetHeader() != headerBefore) {
        // A restarted stream (a new rate) may carry new parameter sets.
        PublishHeader();
        m_HeaderChanged = true;
    }
    // A refused frame leaves no entry in m_Pending and doesn't advance m_LastEncoderPts.
    if (result != VEMO_OK) {
        return result;
    }
    m_LastEncoderPts = frame.pts;
    if (m_Pending.size() >= kMaxPendingFrames) {
        m_Pending.pop_front();
    }
    // Entries are appended with rising encoderPts; the search in QueryOutput relies on that order.
    m_Pending.push_back(PendingFrame{frame.pts, pts, duration, std::move(tags)});
    return VEMO_OK;
}

// *ppData is null on every failure past the pointer check; on success the caller receives the
// reference that Detach gives up.
VEMO_RESULT VideoEncoderComponent::QueryOutput(VemoData** ppData) {
    if (ppData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppData = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (!m_Encoder.IsOpen()) {
        return VEMO_NOT_INITIALIZED;
    }
    // Reported once and before any packet is fetched, so the caller can read the new
    // VEMO_VIDEO_ENCODER_EXTRADATA first and then call again for the data.
    if (m_HeaderChanged) {
        m_HeaderChanged = false;
        return VEMO_FORMAT_CHANGED;
    }
    const VEMO_RESULT result = m_Encoder.Receive(m_pPacket.get());
    if (result != VEMO_OK) {
        return result;
    }
    AVPacket* pPacket = m_pPacket.get();
    VemoInterfacePtr_T<VemoBuffer> pBuffer = MakeBuffer(pPacket->data, static_cast<size_t>(pPacket->size));
    // Flags and time are taken out before av_packet_unref, which resets the packet's fields.
    const bool keyFrame = (pPacket->flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t encoderPts = pPacket->pts;
    av_packet_unref(pPacket);
    // Tested after the unref, so the packet is empty for the next Receive. The entry of the lost
    // frame stays queued and goes when a later packet passes its time.
    if (!pBuffer) {
        return VEMO_OUT_OF_MEMORY;
    }
    // Frames before the match were dropped by the encoder: their tags go.
    while (!m_Pending.empty() && m_Pending.front().encoderPts < encoderPts) {
        // With entries 100, 200 and 300 and a packet at 200, the entry 100 goes here, 200 is
        // matched below and 300 waits.
        m_Pending.pop_front();
    }
    if (!m_Pending.empty() && m_Pending.front().encoderPts == encoderPts) {
        PendingFrame& frame = m_Pending.front();
        frame.tags.ApplyTo(pBuffer.GetPtr());
        // The surface's own time, not the one that may have been moved up for the encoder.
        pBuffer->SetPts(frame.pts);
        pBuffer->SetDuration(frame.duration);
        m_Pending.pop_front();
    } else {
        // No entry is left, for example because the limit in SubmitInput pushed it out: the buffer
        // gets the encoder's time, the nominal duration and no tags.
        pBuffer->SetPts(encoderPts);
        pBuffer->SetDuration(FrameDuration());
    }
    // Written after the tags, so the type found in the packet is the last value set.
    vemo::SetProperty(pBuffer.GetPtr(), VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE,
                      int64_t{keyFrame ? VEMO_OUTPUT_DATA_TYPE_IDR : VEMO_OUTPUT_DATA_TYPE_P});
    *ppData = pBuffer.Detach();
    return VEMO_OK;
}

// Before the encoder is open nothing needs doing, as Init reads all settings. On an open one only
// the target bit rate and the frame rate are passed on; other settings are read again at the next
// Init.
void VideoEncoderComponent::OnPropertyChanged(const wchar_t* name) {
    if (!m_Encoder.IsOpen()) {
        return;
    }
    const VideoEncoderSettings settings = ReadSettings();
    if (std::wcscmp(name, VEMO_VIDEO_ENCODER_TARGET_BITRATE) == 0) {
        m_Encoder.SetBitRate(settings.bitRate);
    } else if (std::wcscmp(name, VEMO_VIDEO_ENCODER_FRAMERATE) == 0) {
        m_Encoder.SetFrameRate(settings.frameRate);
    }
}

}  // namespace vemo

// Compose + convert + encode of 2880x1440 AVC frames through the video
// pipeline (two 1440x1440 eye textures, FFmpeg's libx264 behind the
// pipeline's encoder engine), beside libavcodec's libx264 alone on the same
// converted frames with the same settings; then the frame pacer's jitter at
// 90 fps with no encoder. Prints ms per frame (median, p99) per stage and the
// ratio of the whole to the encoder alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "DeviceEvent.h"
#include "FfmpegHandles.h"
#include "LayerCompositor.h"
#include "VemoPropertyStorage.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Paints eight pairs of eye pictures, composes and converts each pair once into plain AVFrames,
// and keeps both sets for the whole run. The main loop then sends picture i % 8 through the
// pipeline one frame at a time, waits for its encoded output, and gives the matching converted
// frame to the bare encoder. Timings collect in vectors that Summarize reduces after the loop. The
// pacing part at the end uses a second pipeline object and shares nothing with the first but the
// frame count.
constexpr int32_t kEye = 1440;
constexpr int32_t kWidth = 2 * kEye;
constexpr int32_t kHeight = kEye;
constexpr int kFrames = 300;
constexpr int kDistinct = 8;  // distinct eye pictures, cycled
constexpr int64_t kBitrate = 50000000;
constexpr int kFrameRate = 90;

// Keeps the fraction: 1,500,000 ns gives 1.5, where a cast to whole milliseconds would give 1.
double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
    double median = 0, p99 = 0, mean = 0;
};

// Takes its own copy because sorting would otherwise lose the caller's frame order. An empty
// vector returns zeros early, since size() - 1 would wrap and the mean would divide by zero.
Stats Summarize(std::vector<double> values) {
    Stats s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values, not their average: 300 values
    // give index 150.
    s.median = values[values.size() / 2];
    // Nearest-rank percentile: 300 values give ceil(297) - 1 = 296, so three slower frames lie
    // above it. With 100 values or fewer it is simply the largest.
    s.p99 = values[std::min(values.size() - 1, static_cast<size_t>(std::ceil(values.size() * 0.99)) - 1)];
    s.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    return s;
}

// An eye picture with structure and motion: gradients, a moving block, noise.
void Paint(vemo::VemoSurface* pSurface, int frame, int eye) {
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    // The seed depends on picture and eye alone, so each run encodes the same noise and results
    // can be compared between runs.
    uint32_t seed = static_cast<uint32_t>(frame * 7919 + eye * 104729);
    for (int32_t y = 0; y < pPlane->GetHeight(); ++y) {
        uint8_t* row = static_cast<uint8_t*>(pPlane->GetNative()) + static_cast<ptrdiff_t>(y) * pPlane->GetHPitch();
        for (int32_t x = 0; x < pPlane->GetWidth(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The modulo binds before the subtraction, so it wraps the block's centre, not the
            // distance. The centre moves from x = 200 in picture 0 to 480 in picture 7, then jumps
            // back when the cycle restarts.
            const bool block = std::abs(x - (200 + frame * 40) % kEye) < 120 && std::abs(y - 700) < 120;
            row[x * 4 + 0] = static_cast<uint8_t>(block ? 240 : (x + frame * 3) & 255);
            row[x * 4 + 1] = static_cast<uint8_t>((y + eye * 40) & 255);
            // The halved pattern is at most 127 and the top four bits of the seed at most 15, so
            // the sum of 142 fits the byte without wrapping.
            row[x * 4 + 2] = static_cast<uint8_t>(((x ^ y) & 255) / 2 + (seed >> 28));
            row[x * 4 + 3] = 255;
        }
    }
}

// libx264 through libavcodec as the FFmpeg encoder component opens it.
struct BareEncoder {
    vemo::AVCodecContextPtr context;
    vemo::AVPacketPtr packet{av_packet_alloc()};

    bool Open() {
        const AVCodec* pCodec = avcodec_find_encoder_by_name("libx264");
        if (pCodec == nullptr) {
            return false;
        }
        context.reset(avcodec_alloc_context3(pCodec));
        AVCodecContext* c = context.get();
        c->width = kWidth;
        c->height = kHeight;
        // Timestamps count 100 ns units, so the step of 111111 used in main is 11.1111 ms, one
        // frame at 90 fps.
        c->time_base = AVRational{1, 10000000};
        // B-frames would make the encoder wait for later frames, and Encode expects a packet for
        // the frame it has just sent.
        c->max_b_frames = 0;
        c->gop_size = 1 << 30;  // key frames on request only
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
        c->thread_count = 0;
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->bit_rate = kBitrate;
        c->rc_max_rate = 2 * kBitrate;
        c->rc_min_rate = 0;
        // The rate buffer holds one average frame: 50000000 / 90 = 555555 bits. This keeps single
        // frames from growing far beyond their share, even though the peak rate is twice the
        // average.
        c->rc_buffer_size = static_cast<int>(kBitrate / kFrameRate);
        c->framerate = AVRational{kFrameRate, 1};
        c->pix_fmt = AV_PIX_FMT_NV12;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        av_dict_set(&options, "forced-idr", "1", 0);
        const int opened = avcodec_open2(c, pCodec, &options);
        // avcodec_open2 leaves the options it did not recognise in the dictionary, so it has to be
        // freed after success and failure alike.
        av_dict_free(&options);
        return opened >= 0;
    }

    // One frame in, its packet out; false when none came.
    bool Encode(AVFrame* pFrame) {
        if (avcodec_send_frame(context.get(), pFrame) < 0) {
            return false;
        }
        bool got = false;
        // Receives until the encoder has nothing more to give, which ends the loop with a non-zero
        // code. The packets are dropped at once because the time alone matters here.
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            got = true;
            av_packet_unref(packet.get());
        }
        return got;
    }
};

// Makes a deep copy, so the frame stays valid after the surface is reused or released.
vemo::AVFramePtr ToFrame(vemo::VemoSurface* pNv12, int64_t pts) {
    vemo::AVFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = kWidth;
    frame->height = kHeight;
    // The buffer size follows from format, width and height, so these have to be set first.
    av_frame_get_buffer(frame.get(), 64);
    for (int plane = 0; plane < 2; ++plane) {
        vemo::VemoPlane* p = pNv12->GetPlaneAt(static_cast<size_t>(plane));
        // The second NV12 plane has half the rows, 720, but each holds 1440 two-byte chroma pairs.
        // That is 2880 bytes again, so kWidth is the right copy length for both planes.
        const int rows = plane == 0 ? kHeight : kHeight / 2;
        for (int y = 0; y < rows; ++y) {
            // Source and target rows may be padded differently, hence the copy row by row. The
            // offsets count rows and pixels and must be turned into bytes before they are added.
            const uint8_t* src = static_cast<const uint8_t*>(p->GetNative()) +
                                 static_cast<ptrdiff_t>(p->GetOffsetY() + y) * p->GetHPitch() +
                                 static_cast<ptrdiff_t>(p->GetOffsetX()) * p->GetPixelSizeInBytes();
            std::memcpy(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane], src, kWidth);
        }
    }
    frame->pts = pts;
    return frame;
}

void Print(const char* name, const Stats& s) {
    std::printf("  %-26s median %7.3f ms   p99 %7.3f ms   mean %7.3f ms\n", name, s.median, s.p99, s.mean);
}

}  // namespace

int main() {
    // Declared first and so destroyed last, after the surfaces, frames and pipeline made below.
    TestVideoRuntime runtime;
    vemo::VemoContext* pContext = runtime.Context();
    const uint8_t black[4] = {0, 0, 0, 255};
    std::vector<vemo::VemoInterfacePtr_T<vemo::VemoSurface>> eyes[2];
    for (int i = 0; i < kDistinct; ++i) {
        for (int eye = 0; eye < 2; ++eye) {
            eyes[eye].push_back(MakeColorSurface(pContext, vemo::VEMO_SURFACE_RGBA, kEye, kEye, black));
            Paint(eyes[eye].back(), i, eye);
        }
    }

    // The converted frames the bare encoder gets: the same composition and
    // converter as the pipeline's.
    std::vector<vemo::AVFramePtr> converted;
    {
        LayerCompositor compositor;
        vemo::VemoInterfacePtr_T<vemo::VemoComponent> converter;
        auto composed = MakeColorSurface(pContext, vemo::VEMO_SURFACE_RGBA, kWidth, kHeight, black);
        if (compositor.Init(runtime, pContext, vemo::VEMO_MEMORY_DX11) != VEMO_OK ||
            runtime.CreateComponent(pContext, VEMO_VIDEO_CONVERTER, &converter) != VEMO_OK) {
            std::fprintf(stderr, "no compositor or converter\n");
            return 1;
        }
        vemo::SetProperty(converter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT, int64_t{vemo::VEMO_SURFACE_NV12});
        converter->SetProperty(VEMO_VIDEO_CONVERTER_OUTPUT_SIZE, vemo::VemoScopedVariant(vemo::VemoSize{kWidth, kHeight}));
        vemo::SetProperty(converter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_COLOR_PROFILE,
                          int64_t{vemo::VEMO_COLOR_PROFILE_709});
        converter->Init(vemo::VEMO_SURFACE_RGBA, kWidth, kHeight);
        for (int i = 0; i < kDistinct; ++i) {
            LayerCompositor::Layer layer;
            layer.eye[0] = eyes[0][static_cast<size_t>(i)];
            layer.eye[1] = eyes[1][static_cast<size_t>(i)];
            for (auto& b : layer.bounds) {
                b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 1;
            }
            // The same target surface is overwritten for each picture, so conversion and copy have
            // to finish within this turn of the loop.
            compositor.Compose({layer}, composed, {});
            vemo::VemoInterfacePtr_T<vemo::VemoData> out;
            converter->SubmitInput(composed);
            converter->QueryOutput(&out);
            auto nv12 = vemo::VemoInterfacePtr_T<vemo::VemoSurface>::QueryFrom(out);
            if (!nv12) {
                std::fprintf(stderr, "conversion failed\n");
                return 1;
            }
            converted.push_back(ToFrame(nv12, 0));
        }
        converter->Terminate();
        // The compute kernel's conversion alone (what the pipeline runs
        // when no scaling is needed).
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> nv12;
        pContext->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_NV12, kWidth, kHeight, &nv12);
        std::vector<double> kernel;
        for (int i = 0; i < 40; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            // The surface still holds the last picture composed above, so all 40 runs convert the
            // same pixels. With 40 samples the p99 printed below is the slowest run.
            compositor.ConvertToNv12(composed, nv12);
            kernel.push_back(Ms(std::chrono::steady_clock::now() - t0));
        }
        const Stats k = Summarize(kernel);
        std::printf("RGBA->NV12 kernel alone at %dx%d: median %.3f ms, p99 %.3f ms\n", kWidth, kHeight, k.median,
                    k.p99);
    }

    // The pipeline.
    RecordingVideoCallback callback;
    VideoPipeline::Options options;
    options.pComponentFactory = &runtime;
    vemo::VemoInterfacePtr_T<VideoPipeline> pipeline(new VideoPipeline(options));
    VideoPipeline* p = pipeline.GetPtr();
    p->AddCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
    // Settings and context are in place before Initialize. Rate and bitrate come from the
    // constants BareEncoder uses too; changing them on one side alone would make the ratio
    // meaningless.
    p->SetProperty(L"VideoEncoderType", vemo::VemoScopedVariant(int64_t{1}));
    p->SetProperty(L"FrameRate", vemo::VemoScopedVariant(static_cast<float>(kFrameRate)));
    p->SetProperty(L"VideoBitrate", vemo::VemoScopedVariant(kBitrate));
    p->SetContext(pContext);
    nerin::NerinVideoClientParams params;
    params.codec = 1;
    if (p->Initialize(&params) != VEMO_OK) {
        std::fprintf(stderr, "pipeline set-up failed\n");
        return 1;
    }
    p->EnableStreaming();
    // libx264 alone on the same converted frames, one frame after each of
    // the pipeline's, so both see the same load of a shared machine.
    BareEncoder bare;
    if (!bare.Open()) {
        std::fprintf(stderr, "libx264 not available\n");
        return 1;
    }
    std::vector<double> alone;
    std::vector<double> compose, convert, encode, whole;
    for (int i = 0; i < kFrames; ++i) {
        const uint64_t frameId = static_cast<uint64_t>(i + 1);
        const std::string json = R"({"events":[{"id":"/hmd/pose","data":[{"time":)" + std::to_string(i * 111111) +
                                 R"(,"val":{"frmIdx":)" + std::to_string(frameId) + R"(,"orient":[0,0,0,1]}}]}]})";
        // The message is one opcode byte followed by the JSON. Its frame number equals the one in
        // the layer's pose below, counted from 1, and the event is delivered before the clock
        // starts, so parsing is not measured.
        const std::string bytes = std::string(1, '\x04') + json;
        tarn::DeviceEvent event;
        event.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        p->OnDeviceEvent(event);

        nerin::NerinLayer layer;
        layer.pEyeSurface[0] = eyes[0][static_cast<size_t>(i % kDistinct)];
        layer.pEyeSurface[1] = eyes[1][static_cast<size_t>(i % kDistinct)];
        layer.pose.frameId = frameId;
        // The three stages share their boundary times, so for each frame compose, convert and
        // encode add up to the whole.
        const auto t0 = std::chrono::steady_clock::now();
        p->SubmitLayer(&layer);
        p->Compose();
        const auto t1 = std::chrono::steady_clock::now();
        p->SubmitInput();
        const auto t2 = std::chrono::steady_clock::now();
        p->SubmitToEncoder();
        // Waits for i + 1 frames in total, so there is one frame in flight at a time. The encode
        // figure therefore covers the full way to the callback and not just the hand-over.
        if (!callback.WaitForFrames(static_cast<size_t>(i + 1), 5000)) {
            std::fprintf(stderr, "frame %d did not come out\n", i);
            return 1;
        }
        const auto t3 = std::chrono::steady_clock::now();
        compose.push_back(Ms(t1 - t0));
        convert.push_back(Ms(t2 - t1));
        encode.push_back(Ms(t3 - t2));
        whole.push_back(Ms(t3 - t0));

        AVFrame* pFrame = converted[static_cast<size_t>(i % kDistinct)].get();
        // The eight frames are reused, so each turn needs a new, rising timestamp: picture 0 has
        // pts 0 at first and 888888 when it returns as frame 8.
        pFrame->pts = static_cast<int64_t>(i) * 111111;
        // The type must be written on every turn. Picture 0 is marked as a key frame for i = 0,
        // and without the reset it would ask for another at frames 8, 16 and so on.
        pFrame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        const auto b0 = std::chrono::steady_clock::now();
        // A frame held back is reported but does not end the run, and its time still counts in the
        // figures for the encoder alone.
        if (!bare.Encode(pFrame)) {
            std::fprintf(stderr, "libx264 held frame %d back\n", i);
        }
        alone.push_back(Ms(std::chrono::steady_clock::now() - b0));
    }
    // The callback stays registered until the pipeline has been terminated.
    p->Terminate();
    p->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));

    std::printf("Video pipeline, %d frames of %dx%d AVC (libx264 ultrafast/zerolatency, %lld bit/s, %d fps)\n",
                kFrames, kWidth, kHeight, static_cast<long long>(kBitrate), kFrameRate);
    const Stats wholeStats = Summarize(whole);
    const Stats aloneStats = Summarize(alone);
    Print("compose", Summarize(compose));
    Print("convert (tag + RGBA->NV12)", Summarize(convert));
    Print("encode (submit -> callback)", Summarize(encode));
    Print("pipeline whole", wholeStats);
    Print("libx264 alone", aloneStats);
    // This divides the two medians; it is not the median of the per-frame ratios. The target is
    // printed for the reader, and the exit code does not depend on it.
    std::printf("  ratio whole / encoder alone: median %.3f, mean %.3f (target <= 1.10)\n",
                wholeStats.median / aloneStats.median, wholeStats.mean / aloneStats.mean);

    // Pacing at 90 fps, no encoder: the pipeline's own pacer on the real clock.
    {
        // This pipeline is not initialized and gets no context or callback, as only its frame wait
        // is used.
        vemo::VemoInterfacePtr_T<VideoPipeline> paced(new VideoPipeline(VideoPipeline::Options{}));
        paced->SetProperty(L"FrameRate", vemo::VemoScopedVariant(90.0f));
        std::vector<double> periods;
        auto last = std::chrono::steady_clock::now();
        for (int i = 0; i <= kFrames; ++i) {
            // A few ms of work on the present thread, as composition would take.
            const auto workEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(3000);
            // Spins instead of sleeping, so that the scheduler's wake-up delay does not add jitter
            // of its own to the measurement.
            while (std::chrono::steady_clock::now() < workEnd) {
            }
            paced->WaitForNextFrame();
            const auto now = std::chrono::steady_clock::now();
            // The first wait has no earlier frame to measure from, so 301 turns give 300 periods.
            if (i > 0) {
                periods.push_back(Ms(now - last));
            }
            last = now;
        }
        const double mean = std::accumulate(periods.begin(), periods.end(), 0.0) / static_cast<double>(periods.size());
        double variance = 0;
        double worst = 0;
        for (double period : periods) {
            // Jitter is taken around the measured mean, not the ideal period. Periods of 11.0 and
            // 11.2 ms give a deviation of 0.1 ms, while a steady rate error shows in the mean
            // alone.
            variance += (period - mean) * (period - mean);
            worst = std::max(worst, std::abs(period - mean));
        }
        const double deviation = std::sqrt(variance / static_cast<double>(periods.size()));
        std::printf("Pacing at 90 fps (%d frames, 3 ms of work each, encoder excluded)\n", kFrames);
        std::printf("  frame period mean %.4f ms (ideal %.4f), std-dev %.4f ms (target < 0.5), worst %.4f ms off\n",
                    mean, 1000.0 / 90.0, deviation, worst);
    }
    return 0;
}

// Encodes 300 frames of a moving test pattern at 2880x1440 through the AVC
// encoder component and through libavcodec's libx264 with the same settings,
// one frame of each in turn so that both see the same machine load. Prints
// milliseconds per frame (median, p99) and the ratio component / direct.
// Filling the pattern is outside the timing; a frame's time runs from its
// submission to its encoded buffer in hand.
//   AvcEncoderComponent_bench [component id] [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchMeasures.h"
#include "FfmpegHandles.h"
#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"
#include "VemoRuntime.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using namespace vemo;
using bench::Clock;

// Builds the same synthetic NV12 picture for two encoders, pushes it through each one
// synchronously, and compares their per-frame times and output sizes. The setup in main must
// succeed for both sides before the loop starts; otherwise the program exits with 1. Two lambdas
// then share the frame number and timestamp, and each appends to its own sample vector and byte
// total. The percentiles, sizes and ratios are worked out from those totals once the loop is over.
constexpr int32_t kWidth = 2880;
constexpr int32_t kHeight = 1440;
constexpr int32_t kFrameRate = 75;
constexpr int64_t kBitRate = 50000000;  // the pipeline's default "VideoBitrate"
// Timestamps are counted in 100 ns ticks; the direct encoder's time base below is built from the
// same constant.
constexpr int64_t kTicksPerSecond = 10000000;

// Diagonal bars moving four pixels a frame, and a slowly drifting chroma.
void FillPattern(uint8_t* pLuma, int lumaPitch, uint8_t* pChroma, int chromaPitch, int frame) {
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* pRow = pLuma + static_cast<ptrdiff_t>(y) * lumaPitch;
        for (int x = 0; x < kWidth; ++x) {
            // The bars are 32 pixels wide along x + y. On row 0 of frame 0, x = 31 gives 31 / 32 =
            // 0 and luma 40, while x = 32 gives 1 and luma 200. The low three bits of x * y add a
            // fixed texture of 0 to 7, so luma peaks at 207 and cannot wrap.
            pRow[x] = static_cast<uint8_t>(((x + y + frame * 4) / 32) % 2 != 0 ? 200 : 40) + ((x * y) & 7);
        }
    }
    // NV12 chroma has half the rows but the same number of bytes per row, because the two chroma
    // samples alternate; hence the step of two. The first stays within 128 to 159, the second
    // within 97 to 128.
    for (int y = 0; y < kHeight / 2; ++y) {
        uint8_t* pRow = pChroma + static_cast<ptrdiff_t>(y) * chromaPitch;
        for (int x = 0; x < kWidth; x += 2) {
            pRow[x] = static_cast<uint8_t>(128 + ((x / 64 + frame) % 32));
            pRow[x + 1] = static_cast<uint8_t>(128 - ((y / 64 + frame) % 32));
        }
    }
}

// libx264 as the component sets it up.
AVCodecContextPtr OpenDirect() {
    const AVCodec* pCodec = avcodec_find_encoder_by_name("libx264");
    if (pCodec == nullptr) {
        return {};
    }
    AVCodecContextPtr pContext(avcodec_alloc_context3(pCodec));
    pContext->width = kWidth;
    pContext->height = kHeight;
    pContext->pix_fmt = AV_PIX_FMT_NV12;
    pContext->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
    pContext->framerate = AVRational{kFrameRate, 1};
    pContext->max_b_frames = 0;
    // 1048576 frames between key frames, so a run of ordinary length has no periodic key frame to
    // distort the p99.
    pContext->gop_size = 1 << 20;
    pContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
    // Zero leaves the thread count to the encoder.
    pContext->thread_count = 0;
    pContext->color_range = AVCOL_RANGE_MPEG;
    pContext->colorspace = AVCOL_SPC_BT709;
    pContext->color_primaries = AVCOL_PRI_BT709;
    pContext->color_trc = AVCOL_TRC_BT709;
    pContext->bit_rate = kBitRate;
    pContext->rc_max_rate = kBitRate;
    pContext->rc_min_rate = kBitRate;
    // The rate buffer holds one frame's share: 50000000 / 75 = 666666 bits, about 81 KiB. This
    // keeps frame sizes close to even.
    pContext->rc_buffer_size = static_cast<int>(kBitRate / kFrameRate);
    AVDictionaryHolder options;
    options.Set("preset", "ultrafast");
    options.Set("tune", "zerolatency");
    options.Set("forced-idr", "1");
    if (avcodec_open2(pContext.get(), pCodec, options.Address()) < 0) {
        return {};
    }
    return pContext;
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring id = L"H264EncoderFFMPEG";
    if (argc > 1) {
        // Widens byte by byte, which is enough for ASCII component ids.
        id.assign(argv[1], argv[1] + std::strlen(argv[1]));
    }
    // Text that is not a number parses as 0 and is raised to 10, so the percentiles and the
    // per-frame divisions below always have samples.
    const int frames = argc > 2 ? std::max(10, std::atoi(argv[2])) : 300;
    av_log_set_level(AV_LOG_ERROR);

    if (g_VemoFactoryHelper.Init() != VEMO_OK) {
        std::fprintf(stderr, "runtime library not found\n");
        return 1;
    }
    VemoInterfacePtr_T<VemoContext> pContext;
    g_VemoFactoryHelper.GetFactory()->CreateContext(&pContext);
    VemoInterfacePtr_T<VemoComponent> pEncoder;
    // A prefix test: rfind from position 0 can match only at the start. Ids beginning with "Vemo"
    // come from the runtime's own factory, others from the external component loader.
    const bool runtimeOwn = id.rfind(L"Vemo", 0) == 0;
    const VEMO_RESULT created =
        runtimeOwn ? g_VemoFactoryHelper.GetFactory()->CreateComponent(pContext, id.c_str(), &pEncoder)
                   : g_VemoFactoryHelper.CreateExternalComponent(pContext, id.c_str(), &pEncoder);
    VemoInterfacePtr_T<VemoSurface> pSurface;
    if (created != VEMO_OK || !pContext ||
        pContext->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_NV12, kWidth, kHeight, &pSurface) != VEMO_OK) {
        std::fprintf(stderr, "no encoder component or no surfaces (%d)\n", created);
        return 1;
    }
    vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_TARGET_BITRATE, kBitRate);
    vemo::SetProperty(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_FRAMERATE, VemoScopedVariant(VemoRate{kFrameRate, 1}));
    if (pEncoder->Init(VEMO_SURFACE_NV12, kWidth, kHeight) != VEMO_OK) {
        std::fprintf(stderr, "encoder component does not initialize\n");
        return 1;
    }
    const std::wstring backend = vemo::GetPropertyWString(pEncoder.GetPtr(), VEMO_VIDEO_ENCODER_BACKEND);

    AVCodecContextPtr pDirect = OpenDirect();
    AVFramePtr pFrame(av_frame_alloc());
    AVPacketPtr pPacket(av_packet_alloc());
    if (!pDirect || !pFrame || !pPacket) {
        std::fprintf(stderr, "libx264 does not open\n");
        return 1;
    }
    pFrame->format = AV_PIX_FMT_NV12;
    pFrame->width = kWidth;
    pFrame->height = kHeight;
    // Alignment 0 lets libavutil choose, so a row may be longer than the width; FillPattern
    // therefore takes pitches.
    if (av_frame_get_buffer(pFrame.get(), 0) < 0) {
        return 1;
    }

    VemoPlane* pLuma = pSurface->GetPlaneAt(0);
    VemoPlane* pChroma = pSurface->GetPlaneAt(1);
    std::vector<double> componentUs;
    std::vector<double> directUs;
    size_t componentBytes = 0;
    size_t directBytes = 0;
    auto encodeComponent = [&](int frame, int64_t pts) {
        FillPattern(static_cast<uint8_t*>(pLuma->GetNative()), pLuma->GetHPitch(),
                    static_cast<uint8_t*>(pChroma->GetNative()), pChroma->GetHPitch(), frame);
        pSurface->SetPts(pts);
        const Clock::time_point start = Clock::now();
        VEMO_RESULT result;
        VemoInterfacePtr_T<VemoData> pOutput;
        while ((result = pEncoder->SubmitInput(pSurface)) == VEMO_INPUT_FULL) {
            pEncoder->QueryOutput(&pOutput);
        }
        // Polls without sleeping, so no wake-up delay is added to the measured time.
        while (result == VEMO_OK && pEncoder->QueryOutput(&pOutput) != VEMO_OK) {
        }
        componentUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (auto pBuffer = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pOutput)) {
            componentBytes += pBuffer->GetSize();
        }
    };
    auto encodeDirect = [&](int frame, int64_t pts) {
        // libx264 may still read the previous frame's buffer: write a fresh one.
        if (av_frame_make_writable(pFrame.get()) < 0) {
            std::abort();
        }
        // The plane pointers are read only after the writable call, since that call may replace
        // the buffers.
        FillPattern(pFrame->data[0], pFrame->linesize[0], pFrame->data[1], pFrame->linesize[1], frame);
        pFrame->pts = pts;
        const Clock::time_point start = Clock::now();
        int sent;
        // EAGAIN means the encoder wants its output read before it accepts more input.
        while ((sent = avcodec_send_frame(pDirect.get(), pFrame.get())) == AVERROR(EAGAIN)) {
            avcodec_receive_packet(pDirect.get(), pPacket.get());
            av_packet_unref(pPacket.get());
        }
        while (sent == 0 && avcodec_receive_packet(pDirect.get(), pPacket.get()) != 0) {
        }
        directUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // The size must be read before the unref, which resets the packet.
        directBytes += static_cast<size_t>(pPacket->size);
        av_packet_unref(pPacket.get());
    };
    for (int frame = 0; frame < frames; ++frame) {
        // Multiplying before dividing keeps rounding from accumulating: frames 0, 1, 2 and 3 get
        // 1, 133334, 266667 and 400001.
        const int64_t pts = 1 + static_cast<int64_t>(frame) * kTicksPerSecond / kFrameRate;
        // Each goes first every other frame, so that neither always finds the
        // caches warm from the other.
        if (frame % 2 == 0) {
            encodeComponent(frame, pts);
            encodeDirect(frame, pts);
        } else {
            encodeDirect(frame, pts);
            encodeComponent(frame, pts);
        }
    }
    pEncoder->Terminate();

    // With 300 samples, the sorted entries 150 and 297 become the median and p99.
    const bench::Percentiles component = bench::ToPercentiles(componentUs);
    const bench::Percentiles direct = bench::ToPercentiles(directUs);
    std::printf("AVC encoder, %d frames of %dx%d at %d fps, %lld bit/s\n", frames, kWidth, kHeight, kFrameRate,
                static_cast<long long>(kBitRate));
    std::printf("  component %-24ls (%ls): median %.3f ms, p99 %.3f ms, %.1f KiB/frame\n", id.c_str(),
                backend.c_str(), component.p50Us / 1000, component.p99Us / 1000, componentBytes / 1024.0 / frames);
    std::printf("  direct    %-24s           : median %.3f ms, p99 %.3f ms, %.1f KiB/frame\n", "libx264",
                direct.p50Us / 1000, direct.p99Us / 1000, directBytes / 1024.0 / frames);
    // These are ratios of the two sides' percentiles, not percentiles of per-frame ratios.
    std::printf("  ratio component/direct: median %.3f, p99 %.3f (target <= 1.05)\n", component.p50Us / direct.p50Us,
                component.p99Us / direct.p99Us);
    return 0;
}

#include "FrameIdentifier.h"

#include <cstring>

#include "FfmpegHandles.h"

namespace FrameIdentifier {

void Draw(uint8_t* pPixels, size_t rowPitch, int32_t width, int32_t height, uint32_t id) {
    const int32_t barWidth = width / kBits;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = pPixels + static_cast<size_t>(y) * rowPitch;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t bit = kBits - 1 - x / barWidth;
            const uint8_t value = bit >= 0 && ((id >> bit) & 1) != 0 ? 235 : 16;
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = value;
            row[x * 4 + 3] = 255;
        }
    }
}

void Draw(vemo::VemoSurface* pSurface, uint32_t id) {
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    uint8_t* pFirst = static_cast<uint8_t*>(pPlane->GetNative()) +
                      static_cast<ptrdiff_t>(pPlane->GetOffsetY()) * pPlane->GetHPitch() +
                      static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * 4;
    Draw(pFirst, static_cast<size_t>(pPlane->GetHPitch()), pPlane->GetWidth(), pPlane->GetHeight(), id);
}

std::vector<int64_t> Decode(const char* decoderName, const std::vector<uint8_t>& header,
                            const std::vector<std::vector<uint8_t>>& frames, int32_t eyeWidth, bool& failed) {
    std::vector<int64_t> ids;
    const int32_t barWidth = eyeWidth / kBits;
    const AVCodec* pCodec = avcodec_find_decoder_by_name(decoderName);
    vemo::AVCodecContextPtr pContext(pCodec != nullptr ? avcodec_alloc_context3(pCodec) : nullptr);
    vemo::AVFramePtr pFrame(av_frame_alloc());
    vemo::AVPacketPtr pPacket(av_packet_alloc());
    failed = !pContext || !pFrame || !pPacket;
    if (failed) {
        return ids;
    }
    pContext->thread_count = 1;
    if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0) {
        failed = true;
        return ids;
    }
    const auto receive = [&] {
        while (avcodec_receive_frame(pContext.get(), pFrame.get()) == 0) {
            int64_t id = 0;
            for (int32_t bit = 0; bit < kBits; ++bit) {
                const int32_t x = bit * barWidth + barWidth / 2;
                const uint8_t luma =
                    pFrame->data[0][static_cast<ptrdiff_t>(pFrame->height / 2) * pFrame->linesize[0] + x];
                id = (id << 1) | (luma > 128 ? 1 : 0);
            }
            ids.push_back(id);
            av_frame_unref(pFrame.get());
        }
    };
    for (size_t index = 0; index < frames.size(); ++index) {
        std::vector<uint8_t> bytes = index == 0 ? header : std::vector<uint8_t>();
        bytes.insert(bytes.end(), frames[index].begin(), frames[index].end());
        if (av_new_packet(pPacket.get(), static_cast<int>(bytes.size())) < 0) {
            failed = true;
            return ids;
        }
        std::memcpy(pPacket->data, bytes.data(), bytes.size());
        failed = avcodec_send_packet(pContext.get(), pPacket.get()) < 0 || failed;
        av_packet_unref(pPacket.get());
        receive();
    }
    avcodec_send_packet(pContext.get(), nullptr);
    receive();
    return ids;
}

}  // namespace FrameIdentifier

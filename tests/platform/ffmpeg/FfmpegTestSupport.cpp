/*
 * Gives the FFmpeg component tests a runtime context, synthetic pictures and an independent check
 * of encoded video. RuntimeContext ties the factory and one context to a scope and creates
 * components from it. The fill functions write known content into host surfaces through Row, and
 * DecodeVideo later decodes an encoder's output directly with libavcodec and reports frame count,
 * size and key frames. Failures come back as null pointers, flags or fallback values, so each test
 * decides what to assert.
 */
#include "FfmpegTestSupport.h"

#include <cerrno>
#include <cstring>

#include "VemoPropertyStorage.h"

namespace vemo::fftest {

RuntimeContext::RuntimeContext() {
    if (g_VemoFactoryHelper.Init() != VEMO_OK || g_VemoFactoryHelper.GetFactory() == nullptr) {
        // A constructor has no result to return; m_pContext just stays null, which the destructor
        // allows for.
        return;
    }
    g_VemoFactoryHelper.GetFactory()->CreateContext(&m_pContext);
}

RuntimeContext::~RuntimeContext() {
    if (m_pContext) {
        m_pContext->Terminate();
    }
    // Reset by hand, because the member's own destructor would run after this body and so after
    // the factory helper has been terminated.
    m_pContext.Reset();
    g_VemoFactoryHelper.Terminate();
}

VemoInterfacePtr_T<VemoComponent> RuntimeContext::Create(const wchar_t* id, VEMO_RESULT* pResult) const {
    VemoInterfacePtr_T<VemoComponent> pComponent;
    const std::wstring name(id);
    // True when the id starts with "Vemo"; rfind with position 0 looks nowhere else.
    // L"AudioEncoderFFMPEG" therefore goes through CreateExternalComponent.
    const bool runtimeOwn = name.rfind(L"Vemo", 0) == 0;
    const VEMO_RESULT result =
        runtimeOwn ? Factory()->CreateComponent(m_pContext.GetPtr(), id, &pComponent)
                   : g_VemoFactoryHelper.CreateExternalComponent(m_pContext.GetPtr(), id, &pComponent);
    if (pResult != nullptr) {
        *pResult = result;
    }
    return pComponent;
}

VemoInterfacePtr_T<VemoSurface> MakeSurface(VemoContext* pContext, VEMO_SURFACE_FORMAT format, int32_t width,
                                            int32_t height) {
    VemoInterfacePtr_T<VemoSurface> pSurface;
    pContext->AllocSurface(VEMO_MEMORY_HOST, format, width, height, &pSurface);
    return pSurface;
}

namespace {

uint8_t* Row(VemoPlane* pPlane, int32_t y) {
    // The plane's offsets are in rows and pixels, so they are scaled by the pitch and the pixel
    // size. ptrdiff_t keeps the products from overflowing 32 bits.
    return static_cast<uint8_t*>(pPlane->GetNative()) +
           static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
           static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes();
}

}  // namespace

// Expects a format with a luma plane and an interleaved chroma plane. At x = y = 0, frame 0 gives
// 0 / 16 = 0 and the value 40, frame 4 gives 16 / 16 = 1 and 200.
void FillPattern(VemoSurface* pSurface, int32_t frame) {
    const bool tenBit = pSurface->GetFormat() == VEMO_SURFACE_P010;
    VemoPlane* pLuma = pSurface->GetPlaneAt(0);
    VemoPlane* pChroma = pSurface->GetPlaneAt(1);
    for (int32_t y = 0; y < pLuma->GetHeight(); ++y) {
        uint8_t* pRow = Row(pLuma, y);
        for (int32_t x = 0; x < pLuma->GetWidth(); ++x) {
            // Diagonal bars that move four pixels a frame.
            const uint8_t value = static_cast<uint8_t>(((x + y + frame * 4) / 16) % 2 != 0 ? 200 : 40);
            if (tenBit) {
                // P010 keeps its 10 bits at the top of a 16-bit sample: 200 << 8 is 51200, which
                // is the 10-bit value 800 shifted up by 6.
                const uint16_t sample = static_cast<uint16_t>(value << 8);
                std::memcpy(pRow + x * 2, &sample, 2);
            } else {
                pRow[x] = value;
            }
        }
    }
    for (int32_t y = 0; y < pChroma->GetHeight(); ++y) {
        uint8_t* pRow = Row(pChroma, y);
        const int32_t bytes = pChroma->GetWidth() * pChroma->GetPixelSizeInBytes();
        for (int32_t x = 0; x < bytes; ++x) {
            // Neutral chroma, so the picture is grey. With 10 bits the low byte comes first and is
            // 0, the high byte is 128, together 0x8000.
            pRow[x] = tenBit && x % 2 == 0 ? 0 : 128;
        }
    }
}

void FillColor(VemoSurface* pSurface, uint8_t r, uint8_t g, uint8_t b) {
    // Any format but BGRA is written in the order red, green, blue; both take 4 bytes a pixel.
    const bool bgra = pSurface->GetFormat() == VEMO_SURFACE_BGRA;
    VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    for (int32_t y = 0; y < pPlane->GetHeight(); ++y) {
        uint8_t* pRow = Row(pPlane, y);
        for (int32_t x = 0; x < pPlane->GetWidth(); ++x) {
            pRow[x * 4 + 0] = bgra ? b : r;
            pRow[x * 4 + 1] = g;
            pRow[x * 4 + 2] = bgra ? r : b;
            pRow[x * 4 + 3] = 255;
        }
    }
}

std::vector<uint8_t> BytesOf(VemoBuffer* pBuffer) {
    const auto* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    return std::vector<uint8_t>(p, p + pBuffer->GetSize());
}

DecodedVideo DecodeVideo(const char* decoderName, const std::vector<uint8_t>& header,
                         const std::vector<std::vector<uint8_t>>& frames) {
    DecodedVideo decoded;
    const AVCodec* pCodec = avcodec_find_decoder_by_name(decoderName);
    // An unknown decoder name gives a null context, which the check below turns into failed.
    AVCodecContextPtr pContext(pCodec != nullptr ? avcodec_alloc_context3(pCodec) : nullptr);
    AVFramePtr pFrame(av_frame_alloc());
    AVPacketPtr pPacket(av_packet_alloc());
    if (!pContext || !pFrame || !pPacket) {
        decoded.failed = true;
        return decoded;
    }
    pContext->thread_count = 1;
    if (avcodec_open2(pContext.get(), pCodec, nullptr) < 0) {
        decoded.failed = true;
        return decoded;
    }
    auto receive = [&] {
        // Stops at the first nonzero result, be it a need for more input, the end or an error.
        while (avcodec_receive_frame(pContext.get(), pFrame.get()) == 0) {
            decoded.width = pFrame->width;
            decoded.height = pFrame->height;
            decoded.keyFrames.push_back(pFrame->key_frame != 0 && pFrame->pict_type == AV_PICTURE_TYPE_I);
            ++decoded.frames;
            av_frame_unref(pFrame.get());
        }
    };
    // The header goes in front of the first frame, as a client puts it.
    for (size_t index = 0; index < frames.size(); ++index) {
        std::vector<uint8_t> bytes = index == 0 ? header : std::vector<uint8_t>();
        bytes.insert(bytes.end(), frames[index].begin(), frames[index].end());
        if (av_new_packet(pPacket.get(), static_cast<int>(bytes.size())) < 0) {
            decoded.failed = true;
            return decoded;
        }
        std::memcpy(pPacket->data, bytes.data(), bytes.size());
        // A rejected packet marks the result as failed, but decoding goes on so the counts cover
        // the rest.
        if (avcodec_send_packet(pContext.get(), pPacket.get()) < 0) {
            decoded.failed = true;
        }
        av_packet_unref(pPacket.get());
        // Taking all frames after each packet keeps the decoder's output from filling up, which
        // would make it refuse the next one.
        receive();
    }
    // A null packet starts flushing; frames held back for reordering come out in the last receive.
    avcodec_send_packet(pContext.get(), nullptr);
    receive();
    return decoded;
}

int64_t TagOf(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

}  // namespace vemo::fftest

// libx265 3.5 never frees what FrameFilter::init allocates for each frame
// thread, however the encoder is closed; nothing of ours is in those stacks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

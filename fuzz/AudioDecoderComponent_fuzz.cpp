// Feeds a client's microphone stream as it arrives (audio init, then audio
// data messages) to the FFmpeg audio decoder component and a converter
// behind it, as the microphone input pipeline runs them. Layout of an input:
// one byte codec (AAC, Opus, PCM) and format, one byte extra-data length,
// the extra data, then frames of a 16-bit length and their bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"
#include "VemoRuntime.h"

namespace {

using namespace vemo;

// Every input builds a new decoder and converter on one context shared by the whole process. The
// first two bytes choose the decoder's settings, which are set before its Init, and the converter
// is then configured from what the decoder reports. Each packet is submitted and its output pulled
// through the converter before the next one goes in, with a final drain at the end. Decoded audio
// is thrown away.
constexpr int64_t kCodecs[] = {VEMO_AUDIO_CODEC_AAC, VEMO_AUDIO_CODEC_OPUS, VEMO_AUDIO_CODEC_PCM};
constexpr size_t kMaxFrames = 64;

VemoContext* Context() {
    // Runs once per process. A failure is kept as null too, so later inputs return at once instead
    // of trying again.
    static VemoContext* s_pContext = [] {
        VemoContext* pContext = nullptr;
        if (g_VemoFactoryHelper.Init() == VEMO_OK) {
            g_VemoFactoryHelper.GetFactory()->CreateContext(&pContext);
        }
        return pContext;
    }();
    return s_pContext;
}

VemoInterfacePtr_T<VemoBuffer> MakeBuffer(const uint8_t* pBytes, size_t size) {
    VemoInterfacePtr_T<VemoBuffer> pBuffer;
    // The extra byte keeps the allocation from being empty when the input gives a length of 0;
    // SetSize then restores the real length.
    if (Context()->AllocBuffer(VEMO_MEMORY_HOST, size + 1, &pBuffer) != VEMO_OK) {
        return {};
    }
    std::memcpy(pBuffer->GetNative(), pBytes, size);
    pBuffer->SetSize(size);
    return pBuffer;
}

void DrainInto(VemoComponent* pDecoder, VemoComponent* pConverter) {
    // Bounds the number of queries per call, so a decoder that keeps reporting output or format
    // changes cannot hang the run. A format change uses up one turn and the query is repeated.
    for (int guard = 0; guard < 256; ++guard) {
        VemoInterfacePtr_T<VemoData> pData;
        const VEMO_RESULT result = pDecoder->QueryOutput(&pData);
        if (result == VEMO_FORMAT_CHANGED) {
            continue;
        }
        if (result != VEMO_OK) {
            return;
        }
        if (pConverter != nullptr && pConverter->SubmitInput(pData) == VEMO_OK) {
            VemoInterfacePtr_T<VemoData> pConverted;
            while (pConverter->QueryOutput(&pConverted) == VEMO_OK) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size) {
    if (size < 2 || Context() == nullptr) {
        return 0;
    }
    VemoInterfacePtr_T<VemoComponent> pDecoder;
    if (g_VemoFactoryHelper.CreateExternalComponent(Context(), L"AudioDecoderFFMPEG", &pDecoder) != VEMO_OK) {
        return 0;
    }
    // The low four bits choose the codec and the high four the format, while bit 0 also sets the
    // channel count below. A first byte of 0x21 gives Opus, format 2 and two channels.
    const int64_t codec = kCodecs[(pData[0] & 0x0f) % 3];
    const int64_t format = (pData[0] >> 4) % 10;
    size_t offset = 2;
    // The length is cut to what is left: with 10 input bytes and a length byte of 200, 8 bytes
    // become extra data and no frames follow.
    const size_t extraSize = std::min<size_t>(pData[1], size - offset);
    VemoInterfacePtr_T<VemoBuffer> pExtra = MakeBuffer(pData + offset, extraSize);
    offset += extraSize;
    vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_CODEC_ID, codec);
    vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_EXTRADATA, static_cast<VemoInterface*>(pExtra.GetPtr()));
    vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, codec == VEMO_AUDIO_CODEC_OPUS ? 48000 : 44100);
    vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_CHANNELS, 1 + (pData[0] & 1));
    vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_FORMAT, format);
    if (pDecoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0) != VEMO_OK) {
        return 0;
    }
    // The converter takes what the decoder says it gives, as the pipeline sets it up.
    VemoInterfacePtr_T<VemoComponent> pConverter;
    if (g_VemoFactoryHelper.CreateExternalComponent(Context(), L"AudioConverterFFMPEG", &pConverter) == VEMO_OK) {
        // Here "in" is the property read from the decoder's output side, and "out" the matching
        // input property written to the converter.
        for (const auto& [in, out] : {std::pair{VEMO_AUDIO_OUT_SAMPLE_RATE, VEMO_AUDIO_IN_SAMPLE_RATE},
                                      std::pair{VEMO_AUDIO_OUT_CHANNELS, VEMO_AUDIO_IN_CHANNELS},
                                      std::pair{VEMO_AUDIO_OUT_SAMPLE_FORMAT, VEMO_AUDIO_IN_SAMPLE_FORMAT},
                                      std::pair{VEMO_AUDIO_OUT_CHANNEL_LAYOUT, VEMO_AUDIO_IN_CHANNEL_LAYOUT}}) {
            int64_t value = 0;
            vemo::GetProperty(pDecoder.GetPtr(), in, &value);
            vemo::SetProperty(pConverter.GetPtr(), out, value);
        }
        vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_OUT_SAMPLE_RATE, int64_t{48000});
        vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_OUT_SAMPLE_FORMAT, int64_t{VEMO_AUDIO_FORMAT_S16});
        vemo::SetProperty(pConverter.GetPtr(), VEMO_AUDIO_OUT_CHANNELS, int64_t{2});
        if (pConverter->Init(VEMO_SURFACE_UNKNOWN, 0, 0) != VEMO_OK) {
            // A null converter makes DrainInto discard the decoder's output, so decoding is still
            // exercised.
            pConverter.Reset();
        }
    }
    for (size_t frame = 0; frame < kMaxFrames && offset + 2 <= size; ++frame) {
        // Little-endian: bytes 0x05 0x01 mean 261. The loop condition guarantees two bytes here,
        // so the subtraction cannot wrap, and a length past the end is shortened.
        const size_t length = std::min<size_t>(size_t{pData[offset]} | size_t{pData[offset + 1]} << 8,
                                               size - offset - 2);
        offset += 2;
        VemoInterfacePtr_T<VemoBuffer> pPacket = MakeBuffer(pData + offset, length);
        offset += length;
        if (pPacket) {
            pPacket->SetPts(static_cast<int64_t>(frame) * 200000);
            pDecoder->SubmitInput(pPacket);
            DrainInto(pDecoder, pConverter);
        }
    }
    // Asks for what the decoder still holds, so output delayed past the last packet is pulled too.
    pDecoder->Drain();
    DrainInto(pDecoder, pConverter);
    return 0;
}

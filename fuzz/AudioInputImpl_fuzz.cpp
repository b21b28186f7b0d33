// Feeds a client's microphone messages to the input pipeline as the user
// hands them on: each message is a 2-byte little-endian length and that many
// bytes (opcode 0 an audio init with its codec header, 1 an audio packet).
// The real FFmpeg decoder and converter run behind it; what was queued is
// decoded before the pipeline goes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

#include "AudioInputImpl.h"
#include "MediaMessages.h"
#include "VemoFactoryHelper.h"

namespace {

constexpr int kMaxMessages = 64;

vemo::VemoContext* Context() {
    static vemo::VemoContext* s_pContext = [] {
        vemo::VemoContext* pContext = nullptr;
        if (g_VemoFactoryHelper.Init() == VEMO_OK && g_VemoFactoryHelper.GetFactory() != nullptr) {
            if (vemo::VemoTrace* pTrace = g_VemoFactoryHelper.GetTrace()) {
                // Hostile inputs are traced on every run; nobody reads it.
                for (const wchar_t* writer : {L"Console", L"DebugOutput", L"File"}) {
                    pTrace->EnableWriter(writer, false);
                }
            }
            g_VemoFactoryHelper.GetFactory()->CreateContext(&pContext);
        }
        return pContext;
    }();
    return s_pContext;
}

vemo::VemoInterfacePtr_T<vemo::VemoBuffer> Copy(vemo::VemoContext* pContext, const tarn::BinaryPart& part) {
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pBuffer;
    if (pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, part.size == 0 ? 1 : part.size, &pBuffer) != VEMO_OK) {
        return pBuffer;
    }
    if (part.size == 0) {
        pBuffer->SetSize(0);
    } else {
        std::memcpy(pBuffer->GetNative(), part.data, part.size);
    }
    return pBuffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vemo::VemoContext* pContext = Context();
    if (pContext == nullptr) {
        return 0;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInputImpl> pInput(new nerin::NerinAudioInputImpl());
    pInput->SetContext(pContext);
    size_t at = 0;
    for (int messages = 0; messages < kMaxMessages && at + 2 <= size; ++messages) {
        const size_t length = std::min<size_t>(data[at] | (size_t{data[at + 1]} << 8), size - at - 2);
        const uint8_t* pMessage = data + at + 2;
        at += 2 + length;
        if (length == 0) {
            continue;
        }
        if (pMessage[0] == 0) {
            tarn::AudioInit init;
            if (init.Parse(pMessage, length)) {
                const tarn::BinaryPart header = init.GetBinaryPart();
                auto pHeader = header.present ? Copy(pContext, header) : nullptr;
                pInput->OnAudioExtraData(init.CodecID, init.Format, init.SampleRate, init.Channels,
                                         init.ChannelLayout, pHeader.GetPtr());
            }
        } else if (pMessage[0] == 1) {
            tarn::AudioData packet;
            if (packet.Parse(pMessage, length)) {
                auto pBuffer = Copy(pContext, packet.GetPacket());
                if (pBuffer) {
                    pBuffer->SetPts(packet.PTS);
                    pInput->OnAudioData(pBuffer.GetPtr());
                }
            }
        }
        vemo::VemoAudioBuffer* pOutput = nullptr;
        if (pInput->QueryOutput(&pOutput) == VEMO_OK) {
            pOutput->Release();
        }
    }
    // Everything queued goes through the decoder before the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (pInput->GetQueuedInputCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pInput->Terminate();
    return 0;
}

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "AudioCodecsHolder.h"
#include "AudioComponentFactory.h"
#include "NerinAudioInput.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoQueue.h"
#include "VemoQueueThread.h"
#include "VemoRuntime.h"

namespace nerin {

// The client's microphone: the client's audio init builds the FFmpeg decoder
// and converter, its packets go through an input queue to the submit thread,
// which decodes and converts them into the output queue that the host side
// drains with QueryOutput. Nothing on the network thread waits for a
// pipeline that is not running.
class NerinAudioInputImpl : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<NerinAudioInput>> {
public:
    static constexpr int32_t kOutputQueueSize = 100;
    static constexpr int32_t kInputQueueSize = 100;
    static constexpr uint32_t kInputWaitMs = 50;
    // What a client may ask for. An AAC AudioSpecificConfig is a few bytes
    // and an Opus head at most 19 + 255 + 2; anything larger is no header.
    static constexpr size_t kMaxExtraDataBytes = 4096;
    static constexpr int32_t kMaxStreamChannels = 16;
    static constexpr int32_t kMaxStreamSampleRate = 384000;
    // A full decoder or converter is offered the same buffer again this often.
    static constexpr int kResubmitTries = 8;

    // Makes a framework component by name ("AudioDecoderFFMPEG", ...).
    using ComponentFactory = tarn::AudioComponentFactory;

    // The factory defaults to the FFmpeg component library.
    NerinAudioInputImpl();
    ~NerinAudioInputImpl() override;

    // A seam for tests; set before Init.
    void SetComponentFactory(ComponentFactory factory);

    // NerinAudioCallback
    VEMO_RESULT OnAudioExtraData(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                                 int32_t channelLayout, vemo::VemoBuffer* pExtraData) override;
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) override;

    // NerinAudioInput
    VEMO_RESULT QueryOutput(vemo::VemoAudioBuffer** ppBuffer) override;
    VEMO_RESULT Flush() override;
    VEMO_RESULT GetCodecConfig(NerinAudioCodecEntry* pEntry, uint32_t index) override;
    void OnPropertyChanged(const wchar_t* name) override;
    VEMO_RESULT SetContext(vemo::VemoContext* pContext) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT SetCodecs(const tarn::CodecsDescription* pCodecs) override;

    // The codec may be the wire audio codec number or the framework's codec
    // id. 12 while a decoder is present; a failed Init leaves nothing behind.
    VEMO_RESULT Init(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                     int32_t channelLayout, vemo::VemoBuffer* pExtraData);
    // The decoder's codecs into the holder, flagged as supported.
    VEMO_RESULT GenerateAllCodecConfigs(vemo::VemoComponent* pDecoder);

    // Counters for the host side and tests.
    bool IsRunning() const { return m_bRunning.load(); }
    uint64_t GetDroppedInputCount() const { return m_DroppedInputs.load(); }
    uint64_t GetDroppedOutputCount() const { return m_DroppedOutputs.load(); }
    // Packets waiting for the submit thread.
    uint64_t GetQueuedInputCount() { return m_InputQueue.GetSize(); }

private:
    using InputItem = vemo::VemoInterfacePtr_T<vemo::VemoBuffer>;
    using OutputItem = vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>;

    // Decodes each packet of the input queue; puts its own outputs.
    class SubmitThread final : public vemo::VemoQueueThread<InputItem, int> {
    public:
        SubmitThread(NerinAudioInputImpl& owner, vemo::VemoQueue<InputItem>* pInput)
            : VemoQueueThread(pInput), m_Owner(owner) {}

    protected:
        bool Process(uint32_t& id, InputItem& inItem, int& outItem) override;

    private:
        NerinAudioInputImpl& m_Owner;
    };

    // The format the converter was set up to take.
    struct StreamFormat {
        int64_t sampleRate = 0;
        int64_t channels = 0;
        int64_t sampleFormat = -1;
        int64_t layout = 0;
    };

    VEMO_RESULT CreateComponent(const wchar_t* name, vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component);
    VEMO_RESULT InitLocked(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                           int32_t channelLayout, vemo::VemoBuffer* pExtraData);
    VEMO_RESULT InitConverterLocked(const StreamFormat& in);
    void ReleaseComponentsLocked();
    vemo::VemoPropertyStorage* Self() { return this; }

    // The submit thread's steps, under the codec lock.
    void DecodeOne(vemo::VemoBuffer* pPacket);
    void DrainDecoderLocked();
    void ConvertOneLocked(vemo::VemoAudioBuffer* pDecoded);
    void DrainConverterLocked();
    void PutOutput(OutputItem item);

    // The state lock serialises Init, Terminate, Flush and the context; the
    // codec lock is the submit thread's, around every decoder and converter
    // call. Order: state, then codec. The thread takes only the codec lock,
    // so it is joined with the state lock held.
    std::mutex m_StateLock;
    std::mutex m_CodecLock;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pAudioDecoder;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pAudioConverter;
    StreamFormat m_ConverterIn;  // under the codec lock
    StreamFormat m_RefusedIn;    // a decoded format the converter did not take
    StreamFormat m_Output;       // what the converter gives, fixed at Init
    NerinAudioCodecsHolder m_CodecsHolder;
    vemo::VemoQueue<InputItem> m_InputQueue{kInputQueueSize};
    vemo::VemoQueue<OutputItem> m_OutputQueue{kOutputQueueSize};
    std::unique_ptr<SubmitThread> m_pSubmitThread;
    // Read by the network thread before it queues a packet.
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint64_t> m_DroppedInputs{0};
    std::atomic<uint64_t> m_DroppedOutputs{0};
    std::atomic<uint64_t> m_DamagedPackets{0};
    ComponentFactory m_ComponentFactory;
};

}  // namespace nerin

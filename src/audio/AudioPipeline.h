#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "AudioCodecSource.h"
#include "AudioComponentFactory.h"
#include "AudioEndpointApi.h"
#include "NerinAudioCallback.h"
#include "NerinAudioOutput.h"
#include "NerinCustomAudioOutput.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoQueue.h"
#include "VemoRuntime.h"
#include "VemoThread.h"

namespace tarn {

// The pipeline's own identity, beyond Acquire, Release and QueryInterface.
class AudioPipelineBase : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0x5b0c8f5e, 0x2d1a, 0x4f7e, 0x9a, 0x61, 0x3c, 0x47, 0xe2, 0x10, 0x8b, 0x95)

protected:
    ~AudioPipelineBase() = default;
};

// Desktop audio for the streaming server: the audio capture (or audio given
// to SubmitInput), the FFmpeg converter and encoder, a queue of raw buffers
// and two threads. The capture thread moves captured buffers into the queue;
// the processing thread converts, encodes and hands every encoded buffer to
// the callbacks. Output stays off after every Init until EnableOutput.
class AudioPipeline : public AudioPipelineBase,
                      public vemo::VemoInterfaceBase,
                      public vemo::VemoPropertyStorageExImpl<nerin::NerinAudioOutput>,
                      public nerin::NerinCustomAudioOutput,
                      public vemo::VemoCallbackBase<nerin::NerinAudioCallback>,
                      public AudioCodecSource {
public:
    static constexpr int32_t kQueueSize = 100;
    static constexpr uint32_t kProcessingWaitMs = 5;
    static constexpr uint32_t kSubmitWaitMs = 100;
    // How long a conversion waits for the converter's output, and how often
    // a full converter or encoder is offered the same buffer again.
    static constexpr int kConverterPolls = 50;     // 1 ms each
    static constexpr int kResubmitTries = 50;

    enum CaptureMode : int32_t { kCaptureNone = 0, kCaptureComponent = 1, kCaptureSubmitted = 2 };

    // Makes a framework component by name ("AudioConverterFFMPEG", ...).
    using ComponentFactory = AudioComponentFactory;
    // Makes the audio capture component on the context.
    using CaptureFactory = std::function<VEMO_RESULT(vemo::VemoContext*, vemo::VemoComponent**)>;

    // The pipeline with its one reference for the caller; the factories
    // default to the FFmpeg component library and to the audio capture over
    // the local sound server.
    static VEMO_RESULT Create(AudioPipeline** ppPipeline);

    // One count behind every face.
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // Seams for tests and for the host program; set before Init.
    void SetComponentFactory(ComponentFactory factory);
    void SetCaptureFactory(CaptureFactory factory);
    // The capture reads its endpoints from this backend.
    void SetAudioEndpointBackend(std::shared_ptr<vemo::AudioEndpointBackend> pBackend);

    // nerin::NerinAudioOutput
    VEMO_RESULT AddCallback(nerin::NerinAudioCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinAudioCallback* pCallback) override;
    VEMO_RESULT SetCaptureMode(int32_t mode) override;
    VEMO_RESULT SubmitInput(vemo::VemoData* pData) override;
    VEMO_RESULT Flush() override;
    VEMO_RESULT ReInit() override;
    VEMO_RESULT GetSupportedCodec(AudioCodecRecord* pRecord, uint32_t index) override;
    void OnPropertyChanged(const wchar_t* name) override;

    // nerin::NerinCustomAudioOutput
    VEMO_RESULT SetContext(vemo::VemoContext* pContext) override;
    VEMO_RESULT Init(const nerin::NerinAudioRequest* pRequest) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT EnableOutput() override;
    VEMO_RESULT DisableOutput() override;

    bool IsInitialized();
    bool ThreadsRunning();

protected:
    AudioPipeline();
    ~AudioPipeline() override;

private:
    class CaptureThread;
    class ProcessingThread;

    // What Init hands the callbacks once the lock is let go.
    struct CodecHeader {
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pExtraData;
        int32_t codecId = 0;
        int32_t format = 0;
        int32_t sampleRate = 0;
        int32_t channels = 0;
        int32_t layout = 0;
    };

    VEMO_RESULT InitLocked(const nerin::NerinAudioRequest& request, CodecHeader* pHeader);
    void StartLocked();
    VEMO_RESULT CreateComponent(const wchar_t* name, vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component);
    // The processing thread's steps; false drops the buffer.
    bool Convert(vemo::VemoAudioBuffer* pBuffer, vemo::VemoThread& thread,
                 vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>& converted);
    VEMO_RESULT EncodeAndDeliver(vemo::VemoAudioBuffer* pBuffer);
    void ProcessOne(vemo::VemoData* pData, vemo::VemoThread& thread);
    // The capture thread's step.
    void CaptureOne(CaptureThread& thread);
    void OnCaptureFormatChanged(vemo::VemoComponent* pCapture);

    vemo::VemoCriticalSection m_Lock;  // the pipeline lock, recursive
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pCapture;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pConverter;
    vemo::VemoInterfacePtr_T<vemo::VemoComponent> m_pEncoder;
    // The converter is used by the processing thread and re-initialized by
    // the capture thread on a format change: never both at once.
    std::mutex m_ConverterLock;
    vemo::VemoQueue<vemo::VemoInterfacePtr_T<vemo::VemoData>> m_Queue{kQueueSize};
    std::unique_ptr<CaptureThread> m_pCaptureThread;
    std::unique_ptr<ProcessingThread> m_pProcessingThread;
    bool m_bInitialized = false;
    int32_t m_CaptureMode = kCaptureComponent;
    std::atomic<bool> m_bOutputEnabled{false};
    std::atomic<bool> m_bMute{false};
    int64_t m_FrameIndex = 0;
    bool m_bDiscontinuity = false;
    int64_t m_StreamClock = 0;
    int64_t m_PreviousDuration = 0;
    int64_t m_LastSubmitTime = 0;

    ComponentFactory m_ComponentFactory;
    CaptureFactory m_CaptureFactory;
    std::shared_ptr<vemo::AudioEndpointBackend> m_pEndpointBackend;
};

}  // namespace tarn

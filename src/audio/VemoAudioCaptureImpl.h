#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "AudioCaptureClock.h"
#include "AudioEndpointApi.h"
#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoQueue.h"
#include "VemoRuntime.h"
#include "VemoThread.h"
#include "VemoWASAPISourceImpl.h"

namespace vemo {

// The host's audio as framework audio buffers: reads packets from the
// loopback of the default render endpoint or from a chosen capture endpoint
// on a polling thread of its own, fills quiet spells with silence, stamps
// each buffer on the capture's time line and keeps the last 10 for the
// consumer, which polls QueryOutput. After the endpoint is lost, QueryOutput
// re-opens on whatever is current and answers 14 once so that the consumer
// re-reads the format.
class VemoAudioCaptureImpl : public VemoInterfaceBase, public VemoPropertyStorageExImpl<VemoComponent> {
public:
    static constexpr int32_t kQueueSize = 10;
    static constexpr int64_t kBufferDurationTicks = 500'000;  // 50 ms
    // A failed re-open after a loss is tried again after this long, not on
    // every poll of the consumer.
    static constexpr int64_t kReInitRetryTicks = 5'000'000;  // 500 ms
    static constexpr int64_t kMaxDeviceCount = 8;

    // The 32-bit float PCM codec id the capture publishes.
    static constexpr int64_t kCapturedCodec = VEMO_AUDIO_CODEC_PCM_F32;

    // Makes the component with its one reference for the caller.
    static VEMO_RESULT Create(VemoContext* pContext, std::shared_ptr<AudioEndpointBackend> pBackend,
                              VemoComponent** ppComponent);

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override;

    VEMO_RESULT Init(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VEMO_RESULT ReInit(int32_t width, int32_t height) override;
    VEMO_RESULT Terminate() override;
    VEMO_RESULT Drain() override;
    VEMO_RESULT Flush() override;
    VEMO_RESULT SubmitInput(VemoData* pData) override;
    VEMO_RESULT QueryOutput(VemoData** ppData) override;
    VemoContext* GetContext() override { return m_pContext; }

    // The sample format of an endpoint format (the enumeration of the audio
    // components); -1 when it has none.
    static VEMO_AUDIO_FORMAT SampleFormatOf(const AudioMixFormat& format);
    // The speaker mask taken when a format names none.
    static int64_t DefaultChannelLayout(int64_t channels);
    // a, b, c, d -> a+b+c+d, a+b-c-d, a-b+c-d, a-b-c+d per frame.
    static void TransformFourChannels(const float* pIn, float* pOut, size_t frames);

protected:
    VemoAudioCaptureImpl(VemoContext* pContext, std::shared_ptr<AudioEndpointBackend> pBackend);
    ~VemoAudioCaptureImpl() override;

private:
    class AudioCapturePollingThread : public VemoThread {
    public:
        explicit AudioCapturePollingThread(VemoAudioCaptureImpl& owner) : m_Owner(owner) {}
        void Run() override;

    private:
        VemoAudioCaptureImpl& m_Owner;
    };

    // Under m_Lock.
    VEMO_RESULT InitLocked();
    void TerminateLocked();
    int64_t Now();
    // The polling thread's work; results as the source's.
    VEMO_RESULT PollStep();
    // False when the buffer was dropped (stop or flush).
    bool QueueBuffer(VemoAudioBuffer* pBuffer);

    VemoInterfacePtr_T<VemoContext> m_pContext;
    std::shared_ptr<AudioEndpointBackend> m_pBackend;
    // Recursive: ReInit runs Terminate and Init.
    VemoCriticalSection m_Lock;
    // Touched by Init and Terminate, and by the polling thread only while it
    // runs (Init starts it last, Terminate stops it first).
    std::unique_ptr<VemoWASAPISourceImpl> m_pSource;
    VemoInterfacePtr_T<VemoCurrentTime> m_pCurrentTime;
    AudioCaptureClock m_Clock;
    uint32_t m_SampleRate = 0;
    uint16_t m_Channels = 0;
    uint16_t m_BlockAlign = 0;
    int64_t m_ChannelLayout = 0;
    VEMO_AUDIO_FORMAT m_SampleFormat = VEMO_AUDIO_FORMAT_UNKNOWN;

    VemoQueue<VemoInterfacePtr_T<VemoAudioBuffer>> m_Queue{kQueueSize};
    // Flush and the polling thread's hand-over to the queue: a buffer being
    // queued while a flush runs is dropped, never queued behind it.
    std::mutex m_QueueLock;
    std::atomic<bool> m_bFlushRequested{false};
    std::atomic<bool> m_bDrain{false};
    std::atomic<bool> m_bDeviceLost{false};
    bool m_bInitialized = false;
    int64_t m_LastReInitAttempt = 0;
    bool m_bReInitAttempted = false;
    AudioCapturePollingThread m_PollingThread{*this};
};

}  // namespace vemo

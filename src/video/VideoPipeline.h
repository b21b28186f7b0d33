#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FramePacer.h"
#include "KeyFrameThrottle.h"
#include "LayerCompositor.h"
#include "NerinBaseImpl.h"
#include "NerinCustomVideoOutput.h"
#include "NerinVideoCompositor.h"
#include "TrackableDeviceBase.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoEvent.h"
#include "VemoQueue.h"
#include "VemoQueueThread.h"
#include "VemoRuntime.h"
#include "VemoThread.h"
#include "VideoCodecSource.h"
#include "VideoComponentFactory.h"
#include "VideoEncoderEngine.h"
#include "VideoPipelineBase.h"
#include "VideoSizes.h"

// The one video output of the streaming server: carries the headset's pose
// manager ("/hmd"), composes the host's layers, converts and encodes the
// frame with one encoder (or one per eye), paces the host's present thread
// and hands every codec header and encoded buffer to its video callbacks on
// its send thread.
//
// Locks, in the order they are taken: the set-up lock (serialises
// Initialize, Terminate and re-initialization, which stop and join the
// output poller and the send thread with no other lock held), the pipeline
// lock (state and the frame road of the host's present thread), the
// property lock (the declared values; property changes take only the
// pending lock after it), the pending lock (rates and requests posted by
// property changes for the present thread). The poller and the send thread
// take none of the first three, so joining them never waits on a lock, and
// callbacks run on the send thread with no pipeline lock held.
class VideoPipeline : public TrackableDeviceBase,
                      public vemo::VemoInterfaceBase,
                      public nerin::VideoPipelineBase,
                      public nerin::NerinBaseImpl<nerin::NerinVideoCompositor>,
                      public nerin::NerinCustomVideoOutput,
                      public tarn::VideoCodecSource,
                      public vemo::VemoCallbackBase<nerin::NerinVideoCallback> {
public:
    VEMO_DECLARE_IID(0x686dd672, 0xc869, 0x4f2d, 0x88, 0x73, 0xe1, 0x88, 0xeb, 0x33, 0xca, 0xb7)

    // Capacity of the send queue in encoded buffers.
    static constexpr int32_t kSendQueueSize = 20;
    // A full send queue is waited for this long before a buffer is dropped.
    static constexpr uint32_t kSendQueueWaitMs = 50;
    // The host submits a base layer and a few overlays; more are refused.
    static constexpr size_t kMaxLayers = 8;
    static constexpr vemo::VEMO_SURFACE_FORMAT kInputFormatStereo = vemo::VEMO_SURFACE_RGBA;
    static constexpr vemo::VEMO_SURFACE_FORMAT kInputFormatMono = vemo::VEMO_SURFACE_BGRA;

    // The seams of tests; the running system leaves them empty.
    struct Options {
        vemo::VemoClockFunction clock = nullptr;
        FrameWaiter* pFrameWaiter = nullptr;
        VideoComponentFactory* pComponentFactory = nullptr;
        // The DXGI format of a Direct3D 11 surface's texture (0 unknown).
        std::function<uint32_t(vemo::VemoSurface*)> textureFormat;
        // One wait of 1 ms between submissions an encoder refused as full.
        std::function<void()> inputFullWait;
    };

    explicit VideoPipeline(const Options& options);
    VideoPipeline();
    ~VideoPipeline() override;

    // One reference for the caller.
    static VEMO_RESULT Create(nerin::NerinVideoCompositor** ppPipeline, const Options& options);
    static VEMO_RESULT Create(nerin::NerinVideoCompositor** ppPipeline);

    // Framework interface (every face).
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // Property storage: values are read and written under the property lock.
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;
    VEMO_RESULT ValidateProperty(const wchar_t* name, const vemo::VemoVariant& value,
                                 vemo::VemoVariant* pOutValidated) override;
    void OnPropertyChanged(const wchar_t* name) override;

    // Pose manager face; the pipeline's own Terminate stands in its slot.
    VEMO_RESULT AddCallback(nerin::NerinTrackedDeviceCallback* pCallback) override {
        return TrackableDeviceBase::AddCallback(pCallback);
    }
    VEMO_RESULT RemoveCallback(nerin::NerinTrackedDeviceCallback* pCallback) override {
        return TrackableDeviceBase::RemoveCallback(pCallback);
    }
    VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) override;

    // Device and video output.
    int32_t GetType() override { return 1; }
    VEMO_RESULT SetName(const wchar_t* name) override;
    VEMO_RESULT GetStatus() override;
    VEMO_RESULT GetSupportedCodecs(int32_t* peCodecs, uint32_t* pSizeInEnums) override;
    VEMO_RESULT RequestKeyFrame() override;
    VEMO_RESULT AddCallback(nerin::NerinVideoCallback* pCallback) override {
        return vemo::VemoCallbackBase<nerin::NerinVideoCallback>::AddCallback(pCallback);
    }
    VEMO_RESULT RemoveCallback(nerin::NerinVideoCallback* pCallback) override {
        return vemo::VemoCallbackBase<nerin::NerinVideoCallback>::RemoveCallback(pCallback);
    }
    VEMO_RESULT SetDefaultComputeType(uint32_t computeType) override;
    VEMO_RESULT SetComputeType(uint32_t computeType) override;
    VEMO_RESULT Start() override { return VEMO_OK; }
    VEMO_RESULT SkipFrame(const nerin::NerinFrame* pFrame) override;
    VEMO_RESULT SubmitInput() override;
    VEMO_RESULT SubmitToEncoder() override;
    VEMO_RESULT WaitForNextFrame() override;
    VEMO_RESULT GetFrameTiming(int64_t* pPhase, int64_t* pFrameIndex) override;
    VEMO_RESULT SubmitCursor(vemo::VemoSurface* pCursor) override;
    VEMO_RESULT GetCodecAt(uint32_t index, tarn::VideoCodecRecord* pCodec) override;
    VEMO_RESULT ReleaseResources() override;
    VEMO_RESULT SubmitLayer(const nerin::NerinLayer* pLayer) override;
    VEMO_RESULT Compose() override;

    // Custom video output.
    VEMO_RESULT SetContext(vemo::VemoInterface* pContext) override;
    VEMO_RESULT Initialize(const nerin::NerinVideoClientParams* pClientParams) override;
    VEMO_RESULT Terminate() override;

    // Pipeline base.
    VEMO_RESULT EnableStreaming() override;
    bool IsStreamingEnabled() override;
    VEMO_RESULT ForceKeyFrame() override;

    // The codec list of the server: GetCodecAt's rules.
    VEMO_RESULT GetSupportedCodecs(tarn::VideoCodecRecord* pRecord, uint32_t index) override {
        return GetCodecAt(index, pRecord);
    }

    // What the last set-up chose (for the server's start message and tests).
    VideoSizes GetSizes();
    int32_t GetCodec();
    bool IsInitialized() const { return m_bInitialized.load(); }
    vemo::VEMO_MEMORY_TYPE GetMemoryType();
    // Encoded frames counted so far: submitted to the encoders, taken from them.
    int64_t GetFramesSubmitted() const { return m_FramesSubmitted.load(); }
    int64_t GetFramesReceived() const { return m_FramesReceived.load(); }
    int64_t GetFramesDropped() const { return m_FramesDropped.load(); }

private:
    // One entry of the send queue, in the order the callbacks get them.
    struct SendItem {
        enum Kind : int32_t { None = 0, Frame, ExtraData, FrameRate };
        Kind kind = None;
        uint32_t frameType = 0;
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> buffer;
        int32_t codec = 0;
        nerin::NerinVideoStreamInfo info;
        float frameRate = 0.0f;
    };

    class OutputPoller : public vemo::VemoThread {
    public:
        explicit OutputPoller(VideoPipeline& owner) : m_Owner(owner) {}
        void Run() override;

    private:
        VideoPipeline& m_Owner;
    };

    class SendThread : public vemo::VemoQueueThread<SendItem, int> {
    public:
        SendThread(VideoPipeline& owner, vemo::VemoQueue<SendItem>* pQueue)
            : vemo::VemoQueueThread<SendItem, int>(pQueue), m_Owner(owner) {}

    protected:
        bool Process(uint32_t& id, SendItem& item, int& out) override;

    private:
        VideoPipeline& m_Owner;
    };

    // What a set-up made; taken out whole under the pipeline lock and shut
    // down after it is let go.
    struct Components {
        std::shared_ptr<VideoEncoderEngine> left;
        std::shared_ptr<VideoEncoderEngine> right;
        vemo::VemoInterfacePtr_T<vemo::VemoComponent> converter;
        std::unique_ptr<LayerCompositor> compositor;
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> composed[2];
        // Without scaling the compute device converts into these, in turn
        // (an encoder holds its input until it is done with it).
        std::vector<vemo::VemoInterfacePtr_T<vemo::VemoSurface>> converted;
    };

    // Per-eye bookkeeping of the poller.
    struct EyeCounters {
        std::atomic<int64_t> submitted{0};
        std::atomic<int64_t> received{0};
        int64_t pieces = 0;
        int64_t intervalSum = 0;
        int64_t lastPieceTime = 0;
    };

    void DeclareProperties();
    // Typed reads of declared values under the property lock; the fallback
    // stays when a value cannot be read.
    bool ReadValue(const wchar_t* name, vemo::VemoScopedVariant& value);
    float ReadFloat(const wchar_t* name, float fallback);
    int64_t ReadInt64(const wchar_t* name, int64_t fallback);
    bool ReadBool(const wchar_t* name, bool fallback);
    vemo::VemoSize ReadSize(const wchar_t* name, vemo::VemoSize fallback);
    void WritePrivate(const wchar_t* name, const vemo::VemoVariant& value);

    VEMO_RESULT ComputeSizesLocked();
    int64_t PerEncoderBitrate();
    // Set-up and shut-down of the components, under the pipeline lock.
    VEMO_RESULT InitComponentsLocked();
    VEMO_RESULT InitializeEncoderLocked(bool left);
    VEMO_RESULT InitializeConverterLocked();
    VEMO_RESULT InitializeCompositorKernelLocked();
    // One eye of the held surface (its current crop) into a free converted surface.
    VEMO_RESULT ConvertWithKernelLocked(vemo::VemoSurface* pInput, vemo::VemoInterfacePtr_T<vemo::VemoSurface>& out);
    Components TakeComponentsLocked();
    // Stops the threads and ends the taken components; no lock held.
    void ShutdownComponents(Components& components);
    void StartThreads();
    void TraceConfiguration();
    void PostExtraData();
    void Post(SendItem item);
    // SubmitInput's re-initialization, entered with no lock held: the old
    // components are shut down between the set-up lock and the pipeline lock.
    VEMO_RESULT Reinitialize();
    void ApplyPendingRates();
    bool IsRunningLocked();
    void ReleaseFrameLocked();

    bool PollForEncoder(VideoEncoderEngine* pEngine, int32_t eyeMode, bool& frameComplete);
    void DeliverItem(SendItem& item);

    // Seams.
    vemo::VemoClockFunction m_Clock;
    PreciseFrameWaiter m_DefaultWaiter;
    FramePacer m_Pacer;
    VideoComponentFactory& m_ComponentFactory;
    std::function<uint32_t(vemo::VemoSurface*)> m_TextureFormat;
    std::function<void()> m_InputFullWait;

    vemo::VemoCriticalSection m_SetupLock;
    vemo::VemoCriticalSection m_Lock;
    vemo::VemoCriticalSection m_PropertyLock;
    std::mutex m_PendingLock;

    KeyFrameThrottle m_KeyFrames;

    // Under the pipeline lock.
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VEMO_MEMORY_TYPE m_MemoryType = vemo::VEMO_MEMORY_DX11;
    uint32_t m_DefaultComputeType = 3;
    uint32_t m_ComputeType = 0;
    std::vector<int32_t> m_ProbedCodecs;
    nerin::NerinVideoClientParams m_ClientParams;
    int32_t m_Codec = 0;
    VideoSizes m_Sizes;
    bool m_bSeparateEye = false;
    bool m_bClientNonLinearScale = false;
    bool m_bStereo = true;
    bool m_bHDR = false;
    bool m_b10BitSRGB = false;
    bool m_bResourcesReleased = false;
    bool m_bStreamingEnabled = false;
    vemo::VEMO_SURFACE_FORMAT m_InputFormat = kInputFormatStereo;
    vemo::VEMO_SURFACE_FORMAT m_OutputFormat = vemo::VEMO_SURFACE_NV12;
    int64_t m_ColorPrimaries = 0;
    int64_t m_TransferChar = 0;
    uint32_t m_LastTextureFormat = 0;
    uint32_t m_FrameTextureFormat = 0;  // of the composed frame's base layer, 0 unknown
    int64_t m_LastBitrate = 0;
    Components m_Components;
    std::vector<LayerCompositor::Layer> m_Layers;
    nerin::NerinPose m_LayerPose;
    size_t m_NextComposed = 0;
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> m_pHeldSurface;
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> m_pLeftSurface;
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> m_pRightSurface;
    nerin::NerinPoseQuery m_PoseQuery;
    double m_PoseQueryValue = 0.0;
    int64_t m_LastQueryTimestamp = 0;
    int64_t m_LastSensorTimestamp = 0;
    int64_t m_RenderPTS = 0;
    std::wstring m_ClearOnSubmitProperty;  // an encoder property cleared on every frame (empty: none)

    std::atomic<bool> m_bInitialized{false};

    // Under the pending lock: what property changes posted.
    bool m_bReinitRequested = false;
    bool m_bRatesPending = false;
    bool m_bFrameRatePending = false;
    float m_PendingFrameRate = 0.0f;
    int64_t m_PendingBitrate = 0;
    bool m_bBitratePending = false;
    bool m_bCodecPending = false;
    int32_t m_PendingCodec = 0;
    bool m_bSizePending = false;
    vemo::VemoSize m_PendingSize{0, 0};

    // The poller's side: the engines it drains, set while it is stopped.
    VideoEncoderEngine* m_pPollLeft = nullptr;
    VideoEncoderEngine* m_pPollRight = nullptr;
    bool m_bPollSeparateEye = false;
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> m_pExtradata;
    int64_t m_ExtradataId = 0;
    nerin::NerinVideoStreamInfo m_StreamInfo;
    EyeCounters m_Eye[2];
    std::atomic<int64_t> m_FramesSubmitted{0};
    std::atomic<int64_t> m_FramesReceived{0};
    std::atomic<int64_t> m_FramesDropped{0};
    int64_t m_LastFrameTime = 0;

    // Signalled by every submission, so the poller looks for output at once
    // instead of at its next 1 ms turn.
    vemo::VemoEvent m_SubmittedEvent{false, false};
    vemo::VemoQueue<SendItem> m_SendQueue{kSendQueueSize};
    OutputPoller m_OutputPoller{*this};
    SendThread m_SendThread{*this, &m_SendQueue};
};

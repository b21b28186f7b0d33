#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NerinVideoCallback.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageImpl.h"
#include "VemoRuntime.h"
#include "VideoComponentFactory.h"
#include "VideoPipeline.h"

// The runtime as the pipeline tests use it: the runtime library's context
// on its Direct3D 11 stand-in device, its kernel registry, and the
// components of the running system unless a test replaces them.
class TestVideoRuntime : public VideoComponentFactory {
public:
    TestVideoRuntime();
    ~TestVideoRuntime() override;

    vemo::VemoContext* Context() const { return m_pContext.GetPtr(); }

    VEMO_RESULT CreateComponent(vemo::VemoContext* pContext, const wchar_t* id,
                                vemo::VemoComponent** ppComponent) override;
    vemo::VemoPrograms* GetPrograms() override;

    // Component names this factory refuses (an encoder that is missing).
    std::set<std::wstring> m_Refused;
    // Replaces the component of a name (fake encoders); null: the real one.
    std::function<vemo::VemoComponent*(const wchar_t* id)> m_Override;

private:
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoPrograms* m_pPrograms = nullptr;
};

// An RGBA or BGRA host surface filled with one colour (a, r, g, b order
// as given in bytes R, G, B, A).
vemo::VemoInterfacePtr_T<vemo::VemoSurface> MakeColorSurface(vemo::VemoContext* pContext,
                                                             vemo::VEMO_SURFACE_FORMAT format, int32_t width,
                                                             int32_t height, const uint8_t rgba[4]);
int64_t TagOf(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback = -1);

// An encoder stand-in that records what it is given: its set-up and the Y,
// U and V of the first pixel of every submitted surface; it gives one buffer
// per input carrying the input's tags and time, and can refuse a number of
// submissions as full.
class FakeEncoder final : public vemo::VemoPropertyStorageImpl<vemo::VemoComponent>, public vemo::VemoInterfaceBase {
public:
    explicit FakeEncoder(vemo::VemoContext* pContext) : m_pContext(pContext) {}

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    size_t GetPropertiesInfoCount() override { return 0; }
    VEMO_RESULT GetPropertyInfo(const wchar_t*, const vemo::VemoPropertyInfo**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT GetPropertyInfo(size_t, const vemo::VemoPropertyInfo**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT ValidateProperty(const wchar_t*, const vemo::VemoVariant&, vemo::VemoVariant*) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;

    VEMO_RESULT Init(vemo::VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) override;
    VEMO_RESULT ReInit(int32_t, int32_t) override { return VEMO_OK; }
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT Drain() override { return VEMO_OK; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT SubmitInput(vemo::VemoData* pData) override;
    VEMO_RESULT QueryOutput(vemo::VemoData** ppData) override;
    vemo::VemoContext* GetContext() override { return m_pContext; }

    int32_t InitWidth();
    int32_t InitHeight();
    int64_t Property(const wchar_t* name);
    size_t Submitted();
    std::vector<std::array<uint8_t, 3>> FirstPixels();
    void RefuseAsFull(int count);

private:
    vemo::VemoContext* m_pContext;
    std::recursive_mutex m_Lock;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int m_RefuseAsFull = 0;
    std::vector<std::array<uint8_t, 3>> m_FirstPixels;
    std::deque<vemo::VemoInterfacePtr_T<vemo::VemoBuffer>> m_Outputs;
};

class RecordingVideoCallback;

// A pipeline of the runtime that encodes eyes of that size with the codec's
// software encoder and hands its output to the callback, initialized and
// streaming; empty, with the reason, where this FFmpeg lacks the codec.
vemo::VemoInterfacePtr_T<VideoPipeline> StartEncodingPipeline(TestVideoRuntime& runtime,
                                                              RecordingVideoCallback& callback, int32_t eye,
                                                              int32_t codec, std::string* pSkipReason);

// Records what the pipeline's send thread delivers, in order.
class RecordingVideoCallback : public nerin::NerinVideoCallback {
public:
    struct Event {
        enum Kind { ExtraData, Frame, Cursor, FrameRate } kind = Frame;
        uint32_t frameType = 0;
        std::vector<uint8_t> bytes;
        std::map<std::wstring, int64_t> tags;
        int64_t pts = 0;
        int32_t codec = 0;
        float frameRate = 0;
    };

    VEMO_RESULT OnVideoExtraData(int32_t codec, const uint8_t* pHeader, size_t headerSize,
                                 vemo::VemoPropertyStorage* pOutputProperties,
                                 const nerin::NerinVideoStreamInfo& info) override;
    VEMO_RESULT OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) override;
    VEMO_RESULT OnCursor(vemo::VemoSurface* pCursor) override;
    VEMO_RESULT OnFrameRateChanged(float frameRate) override;

    std::vector<Event> Events();
    size_t FrameCount();
    // Waits (bounded) until that many frames came.
    bool WaitForFrames(size_t count, int timeoutMs = 10000);
    // An encoder may hold its last frames back: waits until that many came
    // or the stream has paused for a second.
    void WaitForQuiet(size_t count);

    // The first codec header and the frames after it with their tags.
    struct EncodedStream {
        std::vector<uint8_t> header;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::map<std::wstring, int64_t>> tags;
    };
    EncodedStream Stream();

    // Called on the send thread inside OnVideoFrame, before it records.
    std::function<void()> m_OnFrame;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
    size_t m_Frames = 0;
};

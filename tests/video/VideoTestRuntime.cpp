/*
 * Gives the pipeline tests a runtime, a scripted encoder and a recorder for what the pipeline
 * delivers. TestVideoRuntime creates the context and hands out components, which a test can refuse
 * or replace, for instance with a FakeEncoder that turns each accepted surface into one queued
 * buffer. RecordingVideoCallback stores the deliveries as events under a lock, and the test thread
 * waits on its frame count or copies the events out. StartEncodingPipeline joins runtime, pipeline
 * and callback for tests that run a real encoder.
 */
#include "VideoTestRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"

namespace {

// Address of the first visible pixel of row y. The casts to ptrdiff_t make the products
// pointer-wide. With offsets X 4 and Y 2, a pitch of 256 and 4 bytes per pixel, row 3 starts (2 +
// 3) * 256 + 4 * 4 = 1296 bytes into the plane.
uint8_t* Row(vemo::VemoPlane* pPlane, int32_t y) {
    return static_cast<uint8_t*>(pPlane->GetNative()) +
           static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
           static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes();
}

}  // namespace

// ---- TestVideoRuntime

TestVideoRuntime::TestVideoRuntime() {
    g_VemoFactoryHelper.Init();
    // Without a factory both members keep their null values, so Context() and GetPrograms() return
    // null and the constructor reports nothing itself.
    if (vemo::VemoFactory* pFactory = g_VemoFactoryHelper.GetFactory()) {
        if (pFactory->CreateContext(&m_pContext) == VEMO_OK && m_pContext) {
            m_pContext->InitDX11(nullptr, vemo::VEMO_DX11_0);
        }
        pFactory->GetPrograms(&m_pPrograms);
    }
}

TestVideoRuntime::~TestVideoRuntime() {
    // Released by hand because the member's own destructor runs after this body, when Terminate
    // has already been called.
    m_pContext.Reset();
    g_VemoFactoryHelper.Terminate();
}

VEMO_RESULT TestVideoRuntime::CreateComponent(vemo::VemoContext* pContext, const wchar_t* id,
                                              vemo::VemoComponent** ppComponent) {
    // Refusal is checked first, so a name in m_Refused fails even if m_Override would supply a
    // component for it.
    if (m_Refused.count(id) != 0) {
        return VEMO_NOT_SUPPORTED;
    }
    if (m_Override) {
        // A null from the override falls through to the real factory, so a test can replace one
        // component and leave the others alone.
        if (vemo::VemoComponent* pComponent = m_Override(id)) {
            *ppComponent = pComponent;  // the override hands over one reference
            return VEMO_OK;
        }
    }
    return GetRuntimeComponentFactory().CreateComponent(pContext, id, ppComponent);
}

vemo::VemoPrograms* TestVideoRuntime::GetPrograms() { return m_pPrograms; }

// Returns an empty pointer if the surface cannot be allocated. The format must have 4 bytes per
// pixel in plane 0, since the fill steps by 4.
vemo::VemoInterfacePtr_T<vemo::VemoSurface> MakeColorSurface(vemo::VemoContext* pContext,
                                                             vemo::VEMO_SURFACE_FORMAT format, int32_t width,
                                                             int32_t height, const uint8_t rgba[4]) {
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> pSurface;
    if (pContext->AllocSurface(vemo::VEMO_MEMORY_HOST, format, width, height, &pSurface) != VEMO_OK) {
        return {};
    }
    // BGRA swaps the first and third byte: {10, 20, 30, 255} is stored as {30, 20, 10, 255}. Any
    // other format is written in the order given.
    const uint8_t pixel[4] = {format == vemo::VEMO_SURFACE_BGRA ? rgba[2] : rgba[0], rgba[1],
                              format == vemo::VEMO_SURFACE_BGRA ? rgba[0] : rgba[2], rgba[3]};
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    for (int32_t y = 0; y < height; ++y) {
        // Each row is located anew because the pitch may be larger than width * 4.
        uint8_t* row = Row(pPlane, y);
        for (int32_t x = 0; x < width; ++x) {
            std::memcpy(row + x * 4, pixel, 4);
        }
    }
    return pSurface;
}

// The result code is not looked at: value starts as the fallback and is returned as it stands if
// the read does not write it. With the default of -1, a missing tag can be told from one stored as
// 0.
int64_t TagOf(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    vemo::GetProperty(pStorage, name, &value);
    return value;
}

// ---- FakeEncoder

VEMO_RESULT FakeEncoder::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // All four ids get the VemoComponent base pointer. The cast matters because the class has a
    // second base, and a plain conversion of this to void* need not give that subobject's address.
    if (iid == vemo::VemoInterface::IID() || iid == vemo::VemoComponent::IID() ||
        iid == vemo::VemoPropertyStorage::IID() || iid == vemo::VemoPropertyStorageEx::IID()) {
        *ppInterface = static_cast<vemo::VemoComponent*>(this);
        // The reference taken here belongs to the caller, who has to release it.
        Acquire();
        return VEMO_OK;
    }
    return VEMO_NO_INTERFACE;
}

VEMO_RESULT FakeEncoder::SetProperty(const wchar_t* name, vemo::VemoVariant value) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return VemoPropertyStorageImpl::SetProperty(name, value);
}

VEMO_RESULT FakeEncoder::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The header is built anew for each request and never comes from the stored properties, so a
    // value set under this name is not returned.
    if (name != nullptr && std::wcscmp(name, VEMO_VIDEO_ENCODER_EXTRADATA) == 0) {
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pHeader;
        if (m_pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, 4, &pHeader) != VEMO_OK) {
            return VEMO_OUT_OF_MEMORY;
        }
        std::memcpy(pHeader->GetNative(), "HDR!", 4);
        pValue->type = vemo::VEMO_VARIANT_INTERFACE;
        // Detach moves the reference into the variant. Otherwise pHeader would release the buffer
        // on return and leave the caller a dangling pointer.
        pValue->pInterface = pHeader.Detach();
        return VEMO_OK;
    }
    return VemoPropertyStorageImpl::GetProperty(name, pValue);
}

VEMO_RESULT FakeEncoder::Init(vemo::VEMO_SURFACE_FORMAT, int32_t width, int32_t height) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Width = width;
    m_Height = height;
    return VEMO_OK;
}

VEMO_RESULT FakeEncoder::SubmitInput(vemo::VemoData* pData) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Refused calls come first and leave no trace: after RefuseAsFull(2) two submissions return
    // VEMO_INPUT_FULL and the third is the first to be recorded.
    if (m_RefuseAsFull > 0) {
        --m_RefuseAsFull;
        return VEMO_INPUT_FULL;
    }
    auto pSurface = vemo::VemoInterfacePtr_T<vemo::VemoSurface>::QueryFrom(pData);
    if (!pSurface) {
        return VEMO_INVALID_ARG;
    }
    // A surface without a second plane is recorded as zeros, not skipped, so the entries stay in
    // step with the accepted surfaces.
    std::array<uint8_t, 3> yuv{0, 0, 0};
    vemo::VemoPlane* pLuma = pSurface->GetPlaneAt(0);
    vemo::VemoPlane* pChroma = pSurface->GetPlaneAt(1);
    if (pLuma != nullptr && pChroma != nullptr) {
        yuv[0] = Row(pLuma, 0)[0];
        yuv[1] = Row(pChroma, 0)[0];
        yuv[2] = Row(pChroma, 0)[1];
    }
    m_FirstPixels.push_back(yuv);
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pBuffer;
    if (m_pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, 16, &pBuffer) != VEMO_OK) {
        return VEMO_OUT_OF_MEMORY;
    }
    // Tags and time of the input go onto the buffer, which lets a test match a delivered frame to
    // its surface.
    pSurface->AddTo(pBuffer, true, false);
    pBuffer->SetPts(pSurface->GetPts());
    int64_t picture = 0;
    vemo::GetProperty(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE, &picture);
    // Set after the input's tags are added, so this value is the one that stays. Unless the
    // surface asks for an IDR picture, the output is marked P.
    vemo::SetProperty(pBuffer.GetPtr(), VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE,
                      picture == vemo::VEMO_PICTURE_TYPE_IDR ? vemo::VEMO_OUTPUT_DATA_TYPE_IDR
                                                            : vemo::VEMO_OUTPUT_DATA_TYPE_P);
    m_Outputs.push_back(pBuffer);
    return VEMO_OK;
}

VEMO_RESULT FakeEncoder::QueryOutput(vemo::VemoData** ppData) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Outputs leave in the order of their inputs, and VEMO_REPEAT means that none is waiting.
    if (m_Outputs.empty()) {
        return VEMO_REPEAT;
    }
    *ppData = m_Outputs.front().Detach();
    // The front pointer was emptied by Detach, so popping it does not release the reference now
    // held by the caller.
    m_Outputs.pop_front();
    return VEMO_OK;
}

int32_t FakeEncoder::InitWidth() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Width;
}

int32_t FakeEncoder::InitHeight() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_Height;
}

int64_t FakeEncoder::Property(const wchar_t* name) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // TagOf ends up in GetProperty, which locks m_Lock again on this thread. That is why the mutex
    // is recursive.
    return TagOf(this, name);
}

size_t FakeEncoder::Submitted() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_FirstPixels.size();
}

std::vector<std::array<uint8_t, 3>> FakeEncoder::FirstPixels() {
    // The copy is made under the lock, so a test can walk it while the pipeline goes on
    // submitting.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_FirstPixels;
}

void FakeEncoder::RefuseAsFull(int count) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_RefuseAsFull = count;
}

// ---- RecordingVideoCallback

VEMO_RESULT RecordingVideoCallback::OnVideoExtraData(int32_t codec, const uint8_t* pHeader, size_t headerSize,
                                                     vemo::VemoPropertyStorage* pOutputProperties,
                                                     const nerin::NerinVideoStreamInfo&) {
    Event event;
    event.kind = Event::ExtraData;
    event.codec = codec;
    // The bytes are copied because the event outlives the call. A null header leaves them empty.
    if (pHeader != nullptr) {
        event.bytes.assign(pHeader, pHeader + headerSize);
    }
    if (pOutputProperties != nullptr) {
        event.tags[L"NerinExtraDataID"] = TagOf(pOutputProperties, L"NerinExtraDataID");
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Events.push_back(std::move(event));
    return VEMO_OK;
}

VEMO_RESULT RecordingVideoCallback::OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) {
    // Runs before m_Lock is taken, so the hook may call FrameCount() or Events(), which would
    // otherwise deadlock on the non-recursive mutex. The frame is not counted until the hook
    // returns, so a blocking hook holds up delivery.
    if (m_OnFrame) {
        m_OnFrame();
    }
    Event event;
    event.kind = Event::Frame;
    event.frameType = frameType;
    if (pBuffer != nullptr) {
        const uint8_t* p = static_cast<const uint8_t*>(pBuffer->GetNative());
        event.bytes.assign(p, p + pBuffer->GetSize());
        // Every name gets an entry, with -1 where the read yields nothing, so tests can look a tag
        // up without checking that it exists.
        for (const wchar_t* name : {L"SensorPTS", L"GaleFrameIDX", L"BaseGaleFrameIDX", L"PoseUsed", L"inTimestamp",
                                    L"RenderPTS", L"PresentPTS", L"EncoderPTS", L"CSCWait", L"NerinExtraDataID",
                                    L"VideoOutputFrameType", L"OutputDataType"}) {
            event.tags[name] = TagOf(pBuffer, name);
        }
        event.pts = pBuffer->GetPts();
    }
    {
        // Event and count change under one lock, so a waiter that sees the count also finds the
        // event.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Events.push_back(std::move(event));
        ++m_Frames;
    }
    m_Changed.notify_all();
    return VEMO_OK;
}

VEMO_RESULT RecordingVideoCallback::OnCursor(vemo::VemoSurface*) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Event event;
    event.kind = Event::Cursor;
    m_Events.push_back(event);
    return VEMO_OK;
}

VEMO_RESULT RecordingVideoCallback::OnFrameRateChanged(float frameRate) {
    Event event;
    event.kind = Event::FrameRate;
    event.frameRate = frameRate;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Events.push_back(std::move(event));
    return VEMO_OK;
}

std::vector<RecordingVideoCallback::Event> RecordingVideoCallback::Events() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Events;
}

size_t RecordingVideoCallback::FrameCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Frames;
}

bool RecordingVideoCallback::WaitForFrames(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Returns at once if the count is already reached. On a timeout the result is the state of the
    // condition at that moment.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Frames >= count; });
}

void RecordingVideoCallback::WaitForQuiet(size_t count) {
    size_t seen = 0;
    for (int quiet = 0; quiet < 500 && seen < count;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const size_t now = FrameCount();
        // Each unchanged poll adds 2 and a new frame resets the sum, so 250 quiet polls in a row,
        // at least half a second, end the wait. Before the first frame nothing is added, so the
        // caller needs a stream that delivers at least one.
        quiet = now == seen && now > 0 ? quiet + 2 : 0;
        seen = now;
    }
}

RecordingVideoCallback::EncodedStream RecordingVideoCallback::Stream() {
    EncodedStream stream;
    for (const Event& e : Events()) {
        // A later header replaces an earlier one until the first frame, and those after it are
        // ignored. Events H1, H2, F1, H3, F2 give header H2 and frames F1, F2, with tags at the
        // same indices.
        if (e.kind == Event::ExtraData && stream.frames.empty()) {
            stream.header = e.bytes;
        } else if (e.kind == Event::Frame) {
            stream.frames.push_back(e.bytes);
            stream.tags.push_back(e.tags);
        }
    }
    return stream;
}

vemo::VemoInterfacePtr_T<VideoPipeline> StartEncodingPipeline(TestVideoRuntime& runtime,
                                                              RecordingVideoCallback& callback, int32_t eye,
                                                              int32_t codec, std::string* pSkipReason) {
    VideoPipeline::Options options;
    options.pComponentFactory = &runtime;
    vemo::VemoInterfacePtr_T<VideoPipeline> p(new VideoPipeline(options));
    p->AddCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
    // The chain stops at the first failure. The codec loop is then skipped too, and the function
    // leaves through the same path as for a missing codec.
    const bool set = p->SetProperty(L"EyeResolution", vemo::VemoScopedVariant(vemo::VemoSize{eye, eye})) == VEMO_OK &&
                     p->SetProperty(L"VideoEncoderType", vemo::VemoScopedVariant(int64_t{1})) == VEMO_OK &&
                     p->SetContext(runtime.Context()) == VEMO_OK;
    tarn::VideoCodecRecord record;
    bool probed = false;
    for (uint32_t i = 0; set && p->GetCodecAt(i, &record) == VEMO_OK; ++i) {
        probed = probed || record.codec == codec;
    }
    // A codec that is not offered is a reason to skip, not a failure. The callback belongs to the
    // caller, so it is unregistered before the pipeline is given up.
    if (!probed) {
        *pSkipReason = "the FFmpeg component library offers no encoder for codec " + std::to_string(codec);
        p->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
        return {};
    }
    nerin::NerinVideoClientParams params;
    params.codec = codec;
    if (p->Initialize(&params) != VEMO_OK) {
        // The codec was offered, so this counts as a test failure. ADD_FAILURE is used because the
        // fatal macros need a function returning void, and the caller still has to stop on the
        // empty pointer.
        ADD_FAILURE() << "the pipeline did not initialize for codec " << codec;
        *pSkipReason = "the pipeline did not initialize";
        p->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(&callback));
        return {};
    }
    // On success the callback stays registered, so the caller must keep it alive while the
    // pipeline can deliver to it.
    p->EnableStreaming();
    return p;
}

#include "VideoTestRuntime.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "HostMemoryContext.h"
#include "VemoFactoryHelper.h"
#include "VemoPropertyStorage.h"

namespace {

// The registry and CPU device of the tests, for a runtime that has none yet.
class TestPrograms final : public vemo::VemoPrograms {
public:
    int32_t GetProgramCount() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        return static_cast<int32_t>(m_Names.size());
    }
    VEMO_RESULT RegisterKernelSource(vemo::VemoKernelId* pId, const wchar_t* name, const char* entry, size_t,
                                     const uint8_t*, const char*) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        const std::wstring key = Key(name, entry);
        for (size_t i = 0; i < m_Names.size(); ++i) {
            if (m_Names[i] == key) {
                *pId = static_cast<vemo::VemoKernelId>(i + 1);
                return VEMO_OK;
            }
        }
        m_Names.push_back(key);
        *pId = static_cast<vemo::VemoKernelId>(m_Names.size());
        return VEMO_OK;
    }
    VEMO_RESULT RegisterKernelBinary(vemo::VemoKernelId* pId, const wchar_t* name, const char* entry, size_t size,
                                     const uint8_t* pData, const char* options) override {
        return RegisterKernelSource(pId, name, entry, size, pData, options);
    }
    VEMO_RESULT RegisterCpuKernel(const wchar_t* name, const char* entry, vemo::VemoCpuKernelMain pMain) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto& slot = m_Mains[Key(name, entry)];
        if (slot != nullptr && slot != pMain) {
            return VEMO_ALREADY_INITIALIZED;
        }
        slot = pMain;
        return VEMO_OK;
    }
    vemo::VemoCpuKernelMain Main(vemo::VemoKernelId id) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (id < 1 || static_cast<size_t>(id) > m_Names.size()) {
            return nullptr;
        }
        const auto found = m_Mains.find(m_Names[static_cast<size_t>(id - 1)]);
        return found != m_Mains.end() ? found->second : nullptr;
    }

private:
    static std::wstring Key(const wchar_t* name, const char* entry) {
        std::wstring key = name != nullptr ? name : L"";
        key += L'#';
        for (const char* p = entry; p != nullptr && *p != 0; ++p) {
            key += static_cast<wchar_t>(*p);
        }
        return key;
    }
    std::mutex m_Lock;
    std::vector<std::wstring> m_Names;
    std::map<std::wstring, vemo::VemoCpuKernelMain> m_Mains;
};

TestPrograms& Programs() {
    static TestPrograms programs;
    return programs;
}

class TestKernel final : public vemo::VemoInterfaceImpl<vemo::VemoComputeKernel> {
public:
    explicit TestKernel(vemo::VemoCpuKernelMain pMain) : m_pMain(pMain) {}

    VEMO_RESULT SetArgPlane(size_t index, vemo::VemoPlane* pPlane, vemo::VEMO_ARGUMENT_ACCESS access) override {
        vemo::VemoCpuKernelArgument* a = Slot(index);
        if (a == nullptr || pPlane == nullptr) {
            return VEMO_INVALID_ARG;
        }
        a->type = vemo::VEMO_CPU_ARGUMENT_PLANE;
        a->access = access;
        a->pData = static_cast<uint8_t*>(pPlane->GetNative());
        a->width = pPlane->GetWidth();
        a->height = pPlane->GetHeight();
        a->pitch = pPlane->GetHPitch();
        a->pixelSize = pPlane->GetPixelSizeInBytes();
        a->offsetX = pPlane->GetOffsetX();
        a->offsetY = pPlane->GetOffsetY();
        a->size = static_cast<size_t>(pPlane->GetHPitch()) * static_cast<size_t>(pPlane->GetVPitch());
        return VEMO_OK;
    }
    VEMO_RESULT SetArgBuffer(size_t, vemo::VemoBuffer*, vemo::VEMO_ARGUMENT_ACCESS) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT SetArgInt32(size_t index, int32_t value) override {
        vemo::VemoCpuKernelArgument* a = Slot(index);
        if (a == nullptr) {
            return VEMO_INVALID_ARG;
        }
        a->type = vemo::VEMO_CPU_ARGUMENT_INT32;
        a->int32Value = value;
        return VEMO_OK;
    }
    VEMO_RESULT SetArgFloat(size_t index, float value) override {
        vemo::VemoCpuKernelArgument* a = Slot(index);
        if (a == nullptr) {
            return VEMO_INVALID_ARG;
        }
        a->type = vemo::VEMO_CPU_ARGUMENT_FLOAT;
        a->floatValue = value;
        return VEMO_OK;
    }
    VEMO_RESULT Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                        const size_t*) override {
        vemo::VemoCpuKernelLaunch launch{};
        launch.pArguments = m_Args;
        launch.argumentCount = m_Count;
        for (size_t i = 0; i < 2; ++i) {
            const size_t offset = i < dimension && globalOffset != nullptr ? globalOffset[i] : 0;
            const size_t size = i < dimension ? globalSize[i] : 1;
            launch.globalOffset[i] = offset;
            launch.globalSize[i] = size;
            launch.begin[i] = offset;
            launch.end[i] = offset + size;
        }
        m_pMain(&launch);
        return VEMO_OK;
    }

private:
    vemo::VemoCpuKernelArgument* Slot(size_t index) {
        if (index >= 16) {
            return nullptr;
        }
        m_Count = std::max(m_Count, index + 1);
        return &m_Args[index];
    }
    vemo::VemoCpuKernelMain m_pMain;
    vemo::VemoCpuKernelArgument m_Args[16]{};
    size_t m_Count = 0;
};

class TestCompute final : public vemo::VemoInterfaceImpl<vemo::VemoCompute> {
public:
    vemo::VEMO_MEMORY_TYPE GetMemoryType() override { return vemo::VEMO_MEMORY_HOST; }
    VEMO_RESULT GetKernel(vemo::VemoKernelId id, vemo::VemoComputeKernel** ppKernel) override {
        vemo::VemoCpuKernelMain pMain = Programs().Main(id);
        if (pMain == nullptr) {
            return VEMO_NOT_FOUND;
        }
        return vemo::VemoCreateAcquired(new TestKernel(pMain), ppKernel);
    }
    VEMO_RESULT FlushQueue() override { return VEMO_OK; }
    VEMO_RESULT FinishQueue() override { return VEMO_OK; }
};

// The host-memory context with the tests' compute device.
class TestContext final : public vemo::VemoInterfaceImpl<vemo::VemoContext> {
public:
    TestContext() { m_pInner.Attach(vemo::fftest::CreateHostMemoryContext()); }
    VEMO_RESULT Terminate() override { return m_pInner->Terminate(); }
    VEMO_RESULT InitDX11(void* p, vemo::VEMO_DX_VERSION v) override { return m_pInner->InitDX11(p, v); }
    void* GetDX11Device(vemo::VEMO_DX_VERSION v) override { return m_pInner->GetDX11Device(v); }
    VEMO_RESULT LockDX11() override { return m_pInner->LockDX11(); }
    VEMO_RESULT UnlockDX11() override { return m_pInner->UnlockDX11(); }
    VEMO_RESULT InitVulkan(void* p) override { return m_pInner->InitVulkan(p); }
    void* GetVulkanDevice() override { return m_pInner->GetVulkanDevice(); }
    VEMO_RESULT AllocBuffer(vemo::VEMO_MEMORY_TYPE, size_t size, vemo::VemoBuffer** pp) override {
        return m_pInner->AllocBuffer(vemo::VEMO_MEMORY_HOST, size, pp);
    }
    VEMO_RESULT AllocAudioBuffer(vemo::VEMO_MEMORY_TYPE, vemo::VEMO_AUDIO_FORMAT f, int32_t s, int32_t r, int32_t c,
                                 vemo::VemoAudioBuffer** pp) override {
        return m_pInner->AllocAudioBuffer(vemo::VEMO_MEMORY_HOST, f, s, r, c, pp);
    }
    VEMO_RESULT AllocSurface(vemo::VEMO_MEMORY_TYPE, vemo::VEMO_SURFACE_FORMAT f, int32_t w, int32_t h,
                             vemo::VemoSurface** pp) override {
        return m_pInner->AllocSurface(vemo::VEMO_MEMORY_HOST, f, w, h, pp);
    }
    VEMO_RESULT CreateSurfaceFromDX11Native(void* p, vemo::VemoSurface** pp) override {
        return m_pInner->CreateSurfaceFromDX11Native(p, pp);
    }
    VEMO_RESULT GetCompute(vemo::VEMO_MEMORY_TYPE, vemo::VemoCompute** pp) override {
        return vemo::VemoCreateAcquired(new TestCompute(), pp);
    }

private:
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pInner;
};

uint8_t* Row(vemo::VemoPlane* pPlane, int32_t y) {
    return static_cast<uint8_t*>(pPlane->GetNative()) +
           static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
           static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes();
}

}  // namespace

// ---- TestVideoRuntime

static void ProbeKernel(const vemo::VemoCpuKernelLaunch*) {}

TestVideoRuntime::TestVideoRuntime() {
    g_VemoFactoryHelper.Init();
    // The runtime's own context once it has surfaces and a CPU compute device.
    vemo::VemoFactory* pFactory = g_VemoFactoryHelper.GetFactory();
    vemo::VemoPrograms* pPrograms = nullptr;
    if (pFactory != nullptr && pFactory->CreateContext(&m_pContext) == VEMO_OK && m_pContext &&
        pFactory->GetPrograms(&pPrograms) == VEMO_OK && pPrograms != nullptr &&
        pPrograms->RegisterCpuKernel(L"TarnTestProbe", "main", &ProbeKernel) == VEMO_OK) {
        m_pContext->InitDX11(nullptr, vemo::VEMO_DX11_0);
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> pSurface;
        vemo::VemoInterfacePtr_T<vemo::VemoCompute> pCompute;
        if (m_pContext->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_RGBA, 2, 2, &pSurface) == VEMO_OK &&
            m_pContext->GetCompute(vemo::VEMO_MEMORY_DX11, &pCompute) == VEMO_OK) {
            m_pPrograms = pPrograms;
            return;
        }
    }
    m_pContext.Attach(new TestContext());
    m_pContext->Acquire();
}

TestVideoRuntime::~TestVideoRuntime() {
    m_pContext.Reset();
    g_VemoFactoryHelper.Terminate();
}

VEMO_RESULT TestVideoRuntime::CreateComponent(vemo::VemoContext* pContext, const wchar_t* id,
                                              vemo::VemoComponent** ppComponent) {
    if (m_Refused.count(id) != 0) {
        return VEMO_NOT_SUPPORTED;
    }
    if (m_Override) {
        if (vemo::VemoComponent* pComponent = m_Override(id)) {
            *ppComponent = pComponent;  // the override hands over one reference
            return VEMO_OK;
        }
    }
    return GetRuntimeComponentFactory().CreateComponent(pContext, id, ppComponent);
}

vemo::VemoPrograms* TestVideoRuntime::GetPrograms() {
    return m_pPrograms != nullptr ? m_pPrograms : static_cast<vemo::VemoPrograms*>(&Programs());
}

vemo::VemoInterfacePtr_T<vemo::VemoSurface> MakeColorSurface(vemo::VemoContext* pContext,
                                                             vemo::VEMO_SURFACE_FORMAT format, int32_t width,
                                                             int32_t height, const uint8_t rgba[4]) {
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> pSurface;
    if (pContext->AllocSurface(vemo::VEMO_MEMORY_HOST, format, width, height, &pSurface) != VEMO_OK) {
        return {};
    }
    const uint8_t pixel[4] = {format == vemo::VEMO_SURFACE_BGRA ? rgba[2] : rgba[0], rgba[1],
                              format == vemo::VEMO_SURFACE_BGRA ? rgba[0] : rgba[2], rgba[3]};
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = Row(pPlane, y);
        for (int32_t x = 0; x < width; ++x) {
            std::memcpy(row + x * 4, pixel, 4);
        }
    }
    return pSurface;
}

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
    if (iid == vemo::VemoInterface::IID() || iid == vemo::VemoComponent::IID() ||
        iid == vemo::VemoPropertyStorage::IID() || iid == vemo::VemoPropertyStorageEx::IID()) {
        *ppInterface = static_cast<vemo::VemoComponent*>(this);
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
    if (name != nullptr && std::wcscmp(name, VEMO_VIDEO_ENCODER_EXTRADATA) == 0) {
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pHeader;
        if (m_pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, 4, &pHeader) != VEMO_OK) {
            return VEMO_OUT_OF_MEMORY;
        }
        std::memcpy(pHeader->GetNative(), "HDR!", 4);
        pValue->type = vemo::VEMO_VARIANT_INTERFACE;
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
    if (m_RefuseAsFull > 0) {
        --m_RefuseAsFull;
        return VEMO_INPUT_FULL;
    }
    auto pSurface = vemo::VemoInterfacePtr_T<vemo::VemoSurface>::QueryFrom(pData);
    if (!pSurface) {
        return VEMO_INVALID_ARG;
    }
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
    pSurface->AddTo(pBuffer, true, false);
    pBuffer->SetPts(pSurface->GetPts());
    int64_t picture = 0;
    vemo::GetProperty(pSurface.GetPtr(), VEMO_VIDEO_ENCODER_FORCE_PICTURE_TYPE, &picture);
    vemo::SetProperty(pBuffer.GetPtr(), VEMO_VIDEO_ENCODER_OUTPUT_DATA_TYPE,
                      picture == vemo::VEMO_PICTURE_TYPE_IDR ? vemo::VEMO_OUTPUT_DATA_TYPE_IDR
                                                            : vemo::VEMO_OUTPUT_DATA_TYPE_P);
    m_Outputs.push_back(pBuffer);
    return VEMO_OK;
}

VEMO_RESULT FakeEncoder::QueryOutput(vemo::VemoData** ppData) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (m_Outputs.empty()) {
        return VEMO_REPEAT;
    }
    *ppData = m_Outputs.front().Detach();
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
    return TagOf(this, name);
}

size_t FakeEncoder::Submitted() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_FirstPixels.size();
}

std::vector<std::array<uint8_t, 3>> FakeEncoder::FirstPixels() {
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
    if (m_OnFrame) {
        m_OnFrame();
    }
    Event event;
    event.kind = Event::Frame;
    event.frameType = frameType;
    if (pBuffer != nullptr) {
        const uint8_t* p = static_cast<const uint8_t*>(pBuffer->GetNative());
        event.bytes.assign(p, p + pBuffer->GetSize());
        for (const wchar_t* name : {L"SensorPTS", L"GaleFrameIDX", L"BaseGaleFrameIDX", L"PoseUsed", L"inTimestamp",
                                    L"RenderPTS", L"PresentPTS", L"EncoderPTS", L"CSCWait", L"NerinExtraDataID",
                                    L"VideoOutputFrameType", L"OutputDataType"}) {
            event.tags[name] = TagOf(pBuffer, name);
        }
        event.pts = pBuffer->GetPts();
    }
    {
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
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_Frames >= count; });
}

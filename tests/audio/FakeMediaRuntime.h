#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "VemoInterface.h"
#include "VemoPropertyStorageImpl.h"
#include "VemoRuntime.h"

// A context of host buffers and audio buffers only, counting what lives, so
// tests of the audio pipelines can see leaks and shapes without the runtime.
namespace fakes {

// Live buffers of every kind, over all contexts.
int64_t LiveDataCount();
// Counts one data object made (+1) or gone (-1).
void CountLiveData(int64_t change);

// What both kinds of buffer share: host memory, their times, no copies, and
// their two identities (their own face and VemoData); each one counted live.
template <class Face, vemo::VEMO_DATA_TYPE kDataType>
class FakeData : public vemo::VemoInterfaceBase, public vemo::VemoPropertyStorageImpl<Face> {
public:
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (iid == Face::IID()) {
            *ppInterface = static_cast<Face*>(this);
        } else if (iid == vemo::VemoData::IID()) {
            *ppInterface = static_cast<vemo::VemoData*>(this);
        } else {
            return this->QueryOwnInterface(iid, ppInterface);
        }
        this->Acquire();
        return VEMO_OK;
    }
    vemo::VEMO_MEMORY_TYPE GetMemoryType() override { return vemo::VEMO_MEMORY_HOST; }
    vemo::VEMO_DATA_TYPE GetDataType() override { return kDataType; }
    VEMO_RESULT Duplicate(vemo::VEMO_MEMORY_TYPE, vemo::VemoData**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT Convert(vemo::VEMO_MEMORY_TYPE) override { return VEMO_NOT_IMPLEMENTED; }
    void SetPts(int64_t pts) override { m_Pts = pts; }
    int64_t GetPts() override { return m_Pts; }
    void SetDuration(int64_t duration) override { m_Duration = duration; }
    int64_t GetDuration() override { return m_Duration; }

protected:
    FakeData() { CountLiveData(1); }
    ~FakeData() override { CountLiveData(-1); }

private:
    int64_t m_Pts = 0;
    int64_t m_Duration = 0;
};

class FakeAudioBuffer : public FakeData<vemo::VemoAudioBuffer, vemo::VEMO_DATA_AUDIO_BUFFER> {
public:
    static vemo::VemoAudioBuffer* Make(vemo::VEMO_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate,
                                       int32_t channels);

    size_t GetSize() override { return static_cast<size_t>(m_Samples) * m_Channels * GetSampleSize(); }
    void* GetNative() override { return m_Data.data(); }
    int32_t GetSampleCount() override { return m_Samples; }
    VEMO_RESULT SetSampleCount(int32_t samples) override;
    int32_t GetSampleRate() override { return m_SampleRate; }
    int32_t GetChannelCount() override { return m_Channels; }
    vemo::VEMO_AUDIO_FORMAT GetSampleFormat() override { return m_Format; }
    int32_t GetSampleSize() override { return vemo::VemoAudioSampleSize(m_Format); }
    int64_t GetChannelLayout() override { return m_Layout; }
    void SetChannelLayout(int64_t layout) override { m_Layout = layout; }

protected:
    FakeAudioBuffer(vemo::VEMO_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate, int32_t channels);

private:
    vemo::VEMO_AUDIO_FORMAT m_Format;
    int32_t m_Samples;
    int32_t m_Allocated;
    int32_t m_SampleRate;
    int32_t m_Channels;
    int64_t m_Layout = 0;
    std::vector<uint8_t> m_Data;
};

class FakeBuffer : public FakeData<vemo::VemoBuffer, vemo::VEMO_DATA_BUFFER> {
public:
    static vemo::VemoBuffer* Make(size_t size);

    VEMO_RESULT SetSize(size_t size) override;
    size_t GetSize() override { return m_Size; }
    void* GetNative() override { return m_Data.data(); }

protected:
    explicit FakeBuffer(size_t size);

private:
    size_t m_Size;
    std::vector<uint8_t> m_Data;
};

class FakeContext final : public vemo::VemoInterfaceImpl<vemo::VemoContext> {
public:
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT InitDX11(void*, vemo::VEMO_DX_VERSION) override { return VEMO_NOT_IMPLEMENTED; }
    void* GetDX11Device(vemo::VEMO_DX_VERSION) override { return nullptr; }
    VEMO_RESULT LockDX11() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT UnlockDX11() override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT InitVulkan(void*) override { return VEMO_NOT_SUPPORTED; }
    void* GetVulkanDevice() override { return nullptr; }
    VEMO_RESULT AllocBuffer(vemo::VEMO_MEMORY_TYPE type, size_t size, vemo::VemoBuffer** ppBuffer) override;
    VEMO_RESULT AllocAudioBuffer(vemo::VEMO_MEMORY_TYPE type, vemo::VEMO_AUDIO_FORMAT format, int32_t samples,
                                 int32_t sampleRate, int32_t channels, vemo::VemoAudioBuffer** ppBuffer) override;
    VEMO_RESULT AllocSurface(vemo::VEMO_MEMORY_TYPE, vemo::VEMO_SURFACE_FORMAT, int32_t, int32_t,
                             vemo::VemoSurface**) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT CreateSurfaceFromDX11Native(void*, vemo::VemoSurface**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetCompute(vemo::VEMO_MEMORY_TYPE, vemo::VemoCompute**) override { return VEMO_NOT_SUPPORTED; }

    // What was asked of AllocAudioBuffer last.
    std::atomic<int32_t> lastFormat{-100};
    std::atomic<int32_t> lastSamples{0};
    std::atomic<int32_t> audioAllocations{0};

private:
    ~FakeContext() override = default;
};

}  // namespace fakes

#include "SyntheticAudioEndpointBackend.h"
#include "VemoCurrentTime.h"

namespace fakes {

// The capture's time source over a test's manual clock, so the component and
// its endpoints see one time.
class ManualCurrentTime final : public vemo::VemoInterfaceImpl<vemo::VemoCurrentTime> {
public:
    explicit ManualCurrentTime(vemo::ManualAudioClock& clock) : m_Clock(clock) {}
    int64_t Get() override { return m_Clock.Now(); }
    void Reset() override {}

private:
    ~ManualCurrentTime() override = default;
    vemo::ManualAudioClock& m_Clock;
};

}  // namespace fakes

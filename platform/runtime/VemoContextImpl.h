#pragma once

#include <mutex>
#include <thread>

#include "D3D11StandIn.h"
#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace vemo {

class VemoProgramsImpl;

// The driver's one context: the Direct3D 11 stand-in device, the allocators
// of buffers and surfaces, and the compute devices. No Vulkan here.
class VemoContextImpl final : public VemoInterfaceImpl<VemoContext> {
public:
    explicit VemoContextImpl(VemoProgramsImpl& programs) : m_Programs(programs) {}
    ~VemoContextImpl() override;

    VEMO_RESULT Terminate() override;
    VEMO_RESULT InitDX11(void* pDX11Device, VEMO_DX_VERSION version) override;
    void* GetDX11Device(VEMO_DX_VERSION version) override;
    VEMO_RESULT LockDX11() override;
    VEMO_RESULT UnlockDX11() override;
    VEMO_RESULT InitVulkan(void* pVulkanDevice) override;
    void* GetVulkanDevice() override { return nullptr; }
    VEMO_RESULT AllocBuffer(VEMO_MEMORY_TYPE type, size_t size, VemoBuffer** ppBuffer) override;
    VEMO_RESULT AllocAudioBuffer(VEMO_MEMORY_TYPE type, VEMO_AUDIO_FORMAT format, int32_t samples,
                                 int32_t sampleRate, int32_t channels, VemoAudioBuffer** ppAudioBuffer) override;
    VEMO_RESULT AllocSurface(VEMO_MEMORY_TYPE type, VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                             VemoSurface** ppSurface) override;
    VEMO_RESULT CreateSurfaceFromDX11Native(void* pDX11Texture, VemoSurface** ppSurface) override;
    VEMO_RESULT GetCompute(VEMO_MEMORY_TYPE type, VemoCompute** ppCompute) override;

private:
    // The device, held by the caller (one reference), or null.
    ID3D11Device* TakeDevice();

    VemoProgramsImpl& m_Programs;
    std::mutex m_Lock;  // the device and the compute devices
    ID3D11Device* m_pDevice = nullptr;  // held
    VemoCompute* m_pHostCompute = nullptr;  // held
    VemoCompute* m_pDX11Compute = nullptr;  // held

    // The Direct3D 11 lock: recursive, and an unlock by a thread that does
    // not hold it is refused instead of undefined.
    std::mutex m_DX11StateLock;
    std::recursive_mutex m_DX11Lock;
    std::thread::id m_DX11Owner;
    int32_t m_DX11Depth = 0;
};

}  // namespace vemo

#include "VemoContextImpl.h"

#include <new>

#include "RuntimeTrace.h"
#include "VemoAudioBufferImpl.h"
#include "VemoBufferImpl.h"
#include "VemoComputeImpl.h"
#include "VemoSurfaceImpl.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"VemoContextImpl";

}  // namespace

VemoContextImpl::~VemoContextImpl() { Terminate(); }

VEMO_RESULT VemoContextImpl::Terminate() {
    ID3D11Device* pDevice = nullptr;
    VemoCompute* pCompute[2] = {nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        pDevice = m_pDevice;
        pCompute[0] = m_pHostCompute;
        pCompute[1] = m_pDX11Compute;
        m_pDevice = nullptr;
        m_pHostCompute = nullptr;
        m_pDX11Compute = nullptr;
    }
    for (VemoCompute* p : pCompute) {
        if (p != nullptr) {
            p->Release();
        }
    }
    if (pDevice != nullptr) {
        pDevice->Release();
    }
    return VEMO_OK;
}

VEMO_RESULT VemoContextImpl::InitDX11(void* pDX11Device, VEMO_DX_VERSION version) {
    if (version != VEMO_DX11_0 && version != VEMO_DX11_1) {
        return VEMO_INVALID_ARG;
    }
    auto* pDevice = static_cast<ID3D11Device*>(pDX11Device);
    if (pDevice != nullptr) {
        pDevice->AddRef();
    } else if (FAILED(D3D11CreateStandInDevice(&pDevice))) {
        runtime::Trace(VEMO_TRACE_ERROR, kScope, L"InitDX11() - the Direct3D 11 device could not be made");
        return VEMO_FAIL;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_pDevice == nullptr) {
            m_pDevice = pDevice;
            return VEMO_OK;
        }
    }
    pDevice->Release();
    return VEMO_ALREADY_INITIALIZED;
}

void* VemoContextImpl::GetDX11Device(VEMO_DX_VERSION version) {
    if (version != VEMO_DX11_0 && version != VEMO_DX11_1) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pDevice;
}

ID3D11Device* VemoContextImpl::TakeDevice() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pDevice != nullptr) {
        m_pDevice->AddRef();
    }
    return m_pDevice;
}

VEMO_RESULT VemoContextImpl::LockDX11() {
    m_DX11Lock.lock();
    std::lock_guard<std::mutex> state(m_DX11StateLock);
    m_DX11Owner = std::this_thread::get_id();
    ++m_DX11Depth;
    return VEMO_OK;
}

VEMO_RESULT VemoContextImpl::UnlockDX11() {
    {
        std::lock_guard<std::mutex> state(m_DX11StateLock);
        if (m_DX11Depth == 0 || m_DX11Owner != std::this_thread::get_id()) {
            return VEMO_UNEXPECTED;
        }
        if (--m_DX11Depth == 0) {
            m_DX11Owner = std::thread::id();
        }
    }
    m_DX11Lock.unlock();
    return VEMO_OK;
}

VEMO_RESULT VemoContextImpl::InitVulkan(void* pVulkanDevice) {
    (void)pVulkanDevice;
    return VEMO_NOT_SUPPORTED;
}

VEMO_RESULT VemoContextImpl::AllocBuffer(VEMO_MEMORY_TYPE type, size_t size, VemoBuffer** ppBuffer) {
    return runtime::VemoBufferImpl::Create(type, size, ppBuffer);
}

VEMO_RESULT VemoContextImpl::AllocAudioBuffer(VEMO_MEMORY_TYPE type, VEMO_AUDIO_FORMAT format, int32_t samples,
                                              int32_t sampleRate, int32_t channels,
                                              VemoAudioBuffer** ppAudioBuffer) {
    return runtime::VemoAudioBufferImpl::Create(type, format, samples, sampleRate, channels, ppAudioBuffer);
}

VEMO_RESULT VemoContextImpl::AllocSurface(VEMO_MEMORY_TYPE type, VEMO_SURFACE_FORMAT format, int32_t width,
                                          int32_t height, VemoSurface** ppSurface) {
    if (ppSurface == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppSurface = nullptr;
    if (type != VEMO_MEMORY_HOST && type != VEMO_MEMORY_DX11) {
        return VEMO_NOT_SUPPORTED;
    }
    ID3D11Device* pDevice = TakeDevice();
    const VEMO_RESULT result =
        type == VEMO_MEMORY_HOST ? runtime::VemoSurfaceImpl::CreateHost(format, width, height, pDevice, ppSurface)
                                 : runtime::VemoSurfaceImpl::CreateDX11(pDevice, format, width, height, ppSurface);
    if (pDevice != nullptr) {
        pDevice->Release();
    }
    return result;
}

VEMO_RESULT VemoContextImpl::CreateSurfaceFromDX11Native(void* pDX11Texture, VemoSurface** ppSurface) {
    return runtime::VemoSurfaceImpl::WrapDX11(static_cast<ID3D11Texture2D*>(pDX11Texture), ppSurface);
}

VEMO_RESULT VemoContextImpl::GetCompute(VEMO_MEMORY_TYPE type, VemoCompute** ppCompute) {
    if (ppCompute == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppCompute = nullptr;
    if (type != VEMO_MEMORY_HOST && type != VEMO_MEMORY_DX11) {
        return VEMO_NOT_SUPPORTED;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    VemoCompute*& pCompute = type == VEMO_MEMORY_HOST ? m_pHostCompute : m_pDX11Compute;
    if (pCompute == nullptr) {
        pCompute = new (std::nothrow) runtime::VemoComputeImpl(type, m_Programs);
        if (pCompute == nullptr) {
            return VEMO_OUT_OF_MEMORY;
        }
        pCompute->Acquire();
    }
    pCompute->Acquire();
    *ppCompute = pCompute;
    return VEMO_OK;
}

}  // namespace vemo

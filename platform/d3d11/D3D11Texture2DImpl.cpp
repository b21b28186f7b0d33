#include "D3D11Texture2DImpl.h"

#include <new>

#include "SharedTextureRegistry.h"

namespace d3d11 {

namespace {

constexpr uint32_t kMaxDimension = 16384;
constexpr uint32_t kRowAlignment = 64;

}  // namespace

TextureStorage::~TextureStorage() {
    if (sharedHandle != nullptr) {
        SharedTextureRegistry::Instance().Remove(sharedHandle);
    }
}

HRESULT D3D11Texture2DImpl::CreateStorage(const D3D11_TEXTURE2D_DESC& desc,
                                          std::shared_ptr<TextureStorage>* ppStorage) {
    const uint32_t bytesPerPixel = D3D11FormatBytesPerPixel(desc.Format);
    const bool twoPlanes = desc.Format == DXGI_FORMAT_NV12 || desc.Format == DXGI_FORMAT_P010;
    if (bytesPerPixel == 0 || desc.Width == 0 || desc.Height == 0 || desc.Width > kMaxDimension ||
        desc.Height > kMaxDimension || desc.MipLevels > 1 || desc.ArraySize != 1 || desc.SampleDesc.Count == 0 ||
        (twoPlanes && (desc.Width % 2 != 0 || desc.Height % 2 != 0))) {
        return E_INVALIDARG;
    }
    const uint64_t rowBytes = uint64_t{desc.Width} * bytesPerPixel;
    const uint64_t rowPitch = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    const uint64_t rows = twoPlanes ? uint64_t{desc.Height} + desc.Height / 2 : desc.Height;
    auto pStorage = std::make_shared<TextureStorage>();
    pStorage->desc = desc;
    pStorage->desc.MipLevels = 1;
    pStorage->rowPitch = static_cast<uint32_t>(rowPitch);
    pStorage->size = static_cast<size_t>(rowPitch * rows);
    pStorage->pMemory.reset(new (std::nothrow) uint8_t[pStorage->size]());
    if (!pStorage->pMemory) {
        return E_OUTOFMEMORY;
    }
    if ((desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0) {
        pStorage->pKeyedMutex = std::make_unique<KeyedMutex>();
    }
    if ((desc.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) != 0) {
        pStorage->sharedHandle = SharedTextureRegistry::Instance().Add(pStorage);
    }
    *ppStorage = std::move(pStorage);
    return S_OK;
}

D3D11Texture2DImpl::D3D11Texture2DImpl(ID3D11Device* pDevice, std::shared_ptr<TextureStorage> pStorage)
    : m_pDevice(pDevice), m_pStorage(std::move(pStorage)) {
    m_pDevice->AddRef();
}

D3D11Texture2DImpl::~D3D11Texture2DImpl() {
    if (m_pStorage->pKeyedMutex) {
        m_pStorage->pKeyedMutex->OwnerGone(this);
    }
    m_pDevice->Release();
}

HRESULT D3D11Texture2DImpl::QueryInterface(const D3DGuid& riid, void** ppObject) {
    if (ppObject == nullptr) {
        return E_POINTER;
    }
    *ppObject = nullptr;
    if (riid == IUnknown::IID() || riid == ID3D11Texture2D::IID()) {
        *ppObject = static_cast<ID3D11Texture2D*>(this);
    } else if (riid == IDXGIResource::IID()) {
        *ppObject = static_cast<IDXGIResource*>(this);
    } else if (riid == IDXGIKeyedMutex::IID() && m_pStorage->pKeyedMutex) {
        *ppObject = static_cast<IDXGIKeyedMutex*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

void D3D11Texture2DImpl::GetDesc(D3D11_TEXTURE2D_DESC* pDesc) {
    if (pDesc != nullptr) {
        *pDesc = m_pStorage->desc;
    }
}

void D3D11Texture2DImpl::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice != nullptr) {
        m_pDevice->AddRef();
        *ppDevice = m_pDevice;
    }
}

HRESULT D3D11Texture2DImpl::GetHostMemory(D3D11_HOST_MEMORY* pMemory) {
    if (pMemory == nullptr) {
        return E_POINTER;
    }
    *pMemory = D3D11_HOST_MEMORY{m_pStorage->pMemory.get(), m_pStorage->rowPitch, m_pStorage->size};
    return S_OK;
}

HRESULT D3D11Texture2DImpl::GetSharedHandle(HANDLE* pSharedHandle) {
    if (pSharedHandle == nullptr) {
        return E_POINTER;
    }
    *pSharedHandle = m_pStorage->sharedHandle;
    return m_pStorage->sharedHandle != nullptr ? S_OK : E_INVALIDARG;
}

HRESULT D3D11Texture2DImpl::AcquireSync(uint64_t key, uint32_t milliseconds) {
    return m_pStorage->pKeyedMutex->Acquire(this, key, milliseconds);
}

HRESULT D3D11Texture2DImpl::ReleaseSync(uint64_t key) { return m_pStorage->pKeyedMutex->Release(this, key); }

}  // namespace d3d11

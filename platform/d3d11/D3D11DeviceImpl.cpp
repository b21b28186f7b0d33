#include "D3D11DeviceImpl.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "D3D11Texture2DImpl.h"
#include "SharedTextureRegistry.h"

namespace d3d11 {

namespace {

class DXGIAdapterImpl final : public D3DUnknownImpl<IDXGIAdapter> {
public:
    HRESULT QueryInterface(const D3DGuid& riid, void** ppObject) override {
        if (ppObject == nullptr) {
            return E_POINTER;
        }
        *ppObject = nullptr;
        if (!(riid == IUnknown::IID() || riid == IDXGIAdapter::IID())) {
            return E_NOINTERFACE;
        }
        *ppObject = static_cast<IDXGIAdapter*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* pDesc) override {
        if (pDesc == nullptr) {
            return E_INVALIDARG;
        }
        *pDesc = DXGI_ADAPTER_DESC{};
        std::wcsncpy(pDesc->Description, L"Host memory", std::size(pDesc->Description) - 1);
        return S_OK;
    }
};

}  // namespace

HRESULT D3D11DeviceImpl::QueryInterface(const D3DGuid& riid, void** ppObject) {
    if (ppObject == nullptr) {
        return E_POINTER;
    }
    *ppObject = nullptr;
    if (riid == IUnknown::IID() || riid == ID3D11Device::IID()) {
        *ppObject = static_cast<ID3D11Device*>(this);
    } else if (riid == IDXGIDevice::IID()) {
        *ppObject = static_cast<IDXGIDevice*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT D3D11DeviceImpl::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                         const D3D11_SUBRESOURCE_DATA* pInitialData, ID3D11Texture2D** ppTexture2D) {
    if (pDesc == nullptr || ppTexture2D == nullptr) {
        return E_INVALIDARG;
    }
    *ppTexture2D = nullptr;
    std::shared_ptr<TextureStorage> pStorage;
    const HRESULT hr = D3D11Texture2DImpl::CreateStorage(*pDesc, &pStorage);
    if (FAILED(hr)) {
        return hr;
    }
    if (pInitialData != nullptr && pInitialData->pSysMem != nullptr) {
        const bool twoPlanes = pDesc->Format == DXGI_FORMAT_NV12 || pDesc->Format == DXGI_FORMAT_P010;
        const size_t rowBytes = size_t{pDesc->Width} * D3D11FormatBytesPerPixel(pDesc->Format);
        const size_t rows = twoPlanes ? size_t{pDesc->Height} * 3 / 2 : pDesc->Height;
        if (pInitialData->SysMemPitch < rowBytes) {
            return E_INVALIDARG;
        }
        const auto* pSource = static_cast<const uint8_t*>(pInitialData->pSysMem);
        for (size_t row = 0; row < rows; ++row) {
            std::copy_n(pSource + row * pInitialData->SysMemPitch, rowBytes,
                        pStorage->pMemory.get() + row * pStorage->rowPitch);
        }
    }
    auto* pTexture = new (std::nothrow) D3D11Texture2DImpl(this, std::move(pStorage));
    if (pTexture == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppTexture2D = pTexture;
    return S_OK;
}

HRESULT D3D11DeviceImpl::OpenSharedResource(HANDLE hResource, const D3DGuid& riid, void** ppResource) {
    if (ppResource == nullptr) {
        return E_INVALIDARG;
    }
    *ppResource = nullptr;
    std::shared_ptr<TextureStorage> pStorage = SharedTextureRegistry::Instance().Find(hResource);
    if (!pStorage) {
        return E_INVALIDARG;
    }
    auto* pTexture = new (std::nothrow) D3D11Texture2DImpl(this, std::move(pStorage));
    if (pTexture == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = pTexture->QueryInterface(riid, ppResource);
    pTexture->Release();
    return hr;
}

HRESULT D3D11DeviceImpl::GetAdapter(IDXGIAdapter** ppAdapter) {
    if (ppAdapter == nullptr) {
        return E_INVALIDARG;
    }
    *ppAdapter = new (std::nothrow) DXGIAdapterImpl();
    return *ppAdapter != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace d3d11

HRESULT D3D11CreateStandInDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) {
        return E_INVALIDARG;
    }
    *ppDevice = new (std::nothrow) d3d11::D3D11DeviceImpl();
    return *ppDevice != nullptr ? S_OK : E_OUTOFMEMORY;
}

uint32_t D3D11FormatBytesPerPixel(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            return 16;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
        case DXGI_FORMAT_R32G8X24_TYPELESS:
            return 8;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            return 4;
        case DXGI_FORMAT_NV12:
            return 1;
        case DXGI_FORMAT_P010:
            return 2;
        default:
            return 0;
    }
}

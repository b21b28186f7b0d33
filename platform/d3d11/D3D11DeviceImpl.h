#pragma once

#include <atomic>
#include <cstdint>

#include "D3D11StandIn.h"

namespace d3d11 {

// The stand-in device: makes and opens host-memory textures; its DXGI face
// names one adapter.
class D3D11DeviceImpl final : public ID3D11Device, public IDXGIDevice {
public:
    D3D11DeviceImpl() = default;
    ~D3D11DeviceImpl() = default;
    D3D11DeviceImpl(const D3D11DeviceImpl&) = delete;
    D3D11DeviceImpl& operator=(const D3D11DeviceImpl&) = delete;

    HRESULT QueryInterface(const D3DGuid& riid, void** ppObject) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                            ID3D11Texture2D** ppTexture2D) override;
    HRESULT OpenSharedResource(HANDLE hResource, const D3DGuid& riid, void** ppResource) override;
    HRESULT GetAdapter(IDXGIAdapter** ppAdapter) override;

private:
    std::atomic<uint32_t> m_RefCount{1};
};

}  // namespace d3d11

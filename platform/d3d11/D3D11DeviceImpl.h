#pragma once

#include <cstdint>

#include "D3D11StandIn.h"
#include "D3DUnknownImpl.h"

namespace d3d11 {

// The stand-in device: makes and opens host-memory textures; its DXGI face
// names one adapter.
class D3D11DeviceImpl final : public D3DUnknownImpl<ID3D11Device, IDXGIDevice> {
public:
    HRESULT QueryInterface(const D3DGuid& riid, void** ppObject) override;

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                            ID3D11Texture2D** ppTexture2D) override;
    HRESULT OpenSharedResource(HANDLE hResource, const D3DGuid& riid, void** ppResource) override;
    HRESULT GetAdapter(IDXGIAdapter** ppAdapter) override;
};

}  // namespace d3d11

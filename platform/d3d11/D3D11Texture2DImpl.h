#pragma once

#include <cstdint>
#include <memory>

#include "D3D11StandIn.h"
#include "D3DUnknownImpl.h"
#include "KeyedMutex.h"

namespace d3d11 {

// The pixels and the keyed mutex of one texture, shared by its openers.
struct TextureStorage {
    ~TextureStorage();

    D3D11_TEXTURE2D_DESC desc{};
    std::unique_ptr<uint8_t[]> pMemory;
    size_t size = 0;
    uint32_t rowPitch = 0;
    HANDLE sharedHandle = nullptr;  // registered while the storage lives
    std::unique_ptr<KeyedMutex> pKeyedMutex;  // with D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX only
};

// One opener's texture: the creator's, or one made by OpenSharedResource.
class D3D11Texture2DImpl final : public D3DUnknownImpl<ID3D11Texture2D, IDXGIResource, IDXGIKeyedMutex> {
public:
    D3D11Texture2DImpl(ID3D11Device* pDevice, std::shared_ptr<TextureStorage> pStorage);
    ~D3D11Texture2DImpl() override;

    // Validates the description and allocates zeroed memory (64-bit sizes).
    static HRESULT CreateStorage(const D3D11_TEXTURE2D_DESC& desc, std::shared_ptr<TextureStorage>* ppStorage);

    HRESULT QueryInterface(const D3DGuid& riid, void** ppObject) override;

    void GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override;
    void GetDevice(ID3D11Device** ppDevice) override;
    HRESULT GetHostMemory(D3D11_HOST_MEMORY* pMemory) override;
    HRESULT GetSharedHandle(HANDLE* pSharedHandle) override;
    HRESULT AcquireSync(uint64_t key, uint32_t milliseconds) override;
    HRESULT ReleaseSync(uint64_t key) override;

private:
    ID3D11Device* m_pDevice;  // held
    std::shared_ptr<TextureStorage> m_pStorage;
};

}  // namespace d3d11

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "D3D11StandIn.h"
#include "SurfaceFormats.h"
#include "VemoDataImpl.h"
#include "VemoInterface.h"

namespace vemo::runtime {

class VemoSurfaceImpl;

// A plane of a surface; its count is its surface's.
class VemoPlaneImpl final : public VemoPlane {
public:
    uint32_t Acquire() override;
    uint32_t Release() override;
    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override;

    VEMO_PLANE_TYPE GetType() override { return m_Layout.type; }
    void* GetNative() override;
    int32_t GetPixelSizeInBytes() override { return m_Layout.pixelSize; }
    int32_t GetOffsetX() override;
    int32_t GetOffsetY() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetHPitch() override { return m_Pitch; }
    int32_t GetVPitch() override { return m_Rows; }

    // Pixel (0, 0) in host memory, for either memory type, and the bytes from there.
    uint8_t* GetHostData();
    size_t GetHostSize() const { return size_t(m_Pitch) * size_t(m_Rows); }
    int32_t GetFullWidth() const { return m_FullWidth; }
    VemoSurfaceImpl* GetSurface() const { return m_pSurface; }

private:
    friend class VemoSurfaceImpl;

    VemoSurfaceImpl* m_pSurface = nullptr;
    PlaneLayout m_Layout{};
    int32_t m_FullWidth = 0;
    int32_t m_Rows = 0;
    int32_t m_Pitch = 0;
    size_t m_Offset = 0;  // from the start of the surface's memory
};

// A picture in host memory or in a texture of the Direct3D 11 stand-in
// (whose memory is host memory too, so moving between the two copies
// nothing when a texture is there).
class VemoSurfaceImpl final : public VemoInterfaceImpl<VemoDataImpl<VemoSurface>> {
public:
    // pDevice (may be null) is kept for a later move into Direct3D 11 memory.
    static VEMO_RESULT CreateHost(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height, ID3D11Device* pDevice,
                                  VemoSurface** ppSurface);
    static VEMO_RESULT CreateDX11(ID3D11Device* pDevice, VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                  VemoSurface** ppSurface);
    // No copy: the surface holds the texture.
    static VEMO_RESULT WrapDX11(ID3D11Texture2D* pTexture, VemoSurface** ppSurface);

    ~VemoSurfaceImpl() override;

    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_SURFACE; }
    VEMO_RESULT Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) override;
    VEMO_RESULT Convert(VEMO_MEMORY_TYPE type) override;

    VEMO_SURFACE_FORMAT GetFormat() override { return m_Format; }
    size_t GetPlanesCount() override { return m_Layout.planeCount; }
    VemoPlane* GetPlaneAt(size_t index) override;
    VemoPlane* GetPlane(VEMO_PLANE_TYPE type) override;
    VEMO_RESULT SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) override;

    // The crop in first-plane pixels.
    int32_t GetCropX() const { return m_CropX; }
    int32_t GetCropY() const { return m_CropY; }
    int32_t GetCropWidth() const { return m_CropWidth; }
    int32_t GetCropHeight() const { return m_CropHeight; }
    ID3D11Texture2D* GetTexture() const { return m_pTexture; }
    uint8_t* GetHostBase();

private:
    VemoSurfaceImpl(VEMO_SURFACE_FORMAT format, const SurfaceLayout& layout, int32_t width, int32_t height);
    static VEMO_RESULT CheckSize(const SurfaceLayout& layout, int32_t width, int32_t height);
    // The out pointer cleared, the format known and the size allowed.
    static VEMO_RESULT CheckRequest(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                    VemoSurface** ppSurface, SurfaceLayout* pLayout);

    VEMO_RESULT AllocateHost();
    void UseTexture(ID3D11Texture2D* pTexture);
    VEMO_RESULT MoveIntoTexture();
    void CopyPixelsTo(VemoSurfaceImpl& target);

    const VEMO_SURFACE_FORMAT m_Format;
    const SurfaceLayout m_Layout;
    const int32_t m_Width;
    const int32_t m_Height;
    int32_t m_CropX = 0;
    int32_t m_CropY = 0;
    int32_t m_CropWidth;
    int32_t m_CropHeight;
    std::unique_ptr<uint8_t[]> m_pHostMemory;
    ID3D11Texture2D* m_pTexture = nullptr;  // held
    ID3D11Device* m_pDevice = nullptr;      // held; may be null
    VemoPlaneImpl m_Planes[3];
};

}  // namespace vemo::runtime

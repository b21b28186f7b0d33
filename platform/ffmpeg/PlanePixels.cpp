/*
 * Finds the CPU address and row pitch of a plane's visible picture by choosing a base pointer per
 * memory type and then adding the crop offsets. Exits before that last step return the default
 * null result, so callers test pData.
 */
#include "PlanePixels.h"

#include "D3D11StandIn.h"

namespace vemo {

PlanePixels GetPlanePixels(VemoSurface* pSurface, VemoPlane* pPlane) {
    PlanePixels pixels;
    if (pSurface == nullptr || pPlane == nullptr || pPlane->GetNative() == nullptr) {
        return pixels;
    }
    uint8_t* pBase = nullptr;
    int32_t pitch = pPlane->GetHPitch();
    switch (pSurface->GetMemoryType()) {
        case VEMO_MEMORY_HOST:
            pBase = static_cast<uint8_t*>(pPlane->GetNative());
            break;
        case VEMO_MEMORY_DX11: {
            auto* pTexture = static_cast<ID3D11Texture2D*>(pPlane->GetNative());
            D3D11_HOST_MEMORY memory{};
            D3D11_TEXTURE2D_DESC desc{};
            if (pTexture->GetHostMemory(&memory) != S_OK || memory.pData == nullptr) {
                return pixels;
            }
            pTexture->GetDesc(&desc);
            pitch = static_cast<int32_t>(memory.RowPitch);
            pBase = memory.pData;
            // Chroma starts after all rows of the texture, not of the crop: height 1088 with pitch
            // 2048 puts it 2,228,224 bytes in.
            if (pPlane->GetType() == VEMO_PLANE_UV) {
                pBase += static_cast<size_t>(desc.Height) * memory.RowPitch;
            }
            break;
        }
        default:
            return pixels;
    }
    pixels.pData = pBase + static_cast<ptrdiff_t>(pPlane->GetOffsetY()) * pitch +
                   static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes();
    pixels.pitch = pitch;
    return pixels;
}

}  // namespace vemo

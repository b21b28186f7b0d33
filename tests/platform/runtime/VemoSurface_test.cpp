#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "D3D11StandIn.h"
#include "RuntimeLibrary.h"
#include "VemoPropertyStorage.h"

namespace vemo::test {
namespace {

using SurfaceTest = RuntimeDX11Test;

ID3D11Texture2D* MakeTexture(void* pDevice, uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t misc) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.BindFlags = format == DXGI_FORMAT_R32G8X24_TYPELESS ? uint32_t{D3D11_BIND_SHADER_RESOURCE} : 0x28u;
    desc.MiscFlags = misc;
    ID3D11Texture2D* pTexture = nullptr;
    EXPECT_EQ(static_cast<ID3D11Device*>(pDevice)->CreateTexture2D(&desc, nullptr, &pTexture), S_OK);
    return pTexture;
}

struct PlaneShape {
    VEMO_PLANE_TYPE type;
    int32_t pixelSize;
    int32_t width;
    int32_t height;
};

struct LayoutCase {
    const char* name;
    VEMO_SURFACE_FORMAT format;
    std::vector<PlaneShape> planes;  // of a 64x32 surface
};

TEST_F(SurfaceTest, HostSurfacesHaveThePlanesOfTheirFormat) {
    const LayoutCase cases[] = {
        {"NV12", VEMO_SURFACE_NV12, {{VEMO_PLANE_Y, 1, 64, 32}, {VEMO_PLANE_UV, 2, 32, 16}}},
        {"P010", VEMO_SURFACE_P010, {{VEMO_PLANE_Y, 2, 64, 32}, {VEMO_PLANE_UV, 4, 32, 16}}},
        {"YV12", VEMO_SURFACE_YV12, {{VEMO_PLANE_Y, 1, 64, 32}, {VEMO_PLANE_V, 1, 32, 16}, {VEMO_PLANE_U, 1, 32, 16}}},
        {"YUV420P",
         VEMO_SURFACE_YUV420P,
         {{VEMO_PLANE_Y, 1, 64, 32}, {VEMO_PLANE_U, 1, 32, 16}, {VEMO_PLANE_V, 1, 32, 16}}},
        {"BGRA", VEMO_SURFACE_BGRA, {{VEMO_PLANE_PACKED, 4, 64, 32}}},
        {"RGBA", VEMO_SURFACE_RGBA, {{VEMO_PLANE_PACKED, 4, 64, 32}}},
        {"R10G10B10A2", VEMO_SURFACE_R10G10B10A2, {{VEMO_PLANE_PACKED, 4, 64, 32}}},
        {"RGBA_F16", VEMO_SURFACE_RGBA_F16, {{VEMO_PLANE_PACKED, 8, 64, 32}}},
        {"GRAY8", VEMO_SURFACE_GRAY8, {{VEMO_PLANE_PACKED, 1, 64, 32}}},
        {"YUY2", VEMO_SURFACE_YUY2, {{VEMO_PLANE_PACKED, 2, 64, 32}}},
    };
    for (const LayoutCase& c : cases) {
        VemoInterfacePtr_T<VemoSurface> surface;
        ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, c.format, 64, 32, &surface), VEMO_OK) << c.name;
        EXPECT_EQ(surface->GetFormat(), c.format);
        EXPECT_EQ(surface->GetMemoryType(), VEMO_MEMORY_HOST);
        ASSERT_EQ(surface->GetPlanesCount(), c.planes.size()) << c.name;
        const uint8_t* pPreviousEnd = nullptr;
        for (size_t i = 0; i < c.planes.size(); ++i) {
            VemoPlane* pPlane = surface->GetPlaneAt(i);
            ASSERT_NE(pPlane, nullptr);
            EXPECT_EQ(pPlane->GetType(), c.planes[i].type) << c.name << " plane " << i;
            EXPECT_EQ(surface->GetPlane(c.planes[i].type), pPlane);
            EXPECT_EQ(pPlane->GetPixelSizeInBytes(), c.planes[i].pixelSize) << c.name;
            EXPECT_EQ(pPlane->GetWidth(), c.planes[i].width) << c.name;
            EXPECT_EQ(pPlane->GetHeight(), c.planes[i].height) << c.name;
            EXPECT_EQ(pPlane->GetVPitch(), c.planes[i].height) << c.name;
            EXPECT_GE(pPlane->GetHPitch(), c.planes[i].width * c.planes[i].pixelSize);
            EXPECT_EQ(pPlane->GetHPitch() % 64, 0);
            const auto* pData = static_cast<const uint8_t*>(pPlane->GetNative());
            ASSERT_NE(pData, nullptr);
            if (pPreviousEnd != nullptr) {
                EXPECT_GE(pData, pPreviousEnd) << "planes do not overlap";
            }
            pPreviousEnd = pData + size_t(pPlane->GetHPitch()) * pPlane->GetVPitch();
        }
        EXPECT_EQ(surface->GetPlaneAt(c.planes.size()), nullptr);
    }
}

TEST_F(SurfaceTest, CropMovesEveryPlaneByItsSubsampling) {
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_NV12, 128, 64, &surface), VEMO_OK);
    ASSERT_EQ(surface->SetCrop(64, 10, 64, 40), VEMO_OK);  // the right eye
    VemoPlane* pY = surface->GetPlane(VEMO_PLANE_Y);
    VemoPlane* pUV = surface->GetPlane(VEMO_PLANE_UV);
    EXPECT_EQ(pY->GetOffsetX(), 64);
    EXPECT_EQ(pY->GetOffsetY(), 10);
    EXPECT_EQ(pY->GetWidth(), 64);
    EXPECT_EQ(pY->GetHeight(), 40);
    EXPECT_EQ(pUV->GetOffsetX(), 32);
    EXPECT_EQ(pUV->GetOffsetY(), 5);
    EXPECT_EQ(pUV->GetWidth(), 32);
    EXPECT_EQ(pUV->GetHeight(), 20);

    for (auto [x, y, w, h] : {std::array<int32_t, 4>{-1, 0, 10, 10}, {0, 0, 0, 10}, {0, 0, 129, 64},
                              {100, 0, 29, 64}, {0, 60, 128, 5}, {INT32_MAX, 0, INT32_MAX, 1}}) {
        EXPECT_EQ(surface->SetCrop(x, y, w, h), VEMO_OUT_OF_RANGE) << x << " " << y << " " << w << " " << h;
    }
    EXPECT_EQ(pY->GetOffsetX(), 64) << "a refused crop changes nothing";
    ASSERT_EQ(surface->SetCrop(0, 0, 128, 64), VEMO_OK);
    EXPECT_EQ(pUV->GetWidth(), 64);
}

TEST_F(SurfaceTest, APlaneHoldsItsSurface) {
    VemoSurface* pSurface = nullptr;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_BGRA, 16, 16, &pSurface), VEMO_OK);
    VemoInterfacePtr_T<VemoPlane> plane(pSurface->GetPlaneAt(0));
    pSurface->Release();
    EXPECT_EQ(plane->GetWidth(), 16) << "still alive through the plane";
    EXPECT_TRUE(VemoInterfacePtr_T<VemoPlane>::QueryFrom(plane.GetPtr()));
    EXPECT_FALSE(VemoInterfacePtr_T<VemoSurface>::QueryFrom(plane.GetPtr()));
}

// A shared texture as the direct-mode component makes it, wrapped without a copy.
TEST_F(SurfaceTest, SurfaceFromATextureSharesItsMemory) {
    ID3D11Texture2D* pTexture = MakeTexture(context->GetDX11Device(VEMO_DX11_0), 48, 20,
                                            DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, D3D11_RESOURCE_MISC_SHARED);
    ASSERT_NE(pTexture, nullptr);
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->CreateSurfaceFromDX11Native(pTexture, &surface), VEMO_OK);
    EXPECT_EQ(pTexture->Release(), 1u) << "the surface holds the texture";

    EXPECT_EQ(surface->GetMemoryType(), VEMO_MEMORY_DX11);
    EXPECT_EQ(surface->GetFormat(), VEMO_SURFACE_RGBA);
    VemoPlane* pPlane = surface->GetPlaneAt(0);
    ASSERT_EQ(pPlane->GetNative(), pTexture) << "the plane's native texture";
    EXPECT_EQ(pPlane->GetWidth(), 48);
    D3D11_TEXTURE2D_DESC seen{};
    static_cast<ID3D11Texture2D*>(pPlane->GetNative())->GetDesc(&seen);
    EXPECT_EQ(seen.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB) << "the format check reads the texture";

    // The host renders into the texture; the surface in host memory sees it.
    D3D11_HOST_MEMORY memory{};
    ASSERT_EQ(pTexture->GetHostMemory(&memory), S_OK);
    memory.pData[memory.RowPitch * 3 + 8] = 0x5A;
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    EXPECT_EQ(surface->GetMemoryType(), VEMO_MEMORY_HOST);
    EXPECT_EQ(pPlane->GetNative(), memory.pData) << "no copy";
    EXPECT_EQ(pPlane->GetHPitch(), int32_t(memory.RowPitch));
    EXPECT_EQ(static_cast<uint8_t*>(pPlane->GetNative())[memory.RowPitch * 3 + 8], 0x5A);
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_DX11), VEMO_OK);
    EXPECT_EQ(pPlane->GetNative(), pTexture);
    EXPECT_EQ(surface->Convert(VEMO_MEMORY_VULKAN), VEMO_NOT_SUPPORTED);
}

TEST_F(SurfaceTest, TwoPlaneTextureSurfaceFindsItsChromaRows) {
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_DX11, VEMO_SURFACE_NV12, 64, 32, &surface), VEMO_OK);
    auto* pTexture = static_cast<ID3D11Texture2D*>(surface->GetPlaneAt(0)->GetNative());
    D3D11_TEXTURE2D_DESC desc{};
    pTexture->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
    D3D11_HOST_MEMORY memory{};
    ASSERT_EQ(pTexture->GetHostMemory(&memory), S_OK);
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    EXPECT_EQ(surface->GetPlane(VEMO_PLANE_UV)->GetNative(), memory.pData + size_t(memory.RowPitch) * 32);
}

TEST_F(SurfaceTest, HostSurfaceMovesIntoATextureWithItsPixels) {
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_BGRA, 20, 10, &surface), VEMO_OK);
    VemoPlane* pPlane = surface->GetPlaneAt(0);
    auto* pPixels = static_cast<uint8_t*>(pPlane->GetNative());
    for (int32_t row = 0; row < 10; ++row) {
        std::memset(pPixels + row * pPlane->GetHPitch(), row + 1, 80);
    }
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_DX11), VEMO_OK);
    auto* pTexture = static_cast<ID3D11Texture2D*>(pPlane->GetNative());
    D3D11_HOST_MEMORY memory{};
    ASSERT_EQ(pTexture->GetHostMemory(&memory), S_OK);
    for (int32_t row = 0; row < 10; ++row) {
        EXPECT_EQ(memory.pData[row * memory.RowPitch + 79], row + 1) << row;
    }
}

TEST_F(SurfaceTest, DuplicateCopiesPixelsCropTagsAndTimes) {
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_DX11, VEMO_SURFACE_BGRA, 32, 8, &surface), VEMO_OK);
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    auto* pPixels = static_cast<uint8_t*>(surface->GetPlaneAt(0)->GetNative());
    pPixels[5] = 77;
    surface->SetCrop(16, 0, 16, 8);
    surface->SetPts(111);
    SetProperty(surface, L"PoseUsed", int64_t{9});

    for (VEMO_MEMORY_TYPE type : {VEMO_MEMORY_HOST, VEMO_MEMORY_DX11}) {
        VemoInterfacePtr_T<VemoData> data;
        ASSERT_EQ(surface->Duplicate(type, &data), VEMO_OK);
        auto copy = VemoInterfacePtr_T<VemoSurface>::QueryFrom(data.GetPtr());
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->GetMemoryType(), type);
        EXPECT_EQ(copy->GetPlaneAt(0)->GetOffsetX(), 16);
        EXPECT_EQ(copy->GetPts(), 111);
        EXPECT_TRUE(copy->HasProperty(L"PoseUsed"));
        ASSERT_EQ(copy->Convert(VEMO_MEMORY_HOST), VEMO_OK);
        EXPECT_EQ(static_cast<uint8_t*>(copy->GetPlaneAt(0)->GetNative())[5], 77);
    }
}

TEST_F(SurfaceTest, ATextureOfAnotherFormatIsOnePlaneOfItsTexels) {
    ID3D11Texture2D* pTexture =
        MakeTexture(context->GetDX11Device(VEMO_DX11_0), 8, 8, DXGI_FORMAT_R32G8X24_TYPELESS, 0);
    ASSERT_NE(pTexture, nullptr);
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->CreateSurfaceFromDX11Native(pTexture, &surface), VEMO_OK);
    pTexture->Release();
    EXPECT_EQ(surface->GetFormat(), VEMO_SURFACE_UNKNOWN);
    ASSERT_EQ(surface->GetPlanesCount(), 1u);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetPixelSizeInBytes(), 8);
    VemoInterfacePtr_T<VemoData> copy;
    EXPECT_EQ(surface->Duplicate(VEMO_MEMORY_HOST, &copy), VEMO_NOT_SUPPORTED);
}

}  // namespace
}  // namespace vemo::test

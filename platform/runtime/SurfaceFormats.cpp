#include "SurfaceFormats.h"

namespace vemo::runtime {

bool GetSurfaceLayout(VEMO_SURFACE_FORMAT format, SurfaceLayout* pLayout) {
    SurfaceLayout layout;
    auto packed = [&](int32_t pixelSize) {
        layout.planeCount = 1;
        layout.planes[0] = {VEMO_PLANE_PACKED, pixelSize, 0, 0};
    };
    auto yuv420 = [&](VEMO_PLANE_TYPE second, VEMO_PLANE_TYPE third) {
        layout.planeCount = 3;
        layout.planes[0] = {VEMO_PLANE_Y, 1, 0, 0};
        layout.planes[1] = {second, 1, 1, 1};
        layout.planes[2] = {third, 1, 1, 1};
        layout.evenWidth = layout.evenHeight = true;
    };
    auto biPlanar = [&](int32_t sampleSize) {
        layout.planeCount = 2;
        layout.planes[0] = {VEMO_PLANE_Y, sampleSize, 0, 0};
        layout.planes[1] = {VEMO_PLANE_UV, 2 * sampleSize, 1, 1};
        layout.evenWidth = layout.evenHeight = true;
    };
    switch (format) {
        case VEMO_SURFACE_NV12:
            biPlanar(1);
            break;
        case VEMO_SURFACE_P010:
            biPlanar(2);
            break;
        case VEMO_SURFACE_YV12:
            yuv420(VEMO_PLANE_V, VEMO_PLANE_U);
            break;
        case VEMO_SURFACE_YUV420P:
            yuv420(VEMO_PLANE_U, VEMO_PLANE_V);
            break;
        case VEMO_SURFACE_BGRA:
        case VEMO_SURFACE_ARGB:
        case VEMO_SURFACE_RGBA:
        case VEMO_SURFACE_R10G10B10A2:
            packed(4);
            break;
        case VEMO_SURFACE_RGBA_F16:
            packed(8);
            break;
        case VEMO_SURFACE_GRAY8:
            packed(1);
            break;
        case VEMO_SURFACE_U8V8:
            packed(2);
            break;
        case VEMO_SURFACE_YUY2:
        case VEMO_SURFACE_UYVY:
            packed(2);
            layout.evenWidth = true;
            break;
        default:
            return false;
    }
    *pLayout = layout;
    return true;
}

DXGI_FORMAT SurfaceFormatToDXGI(VEMO_SURFACE_FORMAT format) {
    switch (format) {
        case VEMO_SURFACE_BGRA:
            return DXGI_FORMAT_B8G8R8A8_UNORM;
        case VEMO_SURFACE_RGBA:
            return DXGI_FORMAT_R8G8B8A8_UNORM;
        case VEMO_SURFACE_NV12:
            return DXGI_FORMAT_NV12;
        case VEMO_SURFACE_P010:
            return DXGI_FORMAT_P010;
        case VEMO_SURFACE_RGBA_F16:
            return DXGI_FORMAT_R16G16B16A16_FLOAT;
        case VEMO_SURFACE_R10G10B10A2:
            return DXGI_FORMAT_R10G10B10A2_UNORM;
        default:
            return DXGI_FORMAT_UNKNOWN;
    }
}

VEMO_SURFACE_FORMAT DXGIToSurfaceFormat(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            return VEMO_SURFACE_BGRA;
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return VEMO_SURFACE_RGBA;
        case DXGI_FORMAT_NV12:
            return VEMO_SURFACE_NV12;
        case DXGI_FORMAT_P010:
            return VEMO_SURFACE_P010;
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return VEMO_SURFACE_RGBA_F16;
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return VEMO_SURFACE_R10G10B10A2;
        default:
            return VEMO_SURFACE_UNKNOWN;
    }
}

}  // namespace vemo::runtime

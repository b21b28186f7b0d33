#pragma once

#include <cstddef>
#include <cstdint>

#include "D3D11StandIn.h"
#include "VemoRuntime.h"

namespace vemo::runtime {

struct PlaneLayout {
    VEMO_PLANE_TYPE type;
    int32_t pixelSize;  // bytes
    int32_t xShift;     // subsampling: plane width = surface width >> xShift (rounded up)
    int32_t yShift;
};

struct SurfaceLayout {
    size_t planeCount = 0;
    PlaneLayout planes[3]{};
    bool evenWidth = false;  // subsampled or pixel pairs
    bool evenHeight = false;
};

// False for a format the runtime does not know.
bool GetSurfaceLayout(VEMO_SURFACE_FORMAT format, SurfaceLayout* pLayout);

// The texture format of a surface format in Direct3D 11 memory;
// DXGI_FORMAT_UNKNOWN when there is none.
DXGI_FORMAT SurfaceFormatToDXGI(VEMO_SURFACE_FORMAT format);
// VEMO_SURFACE_UNKNOWN for a texture format without a surface format.
VEMO_SURFACE_FORMAT DXGIToSurfaceFormat(DXGI_FORMAT format);

}  // namespace vemo::runtime

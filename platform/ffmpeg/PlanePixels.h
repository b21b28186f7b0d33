#pragma once

#include <cstdint>

#include "VemoRuntime.h"

namespace vemo {

// Where a plane's visible picture lies in host memory: its first byte (pixel
// (0, 0) of the crop) and the bytes from one row to the next. Host planes
// point at their memory; Direct3D 11 planes hold a stand-in texture, whose
// host memory is read in place (chroma rows after the luma rows).
struct PlanePixels {
    uint8_t* pData = nullptr;
    int32_t pitch = 0;
};

// Null data when the plane's memory cannot be reached from the CPU.
PlanePixels GetPlanePixels(VemoSurface* pSurface, VemoPlane* pPlane);

}  // namespace vemo

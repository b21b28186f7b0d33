/*
 * Builds pictures as planes over one block of memory, which is either host memory the surface owns
 * or the memory of a Direct3D 11 texture it holds. The creating functions check the request,
 * construct the surface and then set each plane's pitch and offset; after that a plane finds its
 * pixels through its surface. The crop is stored once, and each plane scales it by its own shifts.
 * Convert changes the memory type in place, while Duplicate makes a separate surface with a copy
 * of the pixels. A plane forwards its count to the surface, so holding a plane keeps the whole
 * picture alive.
 */
#include "VemoSurfaceImpl.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "RuntimeLimits.h"

namespace vemo::runtime {

namespace {

constexpr int32_t kRowAlignment = 64;

// Divides by a power of two and rounds up, so an odd last column or row still gets a sample: 5
// with shift 1 gives (5 + 1) >> 1 = 3, and shift 0 gives the value itself.
int32_t Shifted(int32_t value, int32_t shift) { return (value + (1 << shift) - 1) >> shift; }

}  // namespace

uint32_t VemoPlaneImpl::Acquire() { return m_pSurface->Acquire(); }
uint32_t VemoPlaneImpl::Release() { return m_pSurface->Release(); }

VEMO_RESULT VemoPlaneImpl::QueryInterface(const VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // Only the plane's own identities are answered; the surface cannot be queried from here. On
    // refusal *ppInterface is not written.
    if (!(iid == VemoInterface::IID() || iid == VemoPlane::IID())) {
        return VEMO_NO_INTERFACE;
    }
    *ppInterface = static_cast<VemoPlane*>(this);
    Acquire();
    return VEMO_OK;
}

void* VemoPlaneImpl::GetNative() {
    // Goes by the memory type, not by whether a texture is held: after a Convert to host memory
    // the surface still has its texture, but the plane must give a byte pointer. In Direct3D 11
    // memory every plane gives the same texture.
    if (m_pSurface->GetMemoryType() == VEMO_MEMORY_DX11) {
        return m_pSurface->GetTexture();
    }
    return GetHostData();
}

uint8_t* VemoPlaneImpl::GetHostData() {
    uint8_t* pBase = m_pSurface->GetHostBase();
    // A null base has to stay null; adding the offset would give a later plane a pointer that
    // looks valid.
    return pBase != nullptr ? pBase + m_Offset : nullptr;
}

// Rounds down, so the sample that covers the crop's left edge is included: x = 3 with shift 1
// gives 1.
int32_t VemoPlaneImpl::GetOffsetX() { return m_pSurface->GetCropX() >> m_Layout.xShift; }
int32_t VemoPlaneImpl::GetOffsetY() { return m_pSurface->GetCropY() >> m_Layout.yShift; }

int32_t VemoPlaneImpl::GetWidth() {
    const int32_t x = m_pSurface->GetCropX();
    // Right edge rounded up minus left edge rounded down, which counts each sample the crop
    // touches. With x = 3, width 4 and shift 1 that is 4 - 1 = 3 samples, where halving the width
    // would give 2.
    return Shifted(x + m_pSurface->GetCropWidth(), m_Layout.xShift) - (x >> m_Layout.xShift);
}

int32_t VemoPlaneImpl::GetHeight() {
    const int32_t y = m_pSurface->GetCropY();
    return Shifted(y + m_pSurface->GetCropHeight(), m_Layout.yShift) - (y >> m_Layout.yShift);
}

// The crop starts as the whole picture. Pitches and offsets are still zero here, so the planes are
// not usable until AllocateHost or UseTexture has run.
VemoSurfaceImpl::VemoSurfaceImpl(VEMO_SURFACE_FORMAT format, const SurfaceLayout& layout, int32_t width,
                                 int32_t height)
    : m_Format(format), m_Layout(layout), m_Width(width), m_Height(height), m_CropWidth(width), m_CropHeight(height) {
    for (size_t i = 0; i < m_Layout.planeCount; ++i) {
        VemoPlaneImpl& plane = m_Planes[i];
        // Not counted: the planes are members of the surface, and a count held by them would keep
        // it from ever being destroyed.
        plane.m_pSurface = this;
        plane.m_Layout = m_Layout.planes[i];
        plane.m_FullWidth = Shifted(width, plane.m_Layout.xShift);
        plane.m_Rows = Shifted(height, plane.m_Layout.yShift);
    }
}

VemoSurfaceImpl::~VemoSurfaceImpl() {
    // Either pointer may be null, for example when AllocateHost failed before a device was stored.
    if (m_pTexture != nullptr) {
        m_pTexture->Release();
    }
    if (m_pDevice != nullptr) {
        m_pDevice->Release();
    }
}

VEMO_RESULT VemoSurfaceImpl::CheckSize(const SurfaceLayout& layout, int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        return VEMO_INVALID_ARG;
    }
    if (width > kMaxSurfaceDimension || height > kMaxSurfaceDimension) {
        return VEMO_OUT_OF_RANGE;
    }
    // Layouts that ask for even sizes refuse odd ones: with evenWidth set, a width of 5 is an
    // invalid argument, while too large a size is out of range.
    if ((layout.evenWidth && width % 2 != 0) || (layout.evenHeight && height % 2 != 0)) {
        return VEMO_INVALID_ARG;
    }
    return VEMO_OK;
}

VEMO_RESULT VemoSurfaceImpl::CheckRequest(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                          VemoSurface** ppSurface, SurfaceLayout* pLayout) {
    if (ppSurface == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppSurface = nullptr;
    if (!GetSurfaceLayout(format, pLayout)) {
        return VEMO_INVALID_ARG;
    }
    return CheckSize(*pLayout, width, height);
}

VEMO_RESULT VemoSurfaceImpl::AllocateHost() {
    size_t offset = 0;
    for (size_t i = 0; i < m_Layout.planeCount; ++i) {
        VemoPlaneImpl& plane = m_Planes[i];
        const size_t rowBytes = size_t(plane.m_FullWidth) * size_t(plane.m_Layout.pixelSize);
        // Rounds the row up to the alignment: 100 pixels of 4 bytes are 400 bytes, (400 + 63) / 64
        // = 7, so the pitch is 448.
        plane.m_Pitch = static_cast<int32_t>((rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
        plane.m_Offset = offset;
        // GetHostSize multiplies the pitch by the rows, so the pitch must be set before this.
        // After the loop the offset is the size of all planes together.
        offset += plane.GetHostSize();
    }
    // The empty parentheses zero the memory, so a new surface does not show old heap content.
    m_pHostMemory.reset(new (std::nothrow) uint8_t[offset]());
    return m_pHostMemory ? VEMO_OK : VEMO_OUT_OF_MEMORY;
}

// Takes over one reference to the texture without adding it, so the caller must have one to give.
// CreateDX11 gives the one from creation; WrapDX11 and MoveIntoTexture add one first.
void VemoSurfaceImpl::UseTexture(ID3D11Texture2D* pTexture) {
    D3D11_HOST_MEMORY memory{};
    pTexture->GetHostMemory(&memory);
    // The stand-in's two-plane textures put the chroma rows after the luma rows.
    size_t offset = 0;
    for (size_t i = 0; i < m_Layout.planeCount; ++i) {
        VemoPlaneImpl& plane = m_Planes[i];
        // All planes share the texture's row pitch. With a pitch of 1920 and 1080 luma rows, the
        // second plane starts at byte 2073600.
        plane.m_Pitch = static_cast<int32_t>(memory.RowPitch);
        plane.m_Offset = offset;
        offset += plane.GetHostSize();
    }
    m_pTexture = pTexture;
    // Frees the old pixels, so they must be copied into the texture before this call; host
    // pointers taken earlier are no longer valid.
    m_pHostMemory.reset();
    SetMemoryType(VEMO_MEMORY_DX11);
}

uint8_t* VemoSurfaceImpl::GetHostBase() {
    // Tests for the texture and not the memory type, since after a Convert to host memory the
    // pixels still lie in the texture.
    if (m_pTexture != nullptr) {
        D3D11_HOST_MEMORY memory{};
        return SUCCEEDED(m_pTexture->GetHostMemory(&memory)) ? memory.pData : nullptr;
    }
    return m_pHostMemory.get();
}

VEMO_RESULT VemoSurfaceImpl::CreateHost(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height,
                                        ID3D11Device* pDevice, VemoSurface** ppSurface) {
    SurfaceLayout layout;
    VEMO_RESULT result = CheckRequest(format, width, height, ppSurface, &layout);
    if (result != VEMO_OK) {
        return result;
    }
    auto* pSurface = new (std::nothrow) VemoSurfaceImpl(format, layout, width, height);
    if (pSurface == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    // The holder releases the surface if the allocation below fails; on success Detach passes the
    // reference on to the caller.
    VemoInterfacePtr_T<VemoSurface> holder(pSurface);
    result = pSurface->AllocateHost();
    if (result != VEMO_OK) {
        return result;
    }
    if (pDevice != nullptr) {
        // Balanced by the Release in the destructor.
        pDevice->AddRef();
        pSurface->m_pDevice = pDevice;
    }
    *ppSurface = holder.Detach();
    return VEMO_OK;
}

VEMO_RESULT VemoSurfaceImpl::CreateDX11(ID3D11Device* pDevice, VEMO_SURFACE_FORMAT format, int32_t width,
                                        int32_t height, VemoSurface** ppSurface) {
    SurfaceLayout layout;
    const VEMO_RESULT result = CheckRequest(format, width, height, ppSurface, &layout);
    if (result != VEMO_OK) {
        return result;
    }
    // Checked after the request, so a bad format or size is reported even when there is no device.
    if (pDevice == nullptr) {
        return VEMO_NOT_INITIALIZED;
    }
    const DXGI_FORMAT textureFormat = SurfaceFormatToDXGI(format);
    // A format can have a layout but no texture format; such a surface can exist only in host
    // memory.
    if (textureFormat == DXGI_FORMAT_UNKNOWN) {
        return VEMO_NOT_SUPPORTED;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<uint32_t>(width);
    desc.Height = static_cast<uint32_t>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = textureFormat;
    desc.SampleDesc = {1, 0};
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* pTexture = nullptr;
    const HRESULT hr = pDevice->CreateTexture2D(&desc, nullptr, &pTexture);
    if (FAILED(hr)) {
        return hr == E_OUTOFMEMORY ? VEMO_OUT_OF_MEMORY : VEMO_FAIL;
    }
    auto* pSurface = new (std::nothrow) VemoSurfaceImpl(format, layout, width, height);
    if (pSurface == nullptr) {
        // No surface has taken the texture yet, so it must be released here.
        pTexture->Release();
        return VEMO_OUT_OF_MEMORY;
    }
    pSurface->UseTexture(pTexture);
    pDevice->AddRef();
    pSurface->m_pDevice = pDevice;
    return VemoCreateAcquired(pSurface, ppSurface);
}

VEMO_RESULT VemoSurfaceImpl::WrapDX11(ID3D11Texture2D* pTexture, VemoSurface** ppSurface) {
    if (ppSurface == nullptr || pTexture == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppSurface = nullptr;
    D3D11_TEXTURE2D_DESC desc{};
    pTexture->GetDesc(&desc);
    VEMO_SURFACE_FORMAT format = DXGIToSurfaceFormat(desc.Format);
    SurfaceLayout layout;
    if (!GetSurfaceLayout(format, &layout)) {
        // A texture without a surface format (depth, say) is one plane of its texels.
        const uint32_t texelSize = D3D11FormatBytesPerPixel(desc.Format);
        if (texelSize == 0) {
            return VEMO_NOT_SUPPORTED;
        }
        // The unknown format marks the surface as one that Duplicate refuses, as a new texture
        // could not be made from it.
        format = VEMO_SURFACE_UNKNOWN;
        layout.planeCount = 1;
        layout.planes[0] = {VEMO_PLANE_PACKED, static_cast<int32_t>(texelSize), 0, 0};
    }
    // The sizes are compared unsigned before the casts, so a huge value cannot turn into a
    // negative int32_t.
    if (desc.Width > uint32_t(kMaxSurfaceDimension) || desc.Height > uint32_t(kMaxSurfaceDimension) ||
        CheckSize(layout, int32_t(desc.Width), int32_t(desc.Height)) != VEMO_OK) {
        return VEMO_INVALID_ARG;
    }
    auto* pSurface = new (std::nothrow) VemoSurfaceImpl(format, layout, int32_t(desc.Width), int32_t(desc.Height));
    if (pSurface == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    // UseTexture takes over this reference; the caller keeps its own.
    pTexture->AddRef();
    pSurface->UseTexture(pTexture);
    // GetDevice returns the device with a reference added, as in Direct3D 11, so there is no
    // AddRef here as there is in CreateDX11.
    pTexture->GetDevice(&pSurface->m_pDevice);
    return VemoCreateAcquired(pSurface, ppSurface);
}

VemoPlane* VemoSurfaceImpl::GetPlaneAt(size_t index) {
    return index < m_Layout.planeCount ? &m_Planes[index] : nullptr;
}

VemoPlane* VemoSurfaceImpl::GetPlane(VEMO_PLANE_TYPE type) {
    for (size_t i = 0; i < m_Layout.planeCount; ++i) {
        if (m_Planes[i].m_Layout.type == type) {
            return &m_Planes[i];
        }
    }
    return nullptr;
}

VEMO_RESULT VemoSurfaceImpl::SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The sums are made in 64 bits, so a large x and width cannot overflow and slip past the test.
    // A refused crop leaves the old one in place.
    if (x < 0 || y < 0 || width < 1 || height < 1 || int64_t{x} + width > m_Width ||
        int64_t{y} + height > m_Height) {
        return VEMO_OUT_OF_RANGE;
    }
    m_CropX = x;
    m_CropY = y;
    m_CropWidth = width;
    m_CropHeight = height;
    return VEMO_OK;
}

// Both surfaces must have the same format and size. Copies the full planes, not just the crop.
void VemoSurfaceImpl::CopyPixelsTo(VemoSurfaceImpl& target) {
    for (size_t i = 0; i < m_Layout.planeCount; ++i) {
        VemoPlaneImpl& from = m_Planes[i];
        VemoPlaneImpl& to = target.m_Planes[i];
        const uint8_t* pFrom = from.GetHostData();
        uint8_t* pTo = to.GetHostData();
        const size_t rowBytes = size_t(from.m_FullWidth) * size_t(from.m_Layout.pixelSize);
        for (int32_t row = 0; row < from.m_Rows; ++row) {
            // Goes row by row because the pitches may differ. Only the pixels of a row are copied,
            // not its padding: 400 bytes for 100 pixels of 4 bytes, even when the pitch is 448.
            std::memcpy(pTo + size_t(row) * size_t(to.m_Pitch), pFrom + size_t(row) * size_t(from.m_Pitch), rowBytes);
        }
    }
}

VEMO_RESULT VemoSurfaceImpl::MoveIntoTexture() {
    VemoSurface* pTarget = nullptr;
    // Builds a temporary surface to get a texture of the right kind; if that fails, this surface
    // is unchanged.
    const VEMO_RESULT result = CreateDX11(m_pDevice, m_Format, m_Width, m_Height, &pTarget);
    if (result != VEMO_OK) {
        return result;
    }
    auto* pTargetImpl = static_cast<VemoSurfaceImpl*>(pTarget);
    CopyPixelsTo(*pTargetImpl);
    ID3D11Texture2D* pTexture = pTargetImpl->m_pTexture;
    // Must come before the Release below, which drops the temporary surface and with it that
    // surface's own reference to the texture.
    pTexture->AddRef();
    pTarget->Release();
    UseTexture(pTexture);
    return VEMO_OK;
}

VEMO_RESULT VemoSurfaceImpl::Convert(VEMO_MEMORY_TYPE type) {
    const VEMO_MEMORY_TYPE current = GetMemoryType();
    if (type == current) {
        return VEMO_OK;
    }
    if (type == VEMO_MEMORY_HOST && current == VEMO_MEMORY_DX11) {
        SetMemoryType(VEMO_MEMORY_HOST);  // the texture's memory is host memory
        return VEMO_OK;
    }
    if (type == VEMO_MEMORY_DX11 && current == VEMO_MEMORY_HOST) {
        // The texture was kept by an earlier move to host memory and still holds the pixels, so
        // changing the type is enough.
        if (m_pTexture != nullptr) {
            SetMemoryType(VEMO_MEMORY_DX11);
            return VEMO_OK;
        }
        if (m_pDevice == nullptr) {
            return VEMO_NOT_INITIALIZED;
        }
        return MoveIntoTexture();
    }
    return VEMO_NOT_SUPPORTED;
}

VEMO_RESULT VemoSurfaceImpl::Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) {
    if (ppData == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppData = nullptr;
    if (m_Format == VEMO_SURFACE_UNKNOWN) {
        return VEMO_NOT_SUPPORTED;
    }
    VemoSurface* pCopy = nullptr;
    VEMO_RESULT result = VEMO_NOT_SUPPORTED;
    if (type == VEMO_MEMORY_HOST) {
        // The copy gets the device too, so it can be converted into Direct3D 11 memory later.
        result = CreateHost(m_Format, m_Width, m_Height, m_pDevice, &pCopy);
    } else if (type == VEMO_MEMORY_DX11) {
        result = CreateDX11(m_pDevice, m_Format, m_Width, m_Height, &pCopy);
    }
    if (result != VEMO_OK) {
        return result;
    }
    auto* pCopyImpl = static_cast<VemoSurfaceImpl*>(pCopy);
    CopyPixelsTo(*pCopyImpl);
    // The copy has the same size, so a crop that was accepted here fits there and the result needs
    // no check.
    pCopyImpl->SetCrop(m_CropX, m_CropY, m_CropWidth, m_CropHeight);
    CopyDataTo(pCopy);
    *ppData = pCopy;
    return VEMO_OK;
}

}  // namespace vemo::runtime

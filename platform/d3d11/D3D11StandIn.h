#pragma once

// Direct3D 11 and DXGI as the driver and the runtime library call them, on
// Linux: textures live in host memory, a shared handle names a texture in a
// process-wide registry, and a keyed mutex hands a texture from one opener to
// another by key. Only the operations the callers use are declared; the
// texture also hands out its host memory, which real Direct3D has no need of.

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int32_t HRESULT;
typedef void* HANDLE;

constexpr HRESULT S_OK = 0;
constexpr HRESULT WAIT_ABANDONED = 0x00000080;  // the holder went away without releasing
constexpr HRESULT WAIT_TIMEOUT = 0x00000102;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001);

constexpr uint32_t INFINITE = 0xFFFFFFFF;

inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct D3DGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    friend bool operator==(const D3DGuid& a, const D3DGuid& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
               std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
    }
};

#define D3D_DECLARE_IID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
    static constexpr D3DGuid IID() { return D3DGuid{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}; }

enum DXGI_FORMAT : uint32_t {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R32G8X24_TYPELESS = 19,
    DXGI_FORMAT_R10G10B10A2_UNORM = 24,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    DXGI_FORMAT_B8G8R8X8_UNORM_SRGB = 93,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
};

enum : uint32_t {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
};

struct DXGI_SAMPLE_DESC {
    uint32_t Count;
    uint32_t Quality;
};

struct D3D11_TEXTURE2D_DESC {
    uint32_t Width;
    uint32_t Height;
    uint32_t MipLevels;  // 1 (0 reads as 1); only the top level is kept
    uint32_t ArraySize;  // 1
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;  // kept as given; memory is single-sampled
    uint32_t Usage;
    uint32_t BindFlags;
    uint32_t CPUAccessFlags;
    uint32_t MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    uint32_t SysMemPitch;
    uint32_t SysMemSlicePitch;
};

struct DXGI_ADAPTER_DESC {
    wchar_t Description[128];
    uint32_t VendorId;
    uint32_t DeviceId;
    uint32_t SubSysId;
    uint32_t Revision;
    size_t DedicatedVideoMemory;
    size_t DedicatedSystemMemory;
    size_t SharedSystemMemory;
    uint64_t AdapterLuid;
};

// Where a texture's pixels are: rows of rowPitch bytes; a two-plane format
// (NV12, P010) has its chroma rows right after the Height luma rows.
struct D3D11_HOST_MEMORY {
    uint8_t* pData;
    uint32_t RowPitch;
    size_t Size;
};

class IUnknown {
public:
    D3D_DECLARE_IID(0x00000000, 0x0000, 0x0000, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

    virtual HRESULT QueryInterface(const D3DGuid& riid, void** ppObject) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class ID3D11Device;

class ID3D11Texture2D : public IUnknown {
public:
    D3D_DECLARE_IID(0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c)

    virtual void GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;
    virtual void GetDevice(ID3D11Device** ppDevice) = 0;
    // The stand-in's own: the pixels in host memory (shared by every opener).
    virtual HRESULT GetHostMemory(D3D11_HOST_MEMORY* pMemory) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

class IDXGIResource : public IUnknown {
public:
    D3D_DECLARE_IID(0x035f3ab4, 0x482e, 0x4e50, 0xb4, 0x1f, 0x8a, 0x7f, 0x8b, 0xd8, 0x96, 0x0b)

    // E_INVALIDARG (and a null handle) for a texture made without the shared flag.
    virtual HRESULT GetSharedHandle(HANDLE* pSharedHandle) = 0;

protected:
    ~IDXGIResource() = default;
};

// Held by one opener at a time. It starts released with key 0; AcquireSync
// waits until it is released with the given key. A holder that goes away
// without ReleaseSync leaves it abandoned: every later AcquireSync answers
// WAIT_ABANDONED.
class IDXGIKeyedMutex : public IUnknown {
public:
    D3D_DECLARE_IID(0x9d8e1289, 0xd7b3, 0x465f, 0x81, 0x26, 0x25, 0x0e, 0x34, 0x9a, 0xf8, 0x5d)

    // S_OK, WAIT_TIMEOUT after milliseconds (INFINITE waits), WAIT_ABANDONED.
    virtual HRESULT AcquireSync(uint64_t key, uint32_t milliseconds) = 0;
    // DXGI_ERROR_INVALID_CALL when this opener does not hold it.
    virtual HRESULT ReleaseSync(uint64_t key) = 0;

protected:
    ~IDXGIKeyedMutex() = default;
};

class IDXGIAdapter : public IUnknown {
public:
    D3D_DECLARE_IID(0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0)

    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* pDesc) = 0;

protected:
    ~IDXGIAdapter() = default;
};

class IDXGIDevice : public IUnknown {
public:
    D3D_DECLARE_IID(0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c)

    virtual HRESULT GetAdapter(IDXGIAdapter** ppAdapter) = 0;

protected:
    ~IDXGIDevice() = default;
};

class ID3D11Device : public IUnknown {
public:
    D3D_DECLARE_IID(0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40)

    // The initial data (may be null: zeroed memory) is copied row by row.
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                    ID3D11Texture2D** ppTexture2D) = 0;
    // Opens the texture behind a shared handle as a new opener of its own
    // (its own hold on the keyed mutex). E_INVALIDARG for a handle that names
    // no live texture, destroyed ones included.
    virtual HRESULT OpenSharedResource(HANDLE hResource, const D3DGuid& riid, void** ppResource) = 0;

protected:
    ~ID3D11Device() = default;
};

// Makes a device of the stand-in (one adapter, "Host memory").
HRESULT D3D11CreateStandInDevice(ID3D11Device** ppDevice);

// Bytes per pixel of the first plane; 0 for a format the stand-in lacks.
uint32_t D3D11FormatBytesPerPixel(DXGI_FORMAT format);

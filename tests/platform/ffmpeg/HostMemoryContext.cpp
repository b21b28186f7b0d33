/*
 * Implements a VemoContext whose buffers, audio buffers and surfaces keep their bytes in
 * std::vector storage. DataBase gives the three data types their common timing, memory type and
 * interface lookup, while each concrete type adds its byte layout and gets its reference count
 * from VemoInterfaceBase. A surface owns its planes, and a plane passes Acquire and Release on to
 * that surface, so both share one lifetime. The context creates the objects through
 * VemoCreateAcquired, and its Direct3D and Vulkan entry points answer with failure codes or null.
 */
#include "HostMemoryContext.h"

#include <memory>
#include <vector>

#include "VemoPropertyStorageImpl.h"

namespace vemo::fftest {

namespace {

template <class I>
class DataBase : public VemoPropertyStorageImpl<I> {
public:
    VEMO_MEMORY_TYPE GetMemoryType() override { return VEMO_MEMORY_HOST; }
    VEMO_RESULT Duplicate(VEMO_MEMORY_TYPE, VemoData**) override { return VEMO_NOT_IMPLEMENTED; }
    // The bytes are in host memory from the start, so a conversion to host has nothing to move and
    // succeeds, while other targets are refused and leave the object as it was.
    VEMO_RESULT Convert(VEMO_MEMORY_TYPE type) override { return type == VEMO_MEMORY_HOST ? VEMO_OK : VEMO_NOT_SUPPORTED; }
    void SetPts(int64_t pts) override { m_Pts = pts; }
    int64_t GetPts() override { return m_Pts; }
    void SetDuration(int64_t duration) override { m_Duration = duration; }
    int64_t GetDuration() override { return m_Duration; }
    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** pp) override {
        if (iid == VemoData::IID() || iid == I::IID() || iid == VemoInterface::IID()) {
            *pp = static_cast<I*>(this);
            this->Acquire();
            return VEMO_OK;
        }
        return VemoPropertyStorageImpl<I>::QueryInterface(iid, pp);
    }

private:
    int64_t m_Pts = 0;
    int64_t m_Duration = 0;
};

class Buffer final : public DataBase<VemoBuffer>, public VemoInterfaceBase {
public:
    explicit Buffer(size_t size) : m_Bytes(size), m_Size(size) {}
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_BUFFER; }
    // The size given at construction is the capacity. A 100-byte buffer accepts 40 and later 100
    // again, but 101 is out of range. The vector is never resized, so a pointer from GetNative
    // stays valid across this call.
    VEMO_RESULT SetSize(size_t size) override {
        if (size > m_Bytes.size()) {
            return VEMO_OUT_OF_RANGE;
        }
        m_Size = size;
        return VEMO_OK;
    }
    size_t GetSize() override { return m_Size; }
    void* GetNative() override { return m_Bytes.data(); }

private:
    std::vector<uint8_t> m_Bytes;
    size_t m_Size;
};

class AudioBuffer final : public DataBase<VemoAudioBuffer>, public VemoInterfaceBase {
public:
    // The storage covers all channels together: 480 samples of 2 channels at 4 bytes each take
    // 3840 bytes.
    AudioBuffer(VEMO_AUDIO_FORMAT format, int32_t samples, int32_t rate, int32_t channels)
        : m_Bytes(static_cast<size_t>(samples) * channels * VemoAudioSampleSize(format)),
          m_Format(format), m_Samples(samples), m_Rate(rate), m_Channels(channels) {}
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_AUDIO_BUFFER; }
    size_t GetSize() override { return static_cast<size_t>(m_Samples) * m_Channels * VemoAudioSampleSize(m_Format); }
    void* GetNative() override { return m_Bytes.data(); }
    int32_t GetSampleCount() override { return m_Samples; }
    VEMO_RESULT SetSampleCount(int32_t samples) override {
        // The limit is the allocated storage and not the current count, so a shortened buffer can
        // grow back to its first length. The negative test comes before the cast to size_t, which
        // would turn such a count into a huge one.
        if (samples < 0 || static_cast<size_t>(samples) * m_Channels * VemoAudioSampleSize(m_Format) > m_Bytes.size()) {
            return VEMO_OUT_OF_RANGE;
        }
        m_Samples = samples;
        return VEMO_OK;
    }
    int32_t GetSampleRate() override { return m_Rate; }
    int32_t GetChannelCount() override { return m_Channels; }
    VEMO_AUDIO_FORMAT GetSampleFormat() override { return m_Format; }
    int32_t GetSampleSize() override { return VemoAudioSampleSize(m_Format); }
    int64_t GetChannelLayout() override { return m_Layout; }
    void SetChannelLayout(int64_t layout) override { m_Layout = layout; }

private:
    std::vector<uint8_t> m_Bytes;
    VEMO_AUDIO_FORMAT m_Format;
    int32_t m_Samples;
    int32_t m_Rate;
    int32_t m_Channels;
    int64_t m_Layout = 0;
};

class Surface;

// A view into one of the surface's byte vectors. The owner pointer is plain and holds no
// reference, because a counted one would keep the surface alive through its own plane.
class Plane final : public VemoPlane {
public:
    Plane(VemoInterface* pOwner, VEMO_PLANE_TYPE type, uint8_t* pData, int32_t pixelSize, int32_t width,
          int32_t height, int32_t pitch)
        : m_pOwner(pOwner), m_Type(type), m_pData(pData), m_PixelSize(pixelSize), m_Width(width),
          m_Height(height), m_Pitch(pitch), m_CropWidth(width), m_CropHeight(height) {}
    uint32_t Acquire() override { return m_pOwner->Acquire(); }
    uint32_t Release() override { return m_pOwner->Release(); }
    VEMO_RESULT QueryInterface(const VemoGuid&, void**) override { return VEMO_NO_INTERFACE; }
    VEMO_PLANE_TYPE GetType() override { return m_Type; }
    void* GetNative() override { return m_pData; }
    int32_t GetPixelSizeInBytes() override { return m_PixelSize; }
    // Offsets, width and height describe the crop, but GetNative still points at the start of the
    // whole plane. A reader therefore adds GetOffsetY() * GetHPitch() and GetOffsetX() *
    // GetPixelSizeInBytes() to reach the first cropped pixel. GetVPitch keeps the full height.
    int32_t GetOffsetX() override { return m_X; }
    int32_t GetOffsetY() override { return m_Y; }
    int32_t GetWidth() override { return m_CropWidth; }
    int32_t GetHeight() override { return m_CropHeight; }
    int32_t GetHPitch() override { return m_Pitch; }
    int32_t GetVPitch() override { return m_Height; }
    void Crop(int32_t x, int32_t y, int32_t w, int32_t h) {
        m_X = x;
        m_Y = y;
        m_CropWidth = w;
        m_CropHeight = h;
    }

private:
    VemoInterface* m_pOwner;
    VEMO_PLANE_TYPE m_Type;
    uint8_t* m_pData;
    int32_t m_PixelSize;
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Pitch;
    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_CropWidth;
    int32_t m_CropHeight;
};

class Surface final : public DataBase<VemoSurface>, public VemoInterfaceBase {
public:
    // RGBA and BGRA get one packed plane; other formats get luma plus interleaved chroma at half
    // size. For 64x32, RGBA has a pitch of 256, NV12 has a pitch of 64 with 2048 luma and 1024
    // chroma bytes, and P010 doubles the NV12 figures.
    Surface(VEMO_SURFACE_FORMAT format, int32_t width, int32_t height) : m_Format(format) {
        const bool packed = format == VEMO_SURFACE_RGBA || format == VEMO_SURFACE_BGRA;
        const int32_t sampleSize = format == VEMO_SURFACE_P010 ? 2 : 1;
        const int32_t pitch = packed ? width * 4 : width * sampleSize;
        // Sized before data() is handed to the plane, since a later resize could move the bytes
        // and leave the plane with a stale pointer.
        m_Luma.resize(static_cast<size_t>(pitch) * height);
        m_Planes.push_back(std::make_unique<Plane>(this, packed ? VEMO_PLANE_PACKED : VEMO_PLANE_Y, m_Luma.data(),
                                                   packed ? 4 : sampleSize, width, height, pitch));
        if (!packed) {
            m_Chroma.resize(static_cast<size_t>(pitch) * (height / 2));
            // Chroma has half the pixels per row but two samples in each, so it shares the luma
            // pitch.
            m_Planes.push_back(std::make_unique<Plane>(this, VEMO_PLANE_UV, m_Chroma.data(), sampleSize * 2,
                                                       width / 2, height / 2, pitch));
        }
    }
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_SURFACE; }
    VEMO_SURFACE_FORMAT GetFormat() override { return m_Format; }
    size_t GetPlanesCount() override { return m_Planes.size(); }
    VemoPlane* GetPlaneAt(size_t index) override { return index < m_Planes.size() ? m_Planes[index].get() : nullptr; }
    VemoPlane* GetPlane(VEMO_PLANE_TYPE type) override {
        for (auto& p : m_Planes) {
            if (p->GetType() == type) {
                return p.get();
            }
        }
        return nullptr;
    }
    // No bytes move; just the reported offsets and sizes change. The chroma plane gets half of
    // each value: a crop of (64, 0, 64, 64) becomes (32, 0, 32, 32) there, and odd values lose
    // their fraction.
    VEMO_RESULT SetCrop(int32_t x, int32_t y, int32_t w, int32_t h) override {
        m_Planes[0]->Crop(x, y, w, h);
        if (m_Planes.size() > 1) {
            m_Planes[1]->Crop(x / 2, y / 2, w / 2, h / 2);
        }
        return VEMO_OK;
    }

private:
    VEMO_SURFACE_FORMAT m_Format;
    std::vector<uint8_t> m_Luma;
    std::vector<uint8_t> m_Chroma;
    std::vector<std::unique_ptr<Plane>> m_Planes;
};

class Context final : public VemoInterfaceImpl<VemoContext> {
public:
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT InitDX11(void*, VEMO_DX_VERSION) override { return VEMO_NOT_IMPLEMENTED; }
    void* GetDX11Device(VEMO_DX_VERSION) override { return nullptr; }
    VEMO_RESULT LockDX11() override { return VEMO_NOT_INITIALIZED; }
    VEMO_RESULT UnlockDX11() override { return VEMO_NOT_INITIALIZED; }
    VEMO_RESULT InitVulkan(void*) override { return VEMO_NOT_SUPPORTED; }
    void* GetVulkanDevice() override { return nullptr; }
    // The requested memory type is ignored here and in the other two allocations, and the result
    // lives in host memory.
    VEMO_RESULT AllocBuffer(VEMO_MEMORY_TYPE, size_t size, VemoBuffer** pp) override {
        return VemoCreateAcquired(new Buffer(size), pp);
    }
    VEMO_RESULT AllocAudioBuffer(VEMO_MEMORY_TYPE, VEMO_AUDIO_FORMAT f, int32_t s, int32_t r, int32_t c,
                                 VemoAudioBuffer** pp) override {
        if (s <= 0 || c <= 0 || VemoAudioSampleSize(f) == 0) {
            return VEMO_INVALID_ARG;
        }
        return VemoCreateAcquired(new AudioBuffer(f, s, r, c), pp);
    }
    VEMO_RESULT AllocSurface(VEMO_MEMORY_TYPE, VEMO_SURFACE_FORMAT f, int32_t w, int32_t h, VemoSurface** pp) override {
        // At the largest allowed size a packed surface has a pitch of 65536 bytes, which fits
        // int32_t, and takes 1 GiB.
        if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
            return VEMO_INVALID_ARG;
        }
        return VemoCreateAcquired(new Surface(f, w, h), pp);
    }
    VEMO_RESULT CreateSurfaceFromDX11Native(void*, VemoSurface**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetCompute(VEMO_MEMORY_TYPE, VemoCompute**) override { return VEMO_NOT_IMPLEMENTED; }
};

}  // namespace

VemoContext* CreateHostMemoryContext() {
    // The result code is not looked at. Starting from null means that a creation which leaves p
    // unset is returned as null.
    VemoContext* p = nullptr;
    VemoCreateAcquired(new Context(), &p);
    return p;
}

}  // namespace vemo::fftest

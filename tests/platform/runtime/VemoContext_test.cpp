#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "D3D11StandIn.h"
#include "RuntimeLibrary.h"

namespace vemo::test {
namespace {

using ContextTest = RuntimeTest;
using ContextDX11Test = RuntimeDX11Test;

TEST_F(ContextTest, DX11DeviceIsMadeOnceUntilTerminate) {
    EXPECT_EQ(context->GetDX11Device(VEMO_DX11_0), nullptr);
    EXPECT_EQ(context->InitDX11(nullptr, 90), VEMO_INVALID_ARG);
    ASSERT_EQ(context->InitDX11(nullptr, VEMO_DX11_0), VEMO_OK);
    void* pDevice = context->GetDX11Device(VEMO_DX11_0);
    ASSERT_NE(pDevice, nullptr);
    EXPECT_EQ(context->GetDX11Device(VEMO_DX11_1), pDevice);
    EXPECT_EQ(context->GetDX11Device(12), nullptr);
    EXPECT_EQ(context->InitDX11(nullptr, VEMO_DX11_0), VEMO_ALREADY_INITIALIZED);

    // Its DXGI face names the adapter, as the video pipeline reads it.
    auto* pD3D = static_cast<ID3D11Device*>(pDevice);
    IDXGIDevice* pDXGI = nullptr;
    ASSERT_EQ(pD3D->QueryInterface(IDXGIDevice::IID(), reinterpret_cast<void**>(&pDXGI)), S_OK);
    IDXGIAdapter* pAdapter = nullptr;
    ASSERT_EQ(pDXGI->GetAdapter(&pAdapter), S_OK);
    DXGI_ADAPTER_DESC desc{};
    EXPECT_EQ(pAdapter->GetDesc(&desc), S_OK);
    pAdapter->Release();
    pDXGI->Release();

    EXPECT_EQ(context->Terminate(), VEMO_OK);
    EXPECT_EQ(context->GetDX11Device(VEMO_DX11_0), nullptr);
    EXPECT_EQ(context->InitDX11(nullptr, VEMO_DX11_0), VEMO_OK);
}

TEST_F(ContextTest, ACallersDeviceIsTakenAndHeld) {
    ID3D11Device* pDevice = nullptr;
    ASSERT_EQ(D3D11CreateStandInDevice(&pDevice), S_OK);
    ASSERT_EQ(context->InitDX11(pDevice, VEMO_DX11_0), VEMO_OK);
    EXPECT_EQ(context->GetDX11Device(VEMO_DX11_0), pDevice);
    EXPECT_EQ(pDevice->Release(), 1u) << "the context holds it";
    context->Terminate();
}

TEST_F(ContextTest, VulkanIsAbsent) {
    EXPECT_EQ(context->GetVulkanDevice(), nullptr);
    EXPECT_EQ(context->InitVulkan(nullptr), VEMO_NOT_SUPPORTED);
    VemoInterfacePtr_T<VemoCompute> compute;
    EXPECT_EQ(context->GetCompute(VEMO_MEMORY_VULKAN, &compute), VEMO_NOT_SUPPORTED);
    EXPECT_EQ(compute.GetPtr(), nullptr);
}

TEST_F(ContextTest, DX11LockIsRecursiveAndOnlyItsHolderUnlocks) {
    EXPECT_EQ(context->UnlockDX11(), VEMO_UNEXPECTED) << "not held";
    ASSERT_EQ(context->LockDX11(), VEMO_OK);
    ASSERT_EQ(context->LockDX11(), VEMO_OK);

    std::atomic<bool> entered{false};
    std::atomic<VEMO_RESULT> foreignUnlock{VEMO_OK};
    std::thread other([&] {
        foreignUnlock = context->UnlockDX11();
        context->LockDX11();
        entered = true;
        context->UnlockDX11();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(context->UnlockDX11(), VEMO_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(entered.load()) << "still held once";
    EXPECT_EQ(context->UnlockDX11(), VEMO_OK);
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(foreignUnlock.load(), VEMO_UNEXPECTED);
}

TEST_F(ContextTest, ComputeDevicesByMemoryType) {
    struct Case {
        VEMO_MEMORY_TYPE type;
        VEMO_RESULT expected;
    };
    for (const Case c : {Case{VEMO_MEMORY_HOST, VEMO_OK}, Case{VEMO_MEMORY_DX11, VEMO_OK},
                         Case{VEMO_MEMORY_UNKNOWN, VEMO_NOT_SUPPORTED}, Case{VEMO_MEMORY_DX9, VEMO_NOT_SUPPORTED},
                         Case{VEMO_MEMORY_OPENCL, VEMO_NOT_SUPPORTED}, Case{VEMO_MEMORY_DX12, VEMO_NOT_SUPPORTED},
                         Case{-7, VEMO_NOT_SUPPORTED}}) {
        VemoInterfacePtr_T<VemoCompute> compute;
        EXPECT_EQ(context->GetCompute(c.type, &compute), c.expected) << c.type;
        if (c.expected == VEMO_OK) {
            ASSERT_NE(compute.GetPtr(), nullptr);
            EXPECT_EQ(compute->GetMemoryType(), c.type);
            VemoInterfacePtr_T<VemoCompute> again;
            ASSERT_EQ(context->GetCompute(c.type, &again), VEMO_OK);
            EXPECT_EQ(again.GetPtr(), compute.GetPtr()) << "one device per memory type";
        }
    }
    EXPECT_EQ(context->GetCompute(VEMO_MEMORY_HOST, nullptr), VEMO_INVALID_POINTER);
}

// Bad requests answer with a code and hand out nothing.
TEST_F(ContextDX11Test, BadAllocationsGiveAResultCode) {
    struct BufferCase {
        const char* name;
        VEMO_MEMORY_TYPE type;
        size_t size;
        VEMO_RESULT expected;
    };
    for (const BufferCase& c : {BufferCase{"zero", VEMO_MEMORY_HOST, 0, VEMO_INVALID_ARG},
                                BufferCase{"huge", VEMO_MEMORY_HOST, SIZE_MAX, VEMO_OUT_OF_RANGE},
                                BufferCase{"above the bound", VEMO_MEMORY_HOST, (size_t{1} << 30) + 1,
                                           VEMO_OUT_OF_RANGE},
                                BufferCase{"texture memory", VEMO_MEMORY_DX11, 16, VEMO_NOT_SUPPORTED},
                                BufferCase{"unknown memory", 99, 16, VEMO_NOT_SUPPORTED}}) {
        VemoBuffer* pBuffer = reinterpret_cast<VemoBuffer*>(0x1);
        EXPECT_EQ(context->AllocBuffer(c.type, c.size, &pBuffer), c.expected) << c.name;
        EXPECT_EQ(pBuffer, nullptr) << c.name;
    }
    EXPECT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 16, nullptr), VEMO_INVALID_POINTER);

    struct AudioCase {
        const char* name;
        VEMO_MEMORY_TYPE type;
        VEMO_AUDIO_FORMAT format;
        int32_t samples, rate, channels;
        VEMO_RESULT expected;
    };
    for (const AudioCase& c : {
             AudioCase{"unknown format", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_UNKNOWN, 480, 48000, 2, VEMO_INVALID_ARG},
             AudioCase{"format 10", VEMO_MEMORY_HOST, 10, 480, 48000, 2, VEMO_INVALID_ARG},
             AudioCase{"no samples", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 0, 48000, 2, VEMO_INVALID_ARG},
             AudioCase{"negative samples", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, -5, 48000, 2, VEMO_INVALID_ARG},
             AudioCase{"no rate", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 480, 0, 2, VEMO_INVALID_ARG},
             AudioCase{"no channels", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 480, 48000, 0, VEMO_INVALID_ARG},
             AudioCase{"huge", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_DBL, INT32_MAX, 48000, 64, VEMO_OUT_OF_RANGE},
             AudioCase{"many channels", VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 480, 48000, 65, VEMO_OUT_OF_RANGE},
             AudioCase{"texture memory", VEMO_MEMORY_DX11, VEMO_AUDIO_FORMAT_S16, 480, 48000, 2,
                       VEMO_NOT_SUPPORTED}}) {
        VemoAudioBuffer* pBuffer = reinterpret_cast<VemoAudioBuffer*>(0x1);
        EXPECT_EQ(context->AllocAudioBuffer(c.type, c.format, c.samples, c.rate, c.channels, &pBuffer), c.expected)
            << c.name;
        EXPECT_EQ(pBuffer, nullptr) << c.name;
    }

    struct SurfaceCase {
        const char* name;
        VEMO_MEMORY_TYPE type;
        VEMO_SURFACE_FORMAT format;
        int32_t width, height;
        VEMO_RESULT expected;
    };
    for (const SurfaceCase& c : {
             SurfaceCase{"unknown format", VEMO_MEMORY_HOST, VEMO_SURFACE_UNKNOWN, 64, 64, VEMO_INVALID_ARG},
             SurfaceCase{"format 99", VEMO_MEMORY_HOST, 99, 64, 64, VEMO_INVALID_ARG},
             SurfaceCase{"zero width", VEMO_MEMORY_HOST, VEMO_SURFACE_BGRA, 0, 64, VEMO_INVALID_ARG},
             SurfaceCase{"negative height", VEMO_MEMORY_HOST, VEMO_SURFACE_BGRA, 64, -1, VEMO_INVALID_ARG},
             SurfaceCase{"huge", VEMO_MEMORY_HOST, VEMO_SURFACE_RGBA_F16, INT32_MAX, INT32_MAX, VEMO_OUT_OF_RANGE},
             SurfaceCase{"odd NV12", VEMO_MEMORY_HOST, VEMO_SURFACE_NV12, 63, 64, VEMO_INVALID_ARG},
             SurfaceCase{"odd YUY2", VEMO_MEMORY_HOST, VEMO_SURFACE_YUY2, 63, 64, VEMO_INVALID_ARG},
             SurfaceCase{"no texture format", VEMO_MEMORY_DX11, VEMO_SURFACE_YUV420P, 64, 64, VEMO_NOT_SUPPORTED},
             SurfaceCase{"Vulkan memory", VEMO_MEMORY_VULKAN, VEMO_SURFACE_BGRA, 64, 64, VEMO_NOT_SUPPORTED}}) {
        VemoSurface* pSurface = reinterpret_cast<VemoSurface*>(0x1);
        EXPECT_EQ(context->AllocSurface(c.type, c.format, c.width, c.height, &pSurface), c.expected) << c.name;
        EXPECT_EQ(pSurface, nullptr) << c.name;
    }
    EXPECT_EQ(context->CreateSurfaceFromDX11Native(nullptr, nullptr), VEMO_INVALID_POINTER);
}

TEST_F(ContextTest, TextureSurfacesNeedTheDX11Device) {
    VemoInterfacePtr_T<VemoSurface> surface;
    EXPECT_EQ(context->AllocSurface(VEMO_MEMORY_DX11, VEMO_SURFACE_BGRA, 64, 64, &surface), VEMO_NOT_INITIALIZED);
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_BGRA, 64, 64, &surface), VEMO_OK);
    EXPECT_EQ(surface->Convert(VEMO_MEMORY_DX11), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(surface->GetMemoryType(), VEMO_MEMORY_HOST);
}

}  // namespace
}  // namespace vemo::test

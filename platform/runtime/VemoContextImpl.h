#pragma once

#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace vemo {

// A context that holds no devices yet.
class VemoContextImpl final : public VemoInterfaceImpl<VemoContext> {
public:
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT InitDX11(void*, VEMO_DX_VERSION) override { return VEMO_NOT_IMPLEMENTED; }
    void* GetDX11Device(VEMO_DX_VERSION) override { return nullptr; }
    VEMO_RESULT LockDX11() override { return VEMO_NOT_INITIALIZED; }
    VEMO_RESULT UnlockDX11() override { return VEMO_NOT_INITIALIZED; }
    VEMO_RESULT InitVulkan(void*) override { return VEMO_NOT_SUPPORTED; }
    void* GetVulkanDevice() override { return nullptr; }
    VEMO_RESULT AllocBuffer(VEMO_MEMORY_TYPE, size_t, VemoBuffer**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT AllocAudioBuffer(VEMO_MEMORY_TYPE, VEMO_AUDIO_FORMAT, int32_t, int32_t, int32_t,
                                 VemoAudioBuffer**) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT AllocSurface(VEMO_MEMORY_TYPE, VEMO_SURFACE_FORMAT, int32_t, int32_t, VemoSurface**) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT CreateSurfaceFromDX11Native(void*, VemoSurface**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetCompute(VEMO_MEMORY_TYPE, VemoCompute**) override { return VEMO_NOT_IMPLEMENTED; }
};

}  // namespace vemo

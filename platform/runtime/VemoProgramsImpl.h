#pragma once

#include "VemoRuntime.h"

namespace vemo {

// Holds no kernels yet: the compute path registers them later.
class VemoProgramsImpl final : public VemoPrograms {
public:
    int32_t GetProgramCount() override { return 0; }
    VEMO_RESULT RegisterKernelSource(VemoKernelId*, const wchar_t*, const char*, size_t, const uint8_t*,
                                     const char*) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT RegisterKernelBinary(VemoKernelId*, const wchar_t*, const char*, size_t, const uint8_t*,
                                     const char*) override {
        return VEMO_NOT_IMPLEMENTED;
    }
    VEMO_RESULT RegisterCpuKernel(const wchar_t*, const char*, VemoCpuKernelMain) override {
        return VEMO_NOT_IMPLEMENTED;
    }
};

}  // namespace vemo

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VemoRuntime.h"

namespace vemo {

// The process's kernels: each registration of a name and entry gets an id;
// the C++ form of a kernel is kept beside it by name and entry, for the CPU
// compute device.
class VemoProgramsImpl final : public VemoPrograms {
public:
    struct Kernel {
        std::wstring name;
        std::string entry;
        bool binary = false;
        std::vector<uint8_t> data;
        std::string options;
    };

    int32_t GetProgramCount() override;
    VEMO_RESULT RegisterKernelSource(VemoKernelId* pKernelId, const wchar_t* kernelName, const char* entryName,
                                     size_t dataSize, const uint8_t* pData, const char* options) override;
    VEMO_RESULT RegisterKernelBinary(VemoKernelId* pKernelId, const wchar_t* kernelName, const char* entryName,
                                     size_t dataSize, const uint8_t* pData, const char* options) override;
    VEMO_RESULT RegisterCpuKernel(const wchar_t* kernelName, const char* entryName,
                                  VemoCpuKernelMain pMain) override;

    // 11 for an unknown id; 10 when the kernel has no C++ form.
    VEMO_RESULT FindCpuKernel(VemoKernelId kernelId, VemoCpuKernelMain* ppMain);

private:
    VEMO_RESULT Register(VemoKernelId* pKernelId, const wchar_t* kernelName, const char* entryName, size_t dataSize,
                         const uint8_t* pData, const char* options, bool binary);

    std::mutex m_Lock;
    std::vector<Kernel> m_Kernels;  // id = index + 1
    std::map<std::pair<std::wstring, std::string>, VemoCpuKernelMain> m_CpuKernels;
};

}  // namespace vemo

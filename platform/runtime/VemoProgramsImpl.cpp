/*
 * Keeps two tables under one lock: kernels in the order they were registered, whose position gives
 * the id, and C++ functions keyed by kernel name and entry. FindCpuKernel joins them, going from
 * id to name and entry and from there to the function, so either side may be registered first.
 * Kernels are not removed, so an id stays good once given.
 */
#include "VemoProgramsImpl.h"

#include "RuntimeLimits.h"

namespace vemo {

int32_t VemoProgramsImpl::GetProgramCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return static_cast<int32_t>(m_Kernels.size());
}

VEMO_RESULT VemoProgramsImpl::Register(VemoKernelId* pKernelId, const wchar_t* kernelName, const char* entryName,
                                       size_t dataSize, const uint8_t* pData, const char* options, bool binary) {
    // Null data is accepted only with a size of zero, which registers a kernel with empty data.
    if (pKernelId == nullptr || kernelName == nullptr || entryName == nullptr || (pData == nullptr && dataSize != 0)) {
        return VEMO_INVALID_POINTER;
    }
    if (kernelName[0] == L'\0' || entryName[0] == '\0') {
        return VEMO_INVALID_ARG;
    }
    if (dataSize > runtime::kMaxBufferSize) {
        return VEMO_OUT_OF_RANGE;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // A name and entry that are already known give back the first id; the data, options and binary
    // flag of the later call are dropped.
    for (size_t i = 0; i < m_Kernels.size(); ++i) {
        if (m_Kernels[i].name == kernelName && m_Kernels[i].entry == entryName) {
            *pKernelId = static_cast<VemoKernelId>(i + 1);
            return VEMO_OK;
        }
    }
    Kernel kernel;
    kernel.name = kernelName;
    kernel.entry = entryName;
    kernel.binary = binary;
    kernel.data.assign(pData, pData + dataSize);
    kernel.options = options != nullptr ? options : "";
    // The id is the size after this push, so the first kernel gets 1 and 0 is never an id.
    m_Kernels.push_back(std::move(kernel));
    *pKernelId = static_cast<VemoKernelId>(m_Kernels.size());
    return VEMO_OK;
}

VEMO_RESULT VemoProgramsImpl::RegisterKernelSource(VemoKernelId* pKernelId, const wchar_t* kernelName,
                                                   const char* entryName, size_t dataSize, const uint8_t* pData,
                                                   const char* options) {
    return Register(pKernelId, kernelName, entryName, dataSize, pData, options, false);
}

VEMO_RESULT VemoProgramsImpl::RegisterKernelBinary(VemoKernelId* pKernelId, const wchar_t* kernelName,
                                                   const char* entryName, size_t dataSize, const uint8_t* pData,
                                                   const char* options) {
    return Register(pKernelId, kernelName, entryName, dataSize, pData, options, true);
}

VEMO_RESULT VemoProgramsImpl::RegisterCpuKernel(const wchar_t* kernelName, const char* entryName,
                                                VemoCpuKernelMain pMain) {
    if (kernelName == nullptr || entryName == nullptr || pMain == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (kernelName[0] == L'\0' || entryName[0] == '\0') {
        return VEMO_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // try_emplace leaves an existing entry as it is: the same function may be registered again,
    // but a different one for the same name and entry is refused and the first stays.
    auto [entry, added] = m_CpuKernels.try_emplace({kernelName, entryName}, pMain);
    return added || entry->second == pMain ? VEMO_OK : VEMO_ALREADY_INITIALIZED;
}

VEMO_RESULT VemoProgramsImpl::FindCpuKernel(VemoKernelId kernelId, VemoCpuKernelMain* ppMain) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // With three kernels, ids 1 to 3 pass and 0 and 4 do not. The test against 1 comes first, so a
    // negative id never reaches the unsigned cast.
    if (kernelId < 1 || static_cast<uint64_t>(kernelId) > m_Kernels.size()) {
        return VEMO_NOT_FOUND;
    }
    const Kernel& kernel = m_Kernels[static_cast<size_t>(kernelId - 1)];
    const auto cpu = m_CpuKernels.find({kernel.name, kernel.entry});
    if (cpu == m_CpuKernels.end()) {
        // The id is good but no C++ function was registered for it; *ppMain is left untouched.
        return VEMO_NOT_SUPPORTED;
    }
    *ppMain = cpu->second;
    return VEMO_OK;
}

}  // namespace vemo

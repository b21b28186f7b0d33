#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CpuWorkerPool.h"
#include "VemoInterface.h"
#include "VemoProgramsImpl.h"
#include "VemoRuntime.h"

namespace vemo::runtime {

// The CPU compute device, serving host memory and the Direct3D 11 stand-in's
// textures (host memory as well).
class VemoComputeImpl final : public VemoInterfaceImpl<VemoCompute> {
public:
    VemoComputeImpl(VEMO_MEMORY_TYPE memoryType, VemoProgramsImpl& programs)
        : m_MemoryType(memoryType), m_Programs(programs) {}

    VEMO_MEMORY_TYPE GetMemoryType() override { return m_MemoryType; }
    VEMO_RESULT GetKernel(VemoKernelId kernelId, VemoComputeKernel** ppKernel) override;
    // Every enqueue has finished when it returns.
    VEMO_RESULT FlushQueue() override { return VEMO_OK; }
    VEMO_RESULT FinishQueue() override { return VEMO_OK; }

    // Runs the launch, in row bands on the device's threads when it is large.
    void Launch(VemoCpuKernelMain pMain, const VemoCpuKernelLaunch& launch);

private:
    static constexpr size_t kBandRows = 32;
    static constexpr size_t kMinSplitItems = size_t{1} << 16;

    const VEMO_MEMORY_TYPE m_MemoryType;
    VemoProgramsImpl& m_Programs;
    std::once_flag m_PoolOnce;
    std::unique_ptr<CpuWorkerPool> m_pPool;
};


// A kernel of the CPU device: its arguments are held until replaced, and an
// enqueue runs the C++ kernel before it returns, a large range split in row
// bands over the device's threads.
class VemoComputeKernelImpl final : public VemoInterfaceImpl<VemoComputeKernel> {
public:
    static constexpr size_t kMaxArguments = 64;

    VemoComputeKernelImpl(VemoComputeImpl* pCompute, VemoCpuKernelMain pMain);

    VEMO_RESULT SetArgPlane(size_t index, VemoPlane* pPlane, VEMO_ARGUMENT_ACCESS access) override;
    VEMO_RESULT SetArgBuffer(size_t index, VemoBuffer* pBuffer, VEMO_ARGUMENT_ACCESS access) override;
    VEMO_RESULT SetArgInt32(size_t index, int32_t value) override;
    VEMO_RESULT SetArgFloat(size_t index, float value) override;
    VEMO_RESULT Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                        const size_t* localSize) override;

private:
    struct Slot {
        VemoCpuKernelArgument argument{};
        VemoInterfacePtr_T<VemoPlane> plane;
        VemoInterfacePtr_T<VemoBuffer> buffer;
    };

    VEMO_RESULT Take(size_t index, VEMO_ARGUMENT_ACCESS access, Slot** ppSlot);
    VEMO_RESULT Resolve(Slot& slot);

    VemoInterfacePtr_T<VemoComputeImpl> m_pCompute;
    const VemoCpuKernelMain m_pMain;
    std::vector<Slot> m_Slots;
};

}  // namespace vemo::runtime

#include "VemoComputeImpl.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <thread>

#include "VemoSurfaceImpl.h"

namespace vemo::runtime {

VemoComputeKernelImpl::VemoComputeKernelImpl(VemoComputeImpl* pCompute, VemoCpuKernelMain pMain)
    : m_pCompute(pCompute), m_pMain(pMain) {}

VEMO_RESULT VemoComputeKernelImpl::Take(size_t index, VEMO_ARGUMENT_ACCESS access, Slot** ppSlot) {
    if (index >= kMaxArguments) {
        return VEMO_OUT_OF_RANGE;
    }
    if (access < VEMO_ARGUMENT_ACCESS_READ || access > VEMO_ARGUMENT_ACCESS_READWRITE) {
        return VEMO_INVALID_ARG;
    }
    if (m_Slots.size() <= index) {
        m_Slots.resize(index + 1);
    }
    Slot& slot = m_Slots[index];
    slot.plane.Reset();
    slot.buffer.Reset();
    slot.argument = VemoCpuKernelArgument{};
    slot.argument.access = access;
    *ppSlot = &slot;
    return VEMO_OK;
}

VEMO_RESULT VemoComputeKernelImpl::SetArgPlane(size_t index, VemoPlane* pPlane, VEMO_ARGUMENT_ACCESS access) {
    if (pPlane == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    // Only this runtime's planes are known to lie in host memory.
    if (dynamic_cast<VemoPlaneImpl*>(pPlane) == nullptr) {
        return VEMO_NOT_SUPPORTED;
    }
    Slot* pSlot = nullptr;
    const VEMO_RESULT result = Take(index, access, &pSlot);
    if (result != VEMO_OK) {
        return result;
    }
    pSlot->argument.type = VEMO_CPU_ARGUMENT_PLANE;
    pSlot->plane = pPlane;
    return VEMO_OK;
}

VEMO_RESULT VemoComputeKernelImpl::SetArgBuffer(size_t index, VemoBuffer* pBuffer, VEMO_ARGUMENT_ACCESS access) {
    if (pBuffer == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (pBuffer->GetMemoryType() != VEMO_MEMORY_HOST) {
        return VEMO_NOT_SUPPORTED;
    }
    Slot* pSlot = nullptr;
    const VEMO_RESULT result = Take(index, access, &pSlot);
    if (result != VEMO_OK) {
        return result;
    }
    pSlot->argument.type = VEMO_CPU_ARGUMENT_BUFFER;
    pSlot->buffer = pBuffer;
    return VEMO_OK;
}

VEMO_RESULT VemoComputeKernelImpl::SetArgInt32(size_t index, int32_t value) {
    Slot* pSlot = nullptr;
    const VEMO_RESULT result = Take(index, VEMO_ARGUMENT_ACCESS_READ, &pSlot);
    if (result == VEMO_OK) {
        pSlot->argument.type = VEMO_CPU_ARGUMENT_INT32;
        pSlot->argument.int32Value = value;
    }
    return result;
}

VEMO_RESULT VemoComputeKernelImpl::SetArgFloat(size_t index, float value) {
    Slot* pSlot = nullptr;
    const VEMO_RESULT result = Take(index, VEMO_ARGUMENT_ACCESS_READ, &pSlot);
    if (result == VEMO_OK) {
        pSlot->argument.type = VEMO_CPU_ARGUMENT_FLOAT;
        pSlot->argument.floatValue = value;
    }
    return result;
}

// Where the memory is now: a surface may have moved since the argument was set.
VEMO_RESULT VemoComputeKernelImpl::Resolve(Slot& slot) {
    VemoCpuKernelArgument& argument = slot.argument;
    if (slot.plane) {
        auto* pPlane = static_cast<VemoPlaneImpl*>(slot.plane.GetPtr());
        argument.pData = pPlane->GetHostData();
        if (argument.pData == nullptr) {
            return VEMO_FAIL;
        }
        argument.size = pPlane->GetHostSize();
        argument.width = pPlane->GetWidth();
        argument.height = pPlane->GetHeight();
        argument.pitch = pPlane->GetHPitch();
        argument.pixelSize = pPlane->GetPixelSizeInBytes();
        argument.offsetX = pPlane->GetOffsetX();
        argument.offsetY = pPlane->GetOffsetY();
        argument.format = pPlane->GetSurface()->GetFormat();
        argument.planeType = pPlane->GetType();
    } else if (slot.buffer) {
        argument.pData = static_cast<uint8_t*>(slot.buffer->GetNative());
        argument.size = slot.buffer->GetSize();
    }
    return VEMO_OK;
}

VEMO_RESULT VemoComputeKernelImpl::Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                           const size_t* localSize) {
    if (globalSize == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (dimension < 1 || dimension > 2) {
        return VEMO_INVALID_ARG;
    }
    VemoCpuKernelLaunch launch{};
    for (size_t i = 0; i < 2; ++i) {
        const bool used = i < dimension;
        launch.globalOffset[i] = used && globalOffset != nullptr ? globalOffset[i] : 0;
        launch.globalSize[i] = used ? globalSize[i] : 1;
        launch.localSize[i] = used && localSize != nullptr ? localSize[i] : 1;
        if (launch.globalSize[i] > SIZE_MAX - launch.globalOffset[i]) {
            return VEMO_OUT_OF_RANGE;
        }
        launch.begin[i] = launch.globalOffset[i];
        launch.end[i] = launch.globalOffset[i] + launch.globalSize[i];
    }
    if (launch.globalSize[0] == 0 || launch.globalSize[1] == 0) {
        return VEMO_OK;  // no work items
    }
    std::vector<VemoCpuKernelArgument> arguments;
    arguments.reserve(m_Slots.size());
    for (Slot& slot : m_Slots) {
        const VEMO_RESULT result = Resolve(slot);
        if (result != VEMO_OK) {
            return result;
        }
        arguments.push_back(slot.argument);
    }
    launch.pArguments = arguments.data();
    launch.argumentCount = arguments.size();
    m_pCompute->Launch(m_pMain, launch);
    return VEMO_OK;
}

void VemoComputeImpl::Launch(VemoCpuKernelMain pMain, const VemoCpuKernelLaunch& launch) {
    const size_t rows = launch.globalSize[1];
    if (rows < 2 * kBandRows || launch.globalSize[0] * rows < kMinSplitItems) {
        pMain(&launch);
        return;
    }
    std::call_once(m_PoolOnce, [this] {
        const unsigned cores = std::thread::hardware_concurrency();
        m_pPool = std::make_unique<CpuWorkerPool>(cores > 1 ? std::min<size_t>(cores - 1, 3) : 0);
    });
    const size_t bands = std::min(m_pPool->GetThreadCount() + 1, rows / kBandRows);
    if (bands < 2) {
        pMain(&launch);
        return;
    }
    m_pPool->Run(bands, [&](size_t band) {
        VemoCpuKernelLaunch part = launch;
        part.begin[1] = launch.begin[1] + rows * band / bands;
        part.end[1] = launch.begin[1] + rows * (band + 1) / bands;
        pMain(&part);
    });
}

VEMO_RESULT VemoComputeImpl::GetKernel(VemoKernelId kernelId, VemoComputeKernel** ppKernel) {
    if (ppKernel == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    *ppKernel = nullptr;
    VemoCpuKernelMain pMain = nullptr;
    const VEMO_RESULT result = m_Programs.FindCpuKernel(kernelId, &pMain);
    if (result != VEMO_OK) {
        return result;
    }
    auto* pKernel = new (std::nothrow) VemoComputeKernelImpl(this, pMain);
    if (pKernel == nullptr) {
        return VEMO_OUT_OF_MEMORY;
    }
    return VemoCreateAcquired(pKernel, ppKernel);
}

}  // namespace vemo::runtime

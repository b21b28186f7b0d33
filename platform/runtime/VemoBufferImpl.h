#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "VemoDataImpl.h"
#include "VemoInterface.h"

namespace vemo::runtime {

// Bytes in host memory.
class VemoBufferImpl final : public VemoInterfaceImpl<VemoDataImpl<VemoBuffer>> {
public:
    // 4 for size 0, 5 beyond kMaxBufferSize, 6 when the memory is not there.
    static VEMO_RESULT Create(VEMO_MEMORY_TYPE type, size_t size, VemoBuffer** ppBuffer);

    VEMO_DATA_TYPE GetDataType() override { return VEMO_DATA_BUFFER; }
    VEMO_RESULT Duplicate(VEMO_MEMORY_TYPE type, VemoData** ppData) override;
    VEMO_RESULT Convert(VEMO_MEMORY_TYPE type) override;

    VEMO_RESULT SetSize(size_t size) override;
    size_t GetSize() override { return m_Size.load(); }
    void* GetNative() override { return m_pMemory.get(); }

private:
    VemoBufferImpl(std::unique_ptr<uint8_t[]> pMemory, size_t size);

    std::unique_ptr<uint8_t[]> m_pMemory;
    const size_t m_Capacity;
    std::atomic<size_t> m_Size;
};

}  // namespace vemo::runtime

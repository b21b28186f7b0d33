#pragma once

#include <atomic>
#include <cstdint>

#include "D3D11StandIn.h"

namespace d3d11 {

// The reference count of a stand-in object with one or more faces; made with
// one reference. The object answers QueryInterface itself.
template <class... Faces>
class D3DUnknownImpl : public Faces... {
public:
    D3DUnknownImpl() = default;
    D3DUnknownImpl(const D3DUnknownImpl&) = delete;
    D3DUnknownImpl& operator=(const D3DUnknownImpl&) = delete;
    virtual ~D3DUnknownImpl() = default;

    uint32_t AddRef() override { return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32_t Release() override {
        const uint32_t before = m_RefCount.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 1) {
            delete this;
        }
        return before - 1;
    }

private:
    std::atomic<uint32_t> m_RefCount{1};
};

}  // namespace d3d11

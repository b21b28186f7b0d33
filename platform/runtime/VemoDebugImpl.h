/*
 * Holds one flag for asserts, on from the start, in an atomic so that threads can set and read it
 * without a lock.
 */
#pragma once

#include <atomic>

#include "VemoRuntime.h"

namespace vemo {

class VemoDebugImpl final : public VemoDebug {
public:
    void AssertsEnable(bool enable) override { m_AssertsEnabled = enable; }
    bool AssertsEnabled() override { return m_AssertsEnabled; }

private:
    std::atomic<bool> m_AssertsEnabled{true};
};

}  // namespace vemo

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "NamedSemaphore.h"
#include "SharedMemory.h"

// The block that tells every process on the machine which headset streams:
// one NUL-terminated JSON text at offset 0 of a named shared block, written
// and read under a named guard that another program provides. Without the
// guard the block is used unguarded. A guard wait is bounded: a holder that
// died with it must not hang the host's thread.
class SharedStatusBlock {
public:
    static constexpr size_t kSize = 4096;

    SharedStatusBlock(std::string blockName, std::string guardName, uint32_t guardTimeoutMs);
    ~SharedStatusBlock();
    SharedStatusBlock(const SharedStatusBlock&) = delete;
    SharedStatusBlock& operator=(const SharedStatusBlock&) = delete;

    // Opens or creates the block and maps it; a block this call created is
    // zeroed and gets the first text. False (traced) when it stays unmapped.
    bool Create(const std::string& firstText);
    bool IsMapped() const { return m_Memory.Data() != nullptr; }
    // Unmaps under the guard.
    void Close();

    enum class Access { kDone, kUnmapped, kTooLong, kGuardTimeout };
    // The text and its NUL replace the block's start; a text that does not
    // fit leaves the block unchanged.
    Access Write(const std::string& text);
    // The text up to the first NUL, at most kSize bytes.
    Access Read(std::string& text);

private:
    bool LockGuard();
    void UnlockGuard();

    const std::string m_BlockName;
    const uint32_t m_GuardTimeoutMs;
    vemo::SharedMemory m_Memory;
    vemo::NamedSemaphore m_Guard;
};

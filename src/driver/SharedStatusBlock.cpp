/*
 * Keeps one text in a named shared memory block of fixed size and brackets each copy in or out
 * with LockGuard and UnlockGuard. Create has to map the block first; until then Write and Read
 * answer kUnmapped. A guard that times out makes Write and Read give up, while Create and Close
 * still finish their mapping work.
 */
#include "SharedStatusBlock.h"

#include <cstring>

#include "TraceAdapter.h"

namespace {

constexpr const wchar_t* kScope = L"Settings";

}  // namespace

SharedStatusBlock::SharedStatusBlock(std::string blockName, std::string guardName, uint32_t guardTimeoutMs)
    : m_BlockName(std::move(blockName)), m_GuardTimeoutMs(guardTimeoutMs) {
    m_Guard.Open(guardName);  // none: the block goes unguarded
}

SharedStatusBlock::~SharedStatusBlock() { Close(); }

bool SharedStatusBlock::Create(const std::string& firstText) {
    if (IsMapped()) {
        return true;
    }
    bool created = false;
    int error = m_Memory.Create(m_BlockName, kSize, &created);
    if (error != 0) {
        VEMO_TRACE_E(kScope, L"Failed to create file mapping, error: %d", error);
        return false;
    }
    error = m_Memory.Map();
    if (error != 0) {
        VEMO_TRACE_E(kScope, L"Failed to map file view, error: %d", error);
        m_Memory.Close();
        return false;
    }
    // A block that already existed keeps its text, which another process may have written.
    if (created) {
        if (!LockGuard()) {
            return true;  // mapped all the same; the text waits for the next write
        }
        std::memset(m_Memory.Data(), 0, kSize);
        // A first text of 4095 bytes still fits with its NUL; one of 4096 leaves the block zeroed,
        // which reads as an empty text.
        if (firstText.size() < kSize) {
            std::memcpy(m_Memory.Data(), firstText.c_str(), firstText.size() + 1);
        }
        UnlockGuard();
    }
    return true;
}

void SharedStatusBlock::Close() {
    if (IsMapped()) {
        // The block is unmapped even after a timeout, but only a guard that was taken is given
        // back: an extra unlock would let two holders in at once.
        const bool locked = LockGuard();
        m_Memory.Unmap();
        if (locked) {
            UnlockGuard();
        }
    }
    m_Memory.Close();
}

SharedStatusBlock::Access SharedStatusBlock::Write(const std::string& text) {
    if (!IsMapped()) {
        return Access::kUnmapped;
    }
    if (text.size() + 1 > kSize) {
        VEMO_TRACE_E(kScope, L"Length of data exceeded the size of the shared buffer: %u",
                     static_cast<unsigned>(text.size() + 1));
        return Access::kTooLong;
    }
    if (!LockGuard()) {
        return Access::kGuardTimeout;
    }
    // Bytes of a longer earlier text may remain behind the new NUL; Read stops before them.
    std::memcpy(m_Memory.Data(), text.c_str(), text.size() + 1);
    UnlockGuard();
    return Access::kDone;
}

SharedStatusBlock::Access SharedStatusBlock::Read(std::string& text) {
    if (!IsMapped()) {
        return Access::kUnmapped;
    }
    if (!LockGuard()) {
        return Access::kGuardTimeout;
    }
    const char* pBlock = reinterpret_cast<const char*>(m_Memory.Data());
    // The search is bounded because the block may hold no NUL at all; then all 4096 bytes become
    // the text.
    const void* pEnd = std::memchr(pBlock, 0, kSize);
    text.assign(pBlock, pEnd != nullptr ? static_cast<const char*>(pEnd) - pBlock : kSize);
    UnlockGuard();
    return Access::kDone;
}

bool SharedStatusBlock::LockGuard() {
    if (!m_Guard.IsOpen()) {
        // A missing guard counts as taken, so callers carry on; UnlockGuard makes the same test
        // and releases nothing.
        return true;
    }
    if (m_Guard.Lock(m_GuardTimeoutMs)) {
        return true;
    }
    VEMO_TRACE_E(kScope, L"Timed out after %u ms waiting for the guard of the shared buffer",
                 static_cast<unsigned>(m_GuardTimeoutMs));
    return false;
}

void SharedStatusBlock::UnlockGuard() {
    if (m_Guard.IsOpen()) {
        m_Guard.Unlock();
    }
}

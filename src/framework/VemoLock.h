#pragma once

#include "VemoSyncBase.h"

namespace vemo {

// Holds a synchronization object for one block. A failed or null lock is
// never released.
class VemoLock {
public:
    explicit VemoLock(VemoSyncBase* pObject);
    explicit VemoLock(VemoSyncBase& object) : VemoLock(&object) {}
    ~VemoLock();
    VemoLock(const VemoLock&) = delete;
    VemoLock& operator=(const VemoLock&) = delete;

    // Releases early; the lock stays marked as held when the release fails.
    void Unlock();
    bool IsLocked() const { return m_bLocked; }

private:
    VemoSyncBase* m_pObject;
    bool m_bLocked;
};

}  // namespace vemo

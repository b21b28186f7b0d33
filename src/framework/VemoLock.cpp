/*
 * Locks in the constructor without a time limit and releases at most once, through Unlock or the
 * destructor.
 */
#include "VemoLock.h"

namespace vemo {

VemoLock::VemoLock(VemoSyncBase* pObject)
    : m_pObject(pObject), m_bLocked(pObject != nullptr && pObject->Lock(VEMO_INFINITE)) {}

VemoLock::~VemoLock() { Unlock(); }

void VemoLock::Unlock() {
    if (m_bLocked && m_pObject != nullptr && m_pObject->Unlock()) {
        m_bLocked = false;
    }
}

}  // namespace vemo

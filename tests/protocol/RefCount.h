#pragma once

#include "VemoInterface.h"

// The object's reference count as it stands.
inline uint32_t RefCount(vemo::VemoInterface* pObject) {
    pObject->Acquire();
    return pObject->Release();
}

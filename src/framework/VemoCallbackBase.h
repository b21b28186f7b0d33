#pragma once

#include <algorithm>
#include <vector>

#include "VemoCriticalSection.h"
#include "VemoLock.h"
#include "VemoResult.h"

namespace vemo {

// A list of listeners with its own lock. It holds no reference: a listener
// is removed before it is destroyed. Notifiers call the listeners on a copy
// taken by GetCallbacks, outside the lock, so a listener may add or remove
// callbacks from within its notification.
template <class T>
class VemoCallbackBase {
public:
    VemoCallbackBase() = default;
    virtual ~VemoCallbackBase() = default;
    VemoCallbackBase(const VemoCallbackBase&) = delete;
    VemoCallbackBase& operator=(const VemoCallbackBase&) = delete;

    virtual VEMO_RESULT AddCallback(T* pCallback) {
        if (pCallback == nullptr) {
            return VEMO_INVALID_ARG;
        }
        VemoLock lock(m_CallbackLock);
        if (std::find(m_Callbacks.begin(), m_Callbacks.end(), pCallback) != m_Callbacks.end()) {
            return VEMO_ALREADY_INITIALIZED;
        }
        m_Callbacks.push_back(pCallback);
        return VEMO_OK;
    }

    virtual VEMO_RESULT RemoveCallback(T* pCallback) {
        if (pCallback == nullptr) {
            return VEMO_INVALID_ARG;
        }
        VemoLock lock(m_CallbackLock);
        const auto found = std::find(m_Callbacks.begin(), m_Callbacks.end(), pCallback);
        if (found == m_Callbacks.end()) {
            return VEMO_NOT_FOUND;
        }
        m_Callbacks.erase(found);
        return VEMO_OK;
    }

    void GetCallbacks(std::vector<T*>& callbacks) {
        VemoLock lock(m_CallbackLock);
        callbacks = m_Callbacks;
    }

private:
    VemoCriticalSection m_CallbackLock;
    std::vector<T*> m_Callbacks;
};

}  // namespace vemo

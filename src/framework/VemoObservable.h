#pragma once

#include <algorithm>
#include <vector>

#include "VemoCriticalSection.h"
#include "VemoLock.h"

namespace vemo {

// A list of observers (not owned, in the order they came) behind its own
// lock. Notifying copies the list under the lock and calls outside it, so a
// callback may add or remove observers or change what it observes.
template <class O>
class VemoObservableImpl {
public:
    virtual ~VemoObservableImpl() = default;

    virtual void AddObserver(O* pObserver) {
        if (pObserver == nullptr) {
            return;
        }
        VemoLock lock(m_ObserversLock);
        if (std::find(m_Observers.begin(), m_Observers.end(), pObserver) == m_Observers.end()) {
            m_Observers.push_back(pObserver);
        }
    }

    virtual void RemoveObserver(O* pObserver) {
        VemoLock lock(m_ObserversLock);
        m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), pObserver), m_Observers.end());
    }

protected:
    template <class Call>
    void ForEachObserver(Call call) {
        std::vector<O*> observers;
        {
            VemoLock lock(m_ObserversLock);
            observers = m_Observers;
        }
        for (O* pObserver : observers) {
            call(pObserver);
        }
    }

private:
    std::vector<O*> m_Observers;
    VemoCriticalSection m_ObserversLock;
};

}  // namespace vemo

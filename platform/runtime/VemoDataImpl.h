#pragma once

#include <atomic>

#include "RuntimePropertyStorage.h"
#include "VemoRuntime.h"

namespace vemo::runtime {

// What every data object has: the frame tags, a memory type, a time stamp
// and a duration. T is VemoBuffer, VemoAudioBuffer or VemoSurface.
template <class T>
class VemoDataImpl : public RuntimePropertyStorage<T> {
public:
    // The identities below the object's own (answered by VemoInterfaceImpl).
    VEMO_RESULT QueryOwnInterface(const VemoGuid& iid, void** ppInterface) {
        if (iid == VemoData::IID()) {
            *ppInterface = static_cast<VemoData*>(this);
        } else if (iid == VemoPropertyStorage::IID()) {
            *ppInterface = static_cast<VemoPropertyStorage*>(this);
        } else {
            return VEMO_NO_INTERFACE;
        }
        this->Acquire();
        return VEMO_OK;
    }

    VEMO_MEMORY_TYPE GetMemoryType() override { return m_MemoryType.load(); }
    void SetPts(int64_t pts) override { m_Pts = pts; }
    int64_t GetPts() override { return m_Pts.load(); }
    void SetDuration(int64_t duration) override { m_Duration = duration; }
    int64_t GetDuration() override { return m_Duration.load(); }

protected:
    // Tags, time stamp and duration onto a copy.
    void CopyDataTo(VemoData* pCopy) {
        this->AddTo(pCopy, true, true);
        pCopy->SetPts(GetPts());
        pCopy->SetDuration(GetDuration());
    }
    void SetMemoryType(VEMO_MEMORY_TYPE memoryType) { m_MemoryType = memoryType; }

private:
    std::atomic<VEMO_MEMORY_TYPE> m_MemoryType{VEMO_MEMORY_HOST};
    std::atomic<int64_t> m_Pts{0};
    std::atomic<int64_t> m_Duration{0};
};

}  // namespace vemo::runtime

/*
 * Stores copied variants by name under one mutex and reports each successful SetProperty to the
 * registered observers. Stored values own what they hold: CopyVariant makes them and ClearVariant
 * gives them up. Calls to observers and to other storages are made with the mutex free, so they
 * may call back into this object. AddTo works from a snapshot, and CopyTo is a Clear of the
 * destination followed by AddTo.
 */
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuntimeVariant.h"
#include "VemoPropertyStorageInterface.h"

namespace vemo::runtime {

// Named values of any name for a runtime object whose interface T derives
// from VemoPropertyStorage: the frame tags of data objects. Guarded by its
// own lock, since a buffer's tags are written and read on different threads;
// observers are told after the lock is let go.
template <class T>
class RuntimePropertyStorage : public T {
public:
    RuntimePropertyStorage() = default;
    RuntimePropertyStorage(const RuntimePropertyStorage&) = delete;
    RuntimePropertyStorage& operator=(const RuntimePropertyStorage&) = delete;

    VEMO_RESULT SetProperty(const wchar_t* name, VemoVariant value) override {
        if (name == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        VemoVariant copy;
        // Copied before the lock is taken, so a value that cannot be copied leaves the stored one
        // untouched and no observer is told.
        const VEMO_RESULT result = CopyVariant(&copy, value);
        if (result != VEMO_OK) {
            return result;
        }
        VemoVariant old;
        std::vector<VemoPropertyStorageObserver*> observers;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // A new name gets an empty slot here, so the same steps serve for adding and
            // replacing. The old content moves to a local and the slot takes over the copy, which
            // is why copy is not cleared afterwards.
            VemoVariant& slot = m_Values[name];
            old = slot;
            slot = copy;
            observers = m_Observers;
        }
        ClearVariant(&old);  // may release an interface: outside the lock
        for (VemoPropertyStorageObserver* pObserver : observers) {
            pObserver->OnPropertyChanged(name);
        }
        return VEMO_OK;
    }

    VEMO_RESULT GetProperty(const wchar_t* name, VemoVariant* pValue) override {
        if (name == nullptr || pValue == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto entry = m_Values.find(name);
        if (entry == m_Values.end()) {
            return VEMO_NOT_FOUND;
        }
        // The caller receives its own copy, which stays valid when the stored value is replaced or
        // cleared later.
        return CopyVariant(pValue, entry->second);
    }

    bool HasProperty(const wchar_t* name) override {
        if (name == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Values.find(name) != m_Values.end();
    }

    size_t GetPropertyCount() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Values.size();
    }

    // The name is cut to the buffer, as the driver's storages do.
    VEMO_RESULT GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, VemoVariant* pValue) override {
        if (name == nullptr || pValue == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        // A nameSize of 0 has to be refused, since nameSize - 1 below would wrap around to a huge
        // length.
        if (nameSize == 0 || index >= m_Values.size()) {
            return VEMO_INVALID_ARG;
        }
        // The index follows the map's order by name, so adding a name can shift the indexes after
        // it; a walk by index is steady only while no names are added or cleared.
        const auto entry = std::next(m_Values.begin(), static_cast<std::ptrdiff_t>(index));
        // The size counts characters, including the terminator: a buffer of 4 receives "Wid" for
        // "Width".
        const size_t length = std::min(entry->first.size(), nameSize - 1);
        entry->first.copy(name, length);
        name[length] = L'\0';
        return CopyVariant(pValue, entry->second);
    }

    VEMO_RESULT Clear() override {
        std::map<std::wstring, VemoVariant> values;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            // The swap empties the storage in one step, and the old values are then released
            // without the lock. Observers are not told of a Clear.
            values.swap(m_Values);
        }
        for (auto& entry : values) {
            ClearVariant(&entry.second);
        }
        return VEMO_OK;
    }

    VEMO_RESULT AddTo(VemoPropertyStorage* pDest, bool overwrite, bool deep) override {
        (void)deep;  // values are copied; interfaces are shared by reference
        if (pDest == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        if (pDest == this) {
            return VEMO_OK;
        }
        // A snapshot, so that the destination is written without our lock.
        std::vector<std::pair<std::wstring, VemoVariant>> snapshot;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            snapshot.reserve(m_Values.size());
            for (const auto& entry : m_Values) {
                VemoVariant copy;
                if (CopyVariant(&copy, entry.second) == VEMO_OK) {
                    snapshot.emplace_back(entry.first, copy);
                }
            }
        }
        VEMO_RESULT result = VEMO_OK;
        // The loop goes on after a failure, because every copy in the snapshot still has to be
        // cleared; only the writing stops, and the first error is returned.
        for (auto& entry : snapshot) {
            if (result == VEMO_OK && (overwrite || !pDest->HasProperty(entry.first.c_str()))) {
                const VEMO_RESULT set = pDest->SetProperty(entry.first.c_str(), entry.second);
                // 4: the destination does not take this value's type; skipped.
                if (set != VEMO_OK && set != VEMO_INVALID_ARG) {
                    result = set;
                }
            }
            ClearVariant(&entry.second);
        }
        return result;
    }

    VEMO_RESULT CopyTo(VemoPropertyStorage* pDest, bool deep) override {
        if (pDest == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        // Without this test, copying a storage onto itself would clear its values before they
        // could be read.
        if (pDest == this) {
            return VEMO_OK;
        }
        pDest->Clear();
        return AddTo(pDest, true, deep);
    }

    void AddObserver(VemoPropertyStorageObserver* pObserver) override {
        if (pObserver == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        // An observer is held once however often it is added, so one RemoveObserver is enough to
        // take it out.
        if (std::find(m_Observers.begin(), m_Observers.end(), pObserver) == m_Observers.end()) {
            m_Observers.push_back(pObserver);
        }
    }

    void RemoveObserver(VemoPropertyStorageObserver* pObserver) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), pObserver), m_Observers.end());
    }

protected:
    // Takes no lock: no other thread may be using the object by now. Variants are not cleared by
    // the map itself, hence the loop.
    ~RuntimePropertyStorage() {
        for (auto& entry : m_Values) {
            ClearVariant(&entry.second);
        }
    }

private:
    std::mutex m_Lock;
    std::map<std::wstring, VemoVariant> m_Values;
    // Plain pointers that are not owned: an observer has to be removed before it is destroyed.
    std::vector<VemoPropertyStorageObserver*> m_Observers;
};

}  // namespace vemo::runtime

#pragma once

#include <mutex>

#include "VemoPropertyStorageImpl.h"

namespace tarn {

// A server session's values: the network thread writes them (the client's
// address, its hello's options, the tuning) while the streaming server reads
// them from its own threads, so every operation holds the lock. A stored
// value is passed to OnPropertyChanged after the lock is released.
class SessionPropertyStorage : public vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage> {
public:
    typedef vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage> Storage;

    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override {
        VEMO_RESULT result;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            result = Storage::SetProperty(name, value);
        }
        if (result == VEMO_OK) {
            OnPropertyChanged(name);
        }
        return result;
    }

    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::GetProperty(name, pValue);
    }

    bool HasProperty(const wchar_t* name) override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::HasProperty(name);
    }

    size_t GetPropertyCount() override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::GetPropertyCount();
    }

    VEMO_RESULT GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, vemo::VemoVariant* pValue) override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::GetPropertyAt(index, name, nameSize, pValue);
    }

    VEMO_RESULT Clear() override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::Clear();
    }

    VEMO_RESULT AddTo(vemo::VemoPropertyStorage* pDest, bool overwrite, bool deep) override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::AddTo(pDest, overwrite, deep);
    }

    VEMO_RESULT CopyTo(vemo::VemoPropertyStorage* pDest, bool deep) override {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return Storage::CopyTo(pDest, deep);
    }

protected:
    SessionPropertyStorage() = default;
    ~SessionPropertyStorage() override = default;

private:
    std::recursive_mutex m_Lock;
};

}  // namespace tarn

#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "VemoInterface.h"
#include "VemoObservable.h"
#include "VemoPropertyStorage.h"
#include "VemoPropertyStorageHelpers.h"
#include "VemoVariant.h"

namespace vemo {

// A bag of named values without descriptions: any name, kept as given, and
// every store notifies. T is an interface derived from VemoPropertyStorage;
// reference counting comes from the concrete class. Values are not locked:
// the owner serialises access to them.
template <class T>
class VemoPropertyStorageImpl : public T, public VemoObservableImpl<VemoPropertyStorageObserver> {
public:
    typedef std::map<std::wstring, VemoScopedVariant, VemoPropertyNameLess> PropertyMap;

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        return QueryOwnInterface(iid, ppInterface);
    }

    VEMO_RESULT QueryOwnInterface(const VemoGuid& iid, void** ppInterface) {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (!(iid == VemoPropertyStorage::IID())) {
            return VEMO_NO_INTERFACE;
        }
        *ppInterface = static_cast<VemoPropertyStorage*>(this);
        this->Acquire();
        return VEMO_OK;
    }

    VEMO_RESULT SetProperty(const wchar_t* pName, VemoVariant value) override {
        if (pName == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pName");
        }
        m_Properties[pName] = VemoScopedVariant(value);
        NotifyObservers(pName);
        return VEMO_OK;
    }

    VEMO_RESULT GetProperty(const wchar_t* pName, VemoVariant* pValue) override {
        if (pName == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pName");
        }
        if (pValue == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pValue");
        }
        const auto entry = m_Properties.find(std::wstring_view(pName));
        if (entry == m_Properties.end()) {
            return VEMO_NOT_FOUND;
        }
        return VariantCopy(pValue, &entry->second);
    }

    bool HasProperty(const wchar_t* pName) override {
        if (pName == nullptr) {
            detail::TraceFailedCheck(kSite, __LINE__, L"pName != NULL", VEMO_INVALID_POINTER);
            return false;
        }
        return m_Properties.find(std::wstring_view(pName)) != m_Properties.end();
    }

    size_t GetPropertyCount() override { return m_Properties.size(); }

    VEMO_RESULT GetPropertyAt(size_t index, wchar_t* pName, size_t nameSize, VemoVariant* pValue) override {
        return detail::GetEntryAt(kSite, m_Properties, L"pName", L"index < m_Properties.size()", index, pName,
                                  nameSize, pValue, ValueOf);
    }

    VEMO_RESULT Clear() override {
        m_Properties.clear();
        return VEMO_OK;
    }

    VEMO_RESULT AddTo(VemoPropertyStorage* pDest, bool overwrite, bool deep) override {
        (void)deep;
        return detail::AddEntriesTo(kSite, this, m_Properties, pDest, overwrite, ValueOf);
    }

    VEMO_RESULT CopyTo(VemoPropertyStorage* pDest, bool deep) override {
        return detail::CopyEntriesTo(kSite, this, pDest, deep);
    }

    void AddObserver(VemoPropertyStorageObserver* pObserver) override {
        VemoObservableImpl<VemoPropertyStorageObserver>::AddObserver(pObserver);
    }

    void RemoveObserver(VemoPropertyStorageObserver* pObserver) override {
        VemoObservableImpl<VemoPropertyStorageObserver>::RemoveObserver(pObserver);
    }

    // Not called on a store here; kept for classes shared with described storages.
    virtual void OnPropertyChanged(const wchar_t* pName) { (void)pName; }

    void NotifyObservers(const wchar_t* pName) {
        this->ForEachObserver(
            [pName](VemoPropertyStorageObserver* pObserver) { pObserver->OnPropertyChanged(pName); });
    }

protected:
    VemoPropertyStorageImpl() = default;
    ~VemoPropertyStorageImpl() override = default;

private:
    static constexpr const detail::PropertyTraceSite& kSite = detail::kPropertyStorageSite;

    static const VemoVariant& ValueOf(const VemoScopedVariant& value) { return value; }

    PropertyMap m_Properties;
};

}  // namespace vemo

#pragma once

#include <cfloat>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "VemoInterface.h"
#include "VemoObservable.h"
#include "VemoPropertyInfo.h"
#include "VemoPropertyStorage.h"
#include "VemoPropertyStorageHelpers.h"
#include "VemoVariant.h"

namespace vemo {

namespace detail {
// 5 when a validated value lies outside the info's bounds.
VEMO_RESULT CheckPropertyRange(const VemoPropertyInfo& info, const VemoVariant& value);
}  // namespace detail

// Described properties over a table of infos, for a component interface T
// (derived from VemoPropertyStorageEx). The component declares its infos in
// its constructor; reference counting comes from the concrete class.
// Values are not locked: the component serialises access to them.
template <class T>
class VemoPropertyStorageExImpl : public T, public VemoObservableImpl<VemoPropertyStorageObserver> {
public:
    typedef std::shared_ptr<VemoPropertyInfoImpl> PropertyInfoPtr;
    typedef std::map<std::wstring, PropertyInfoPtr, VemoPropertyNameLess> PropertyInfoMap;

    VEMO_RESULT QueryInterface(const VemoGuid& iid, void** ppInterface) override {
        return QueryOwnInterface(iid, ppInterface);
    }

    // The storage identities: the property storage, then its extension.
    VEMO_RESULT QueryOwnInterface(const VemoGuid& iid, void** ppInterface) {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == VemoPropertyStorage::IID()) {
            *ppInterface = static_cast<VemoPropertyStorage*>(this);
        } else if (iid == VemoPropertyStorageEx::IID()) {
            *ppInterface = static_cast<VemoPropertyStorageEx*>(this);
        } else {
            return VEMO_NO_INTERFACE;
        }
        this->Acquire();
        return VEMO_OK;
    }

    VEMO_RESULT SetProperty(const wchar_t* name, VemoVariant value) override {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        const VemoPropertyInfo* pInfo = nullptr;
        const VEMO_RESULT result = this->GetPropertyInfo(name, &pInfo);
        if (result != VEMO_OK) {
            return result;
        }
        if ((pInfo->accessType & VEMO_PROPERTY_ACCESS_WRITE) == 0) {
            return VEMO_ACCESS_DENIED;
        }
        return SetPrivateProperty(name, value);
    }

    VEMO_RESULT GetProperty(const wchar_t* name, VemoVariant* pValue) override {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        if (pValue == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pValue");
        }
        const VemoPropertyInfo* pInfo = nullptr;
        const VEMO_RESULT result = this->GetPropertyInfo(name, &pInfo);
        if (result != VEMO_OK) {
            return result;
        }
        if ((pInfo->accessType & VEMO_PROPERTY_ACCESS_READ) == 0) {
            return VEMO_ACCESS_DENIED;
        }
        return GetPrivateProperty(name, pValue);
    }

    bool HasProperty(const wchar_t* name) override {
        const VemoPropertyInfo* pInfo = nullptr;
        return this->GetPropertyInfo(name, &pInfo) == VEMO_OK;
    }

    size_t GetPropertyCount() override { return m_PropertiesInfo.size(); }

    VEMO_RESULT GetPropertyAt(size_t index, wchar_t* name, size_t nameSize, VemoVariant* pValue) override {
        return detail::GetEntryAt(kSite, m_PropertiesInfo, L"name", L"index < m_PropertiesInfo.size()", index, name,
                                  nameSize, pValue, CurrentValueOf);
    }

    VEMO_RESULT Clear() override {
        for (auto& entry : m_PropertiesInfo) {
            VemoPropertyInfoImpl& info = *entry.second;
            VariantClear(&info.m_CurrentValue);
            VariantCopy(&info.m_CurrentValue, &info.defaultValue);
        }
        return VEMO_OK;
    }

    VEMO_RESULT AddTo(VemoPropertyStorage* pDest, bool overwrite, bool deep) override {
        (void)deep;
        return detail::AddEntriesTo(kSite, this, m_PropertiesInfo, pDest, overwrite, CurrentValueOf);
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

    size_t GetPropertiesInfoCount() override { return m_PropertiesInfo.size(); }

    VEMO_RESULT GetPropertyInfo(const wchar_t* name, const VemoPropertyInfo** ppParamInfo) override {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        if (ppParamInfo == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"ppParamInfo");
        }
        const auto entry = m_PropertiesInfo.find(std::wstring_view(name));
        if (entry == m_PropertiesInfo.end()) {
            return VEMO_NOT_FOUND;
        }
        *ppParamInfo = entry->second.get();
        return VEMO_OK;
    }

    VEMO_RESULT GetPropertyInfo(size_t index, const VemoPropertyInfo** ppParamInfo) override {
        if (ppParamInfo == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"ppParamInfo");
        }
        if (index >= m_PropertiesInfo.size()) {
            return detail::TraceFailedCheck(kSite, __LINE__, L"szInd < m_PropertiesInfo.size()", VEMO_INVALID_ARG);
        }
        *ppParamInfo = std::next(m_PropertiesInfo.begin(), static_cast<std::ptrdiff_t>(index))->second.get();
        return VEMO_OK;
    }

    VEMO_RESULT ValidateProperty(const wchar_t* name, const VemoVariant& value,
                                 VemoVariant* pOutValidated) override {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        if (pOutValidated == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pOutValidated");
        }
        const VemoPropertyInfo* pParamInfo = nullptr;
        VEMO_RESULT result = this->GetPropertyInfo(name, &pParamInfo);
        if (result != VEMO_OK) {
            return detail::TraceFailedResult(kSite, __LINE__, result,
                                             std::wstring(L"GetPropertyInfo(name, &pParamInfo) Property=") + name);
        }
        result = CastVariantToVemoProperty(pOutValidated, &value, pParamInfo->type, pParamInfo->contentType,
                                           pParamInfo->pEnumDescription);
        if (result != VEMO_OK) {
            return detail::TraceFailedResult(
                kSite, __LINE__, result,
                std::wstring(L"CastVariantToVemoProperty(pOutValidated, &value, pParamInfo->type, "
                             L"pParamInfo->contentType, pParamInfo->pEnumDescription) Property=") +
                    name);
        }
        return detail::CheckPropertyRange(*pParamInfo, *pOutValidated);
    }

    // Last slot: components that react to their own changes override it.
    virtual void OnPropertyChanged(const wchar_t* name) { (void)name; }

    // Stores without the access check; an equal value is neither stored again
    // nor announced.
    VEMO_RESULT SetPrivateProperty(const wchar_t* name, const VemoVariant& value) {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        VemoScopedVariant validated;
        const VEMO_RESULT result = this->ValidateProperty(name, value, &validated);
        if (result != VEMO_OK) {
            return result;
        }
        const auto entry = m_PropertiesInfo.find(std::wstring_view(name));
        if (entry == m_PropertiesInfo.end()) {
            return VEMO_NOT_FOUND;
        }
        VemoPropertyInfoImpl& info = *entry->second;
        bool equal = false;
        if (VariantCompare(&info.m_CurrentValue, &validated, &equal) == VEMO_OK && equal) {
            return VEMO_OK;
        }
        VariantClear(&info.m_CurrentValue);
        info.m_CurrentValue = validated;  // the payload moves over
        VariantInit(&validated);
        info.OnValueChanged();
        OnPropertyChanged(name);
        NotifyObservers(name);
        return VEMO_OK;
    }

    // Reads without the access check; an undeclared name answered by the
    // component's own GetPropertyInfo gives that info's default.
    VEMO_RESULT GetPrivateProperty(const wchar_t* name, VemoVariant* pValue) {
        if (name == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"name");
        }
        if (pValue == nullptr) {
            return detail::TraceInvalidPointer(kSite, __LINE__, L"pValue");
        }
        const auto entry = m_PropertiesInfo.find(std::wstring_view(name));
        if (entry != m_PropertiesInfo.end()) {
            return VariantCopy(pValue, &entry->second->m_CurrentValue);
        }
        const VemoPropertyInfo* pInfo = nullptr;
        if (this->GetPropertyInfo(name, &pInfo) == VEMO_OK) {
            return VariantCopy(pValue, &pInfo->defaultValue);
        }
        return VEMO_NOT_FOUND;
    }

    void NotifyObservers(const wchar_t* name) {
        this->ForEachObserver([name](VemoPropertyStorageObserver* pObserver) { pObserver->OnPropertyChanged(name); });
    }

protected:
    VemoPropertyStorageExImpl() = default;
    ~VemoPropertyStorageExImpl() override = default;

    // Filled by the component's constructor; a name declared again replaces
    // the earlier info.
    PropertyInfoMap m_PropertiesInfo;

private:
    static constexpr const detail::PropertyTraceSite& kSite = detail::kPropertyStorageExSite;

    static const VemoVariant& CurrentValueOf(const PropertyInfoPtr& pInfo) { return pInfo->m_CurrentValue; }
};

}  // namespace vemo

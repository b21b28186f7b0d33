#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "VemoPropertyStorage.h"
#include "VemoResult.h"
#include "VemoVariant.h"

namespace vemo::detail {

// The error lines of the property storages, written under the storage's own
// source and scope names.
struct PropertyTraceSite {
    const wchar_t* source;
    const wchar_t* scope;
};

inline constexpr PropertyTraceSite kPropertyStorageExSite{L"PropertyStorageExImpl", L"VemoPropertyStorageExImpl"};
inline constexpr PropertyTraceSite kPropertyStorageSite{L"PropertyStorageImpl", L"VemoPropertyStorageImpl"};

// "invalid pointer : <parameter>"; returns 7.
VEMO_RESULT TraceInvalidPointer(const PropertyTraceSite& site, int32_t line, const wchar_t* parameter);
// "Assertion failed:" and the condition's text; returns the code.
VEMO_RESULT TraceFailedCheck(const PropertyTraceSite& site, int32_t line, const wchar_t* condition,
                             VEMO_RESULT code);
// The code and its text, then the message; returns the code.
VEMO_RESULT TraceFailedResult(const PropertyTraceSite& site, int32_t line, VEMO_RESULT code,
                              const std::wstring& message);

// The index access of both storages: checks, then the key cut to the buffer
// and a copy of the value. Entries is the storage's ordered map.
template <class Entries, class ValueOf>
VEMO_RESULT GetEntryAt(const PropertyTraceSite& site, const Entries& entries, const wchar_t* bufferName,
                       const wchar_t* indexCheck, size_t index, wchar_t* name, size_t nameSize, VemoVariant* pValue,
                       ValueOf valueOf) {
    if (name == nullptr) {
        return TraceInvalidPointer(site, __LINE__, bufferName);
    }
    if (pValue == nullptr) {
        return TraceInvalidPointer(site, __LINE__, L"pValue");
    }
    if (nameSize == 0) {
        return TraceFailedCheck(site, __LINE__, L"nameSize != 0", VEMO_INVALID_ARG);
    }
    if (index >= entries.size()) {
        return TraceFailedCheck(site, __LINE__, indexCheck, VEMO_INVALID_ARG);
    }
    const auto entry = std::next(entries.begin(), static_cast<std::ptrdiff_t>(index));
    const size_t length = entry->first.size() < nameSize - 1 ? entry->first.size() : nameSize - 1;
    entry->first.copy(name, length);
    name[length] = L'\0';
    return VariantCopy(pValue, &valueOf(entry->second));
}

// AddTo of both storages. Values are always copied (the deep flag changes
// nothing; interfaces are shared by reference).
template <class Entries, class ValueOf>
VEMO_RESULT AddEntriesTo(const PropertyTraceSite& site, VemoPropertyStorage* pSelf, const Entries& entries,
                         VemoPropertyStorage* pDest, bool overwrite, ValueOf valueOf) {
    if (pDest == nullptr) {
        return TraceInvalidPointer(site, __LINE__, L"pDest");
    }
    if (pDest == pSelf) {
        return VEMO_OK;
    }
    for (const auto& entry : entries) {
        const wchar_t* key = entry.first.c_str();
        if (!overwrite && pDest->HasProperty(key)) {
            continue;
        }
        const VemoScopedVariant copy(valueOf(entry.second));
        const VEMO_RESULT result = pDest->SetProperty(key, copy);
        // 4: the destination cannot take this value's type; that is skipped.
        if (result != VEMO_OK && result != VEMO_INVALID_ARG) {
            return TraceFailedResult(site, __LINE__, result, L"AddTo() - failed to copy property=" + entry.first);
        }
    }
    return VEMO_OK;
}

// CopyTo of both storages: the destination is cleared, then everything added.
VEMO_RESULT CopyEntriesTo(const PropertyTraceSite& site, VemoPropertyStorage* pSelf, VemoPropertyStorage* pDest,
                          bool deep);

}  // namespace vemo::detail

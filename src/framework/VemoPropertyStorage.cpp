/*
 * Wraps a storage's own GetProperty and SetProperty in typed calls. Most reads go through
 * GetTyped, which fetches a temporary variant and applies a conversion for the wanted type; the
 * variant and interface reads do the same by hand because they must copy or take a reference.
 * Writes build a variant and end in SetVariant. Nothing is cached here, and the storage's result
 * code is passed back unchanged.
 */
#include "VemoPropertyStorage.h"

#include "VemoTaskMemory.h"
#include "WideFormatter.h"

namespace vemo {

namespace {

// The accessors' rule: empty reads as zero, the own type as it is, another
// type through the variant conversion (zero when that fails).
template <class Value, class Read>
VEMO_RESULT GetTyped(VemoPropertyStorage* pStorage, const wchar_t* name, Value* pValue, Read read) {
    // Only the storage and the output are checked here; the name goes to the storage as given.
    if (pStorage == nullptr || pValue == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    // The scoped variant releases any text or reference it received on each way out, so read has
    // to return a value that does not point into it.
    VemoScopedVariant value;
    const VEMO_RESULT result = pStorage->GetProperty(name, &value);
    if (result == VEMO_OK) {
        *pValue = read(&value);
    }
    return result;
}

// Copies the text into a std::string, then frees the buffer, which the caller of
// VariantToNarrowString owns. A null result becomes an empty string.
std::string NarrowText(const VemoVariant& value) {
    char* pText = VariantToNarrowString(&value);
    std::string text = pText != nullptr ? pText : "";
    CoTaskMemFree(pText);
    return text;
}

VEMO_RESULT SetVariant(VemoPropertyStorage* pStorage, const wchar_t* name, const VemoVariant& value) {
    if (pStorage == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    return pStorage->SetProperty(name, value);
}

}  // namespace

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToInt64);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int32_t* pValue) {
    // Reads 64 bits and keeps the lower 32 without a range check: 4294967297 comes back as 1.
    return GetTyped(pStorage, name, pValue,
                    [](const VemoVariant* pVariant) { return static_cast<int32_t>(VariantToInt64(pVariant)); });
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, bool* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToBool);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, float* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToFloat);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoSize* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToSize);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoPoint* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToPoint);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoRate* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToRate);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoFloatSize* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToFloatSize);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoFloatVector4D* pValue) {
    return GetTyped(pStorage, name, pValue, VariantToFloatVector4D);
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoVariant* pValue) {
    if (pStorage == nullptr || pValue == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    // Reading into a local first is what keeps the caller's variant intact when the storage
    // refuses the read.
    VemoScopedVariant value;
    const VEMO_RESULT result = pStorage->GetProperty(name, &value);
    if (result == VEMO_OK) {
        VariantClear(pValue);
        VariantCopy(pValue, &value);
    }
    return result;
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoInterface** ppValue) {
    if (pStorage == nullptr || ppValue == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    VemoScopedVariant value;
    const VEMO_RESULT result = pStorage->GetProperty(name, &value);
    if (result == VEMO_OK) {
        *ppValue = nullptr;
        // The local variant drops its own reference at the end of this function, so the caller
        // needs the extra Acquire and must release it later. On success a value of another type
        // gives null with VEMO_OK, so callers have to test the pointer as well as the result.
        if (value.type == VEMO_VARIANT_INTERFACE && value.pInterface != nullptr) {
            *ppValue = value.pInterface;
            value.pInterface->Acquire();
        }
    }
    return result;
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, std::string* pValue) {
    return GetTyped(pStorage, name, pValue, [](const VemoVariant* pVariant) { return NarrowText(*pVariant); });
}

VEMO_RESULT GetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, std::wstring* pValue) {
    return GetTyped(pStorage, name, pValue, [](const VemoVariant* pVariant) {
        // A wide text is copied directly. Other types take the detour through their narrow form,
        // which is then decoded as UTF-8, so numbers and narrow texts share one path.
        if (pVariant->type == VEMO_VARIANT_WSTRING) {
            return std::wstring(pVariant->wstringValue != nullptr ? pVariant->wstringValue : L"");
        }
        const std::string narrow = NarrowText(*pVariant);
        std::wstring wide;
        AppendUtf8AsWide(wide, narrow.c_str(), narrow.size());
        return wide;
    });
}

std::string GetPropertyString(VemoPropertyStorage* pStorage, const wchar_t* name) {
    std::string text;
    // The result is dropped on purpose of the signature: a failed read, a null storage and an
    // empty value all return an empty string. Callers that must tell them apart use the overload
    // with a result.
    GetProperty(pStorage, name, &text);
    return text;
}

std::wstring GetPropertyWString(VemoPropertyStorage* pStorage, const wchar_t* name) {
    std::wstring text;
    GetProperty(pStorage, name, &text);
    return text;
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t value) {
    // The temporary variant lives until the call returns, so it is valid for as long as the
    // storage's SetProperty runs.
    return SetVariant(pStorage, name, VemoScopedVariant(value));
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, bool value) {
    return SetVariant(pStorage, name, VemoScopedVariant(value));
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const char* value) {
    VemoScopedVariant text;
    // When the text cannot be assigned to the variant, the error is returned and the storage is
    // not called, so the property keeps its value.
    const VEMO_RESULT result = VariantAssignString(&text, value);
    return result != VEMO_OK ? result : SetVariant(pStorage, name, text);
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const wchar_t* value) {
    VemoScopedVariant text;
    const VEMO_RESULT result = VariantAssignWString(&text, value);
    return result != VEMO_OK ? result : SetVariant(pStorage, name, text);
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, const VemoVariant& value) {
    // The variant is passed on in whatever type it has; any conversion is up to the storage.
    return SetVariant(pStorage, name, value);
}

VEMO_RESULT SetProperty(VemoPropertyStorage* pStorage, const wchar_t* name, VemoInterface* pValue) {
    return SetVariant(pStorage, name, VemoScopedVariant(pValue));
}

}  // namespace vemo

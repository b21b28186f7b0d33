#include "RuntimeVariant.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace vemo::runtime {

namespace {

template <class Char>
Char* DuplicateText(const Char* text, size_t length) {
    auto* pCopy = static_cast<Char*>(std::malloc((length + 1) * sizeof(Char)));
    if (pCopy != nullptr) {
        std::memcpy(pCopy, text, (length + 1) * sizeof(Char));
    }
    return pCopy;
}

}  // namespace

VEMO_RESULT CopyVariant(VemoVariant* pDest, const VemoVariant& source) {
    if (pDest == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    if (source.type >= VEMO_VARIANT_TYPE_COUNT) {
        return VEMO_INVALID_ARG;
    }
    *pDest = source;
    switch (source.type) {
        case VEMO_VARIANT_STRING:
            if (source.stringValue != nullptr) {
                pDest->stringValue = DuplicateText(source.stringValue, std::strlen(source.stringValue));
                if (pDest->stringValue == nullptr) {
                    *pDest = VemoVariant{};
                    return VEMO_OUT_OF_MEMORY;
                }
            }
            break;
        case VEMO_VARIANT_WSTRING:
            if (source.wstringValue != nullptr) {
                pDest->wstringValue = DuplicateText(source.wstringValue, std::wcslen(source.wstringValue));
                if (pDest->wstringValue == nullptr) {
                    *pDest = VemoVariant{};
                    return VEMO_OUT_OF_MEMORY;
                }
            }
            break;
        case VEMO_VARIANT_INTERFACE:
            if (source.pInterface != nullptr) {
                source.pInterface->Acquire();
            }
            break;
        default:
            break;
    }
    return VEMO_OK;
}

void ClearVariant(VemoVariant* pVariant) {
    if (pVariant == nullptr) {
        return;
    }
    switch (pVariant->type) {
        case VEMO_VARIANT_STRING:
            std::free(pVariant->stringValue);
            break;
        case VEMO_VARIANT_WSTRING:
            std::free(pVariant->wstringValue);
            break;
        case VEMO_VARIANT_INTERFACE:
            if (pVariant->pInterface != nullptr) {
                pVariant->pInterface->Release();
            }
            break;
        default:
            break;
    }
    *pVariant = VemoVariant{};
}

}  // namespace vemo::runtime

#include "VemoPropertyStorageHelpers.h"

#include "TraceAdapter.h"

namespace vemo::detail {

VEMO_RESULT TraceInvalidPointer(const PropertyTraceSite& site, int32_t line, const wchar_t* parameter) {
    const std::wstring text = std::wstring(L"invalid pointer : ") + parameter;
    Trace(site.source, line, VEMO_TRACE_ERROR, site.scope, 0, text.c_str());
    return VEMO_INVALID_POINTER;
}

VEMO_RESULT TraceFailedCheck(const PropertyTraceSite& site, int32_t line, const wchar_t* condition,
                             VEMO_RESULT code) {
    const std::wstring text = std::wstring(FormatAssertPrefix()) + condition;
    Trace(site.source, line, VEMO_TRACE_ERROR, site.scope, 0, text.c_str());
    return code;
}

VEMO_RESULT TraceFailedResult(const PropertyTraceSite& site, int32_t line, VEMO_RESULT code,
                              const std::wstring& message) {
    std::wstring text;
    FormatResult(text, code);
    text += message;
    Trace(site.source, line, VEMO_TRACE_ERROR, site.scope, 0, text.c_str());
    return code;
}

VEMO_RESULT CopyEntriesTo(const PropertyTraceSite& site, VemoPropertyStorage* pSelf, VemoPropertyStorage* pDest,
                          bool deep) {
    if (pDest == nullptr) {
        return TraceInvalidPointer(site, __LINE__, L"pDest");
    }
    if (pDest == pSelf) {
        return VEMO_OK;
    }
    pDest->Clear();
    return pSelf->AddTo(pDest, true, deep);
}

}  // namespace vemo::detail

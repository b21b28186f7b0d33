#include "RuntimeTrace.h"

#include <cstdarg>

#include "VemoFactoryImpl.h"

namespace vemo::runtime {

void Trace(int32_t level, const wchar_t* scope, const wchar_t* format, ...) {
    VemoTrace* pTrace = nullptr;
    if (GetRuntimeFactory().GetTrace(&pTrace) != VEMO_OK || pTrace == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    pTrace->Trace(L"", 0, level, scope, format, &args);
    va_end(args);
}

}  // namespace vemo::runtime

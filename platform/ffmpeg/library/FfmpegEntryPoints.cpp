// The exported entry points of libvemo-component-ffmpeg64.so. No exception
// leaves them.

#include <type_traits>

#include "FfmpegComponentFactory.h"
#include "FfmpegRuntimeLink.h"
#include "TraceAdapter.h"

// The C name and default visibility let dlsym find the functions by their plain names, even in a
// build that hides symbols by default.
#define VEMO_EXPORT extern "C" __attribute__((visibility("default")))

VEMO_EXPORT VEMO_RESULT VemoCreateComponentInt(vemo::VemoContext* pContext, const wchar_t* id,
                                               vemo::VemoComponent** ppComponent) {
    try {
        // The library's own components trace through the runtime it loads.
        return vemo::CreateFfmpegComponent(vemo::FfmpegComponentSet::ComponentLibrary, pContext, id,
                                           vemo::GetTrace(), ppComponent);
    } catch (...) {
        return VEMO_UNEXPECTED;
    }
}

// Differs from the entry above in the component set and in the trace, which the calling runtime
// hands in.
VEMO_EXPORT VEMO_RESULT VemoCreateRuntimeComponentInt(vemo::VemoContext* pContext, const wchar_t* id,
                                                      vemo::VemoTrace* pTrace, vemo::VemoComponent** ppComponent) {
    try {
        return vemo::CreateFfmpegComponent(vemo::FfmpegComponentSet::Runtime, pContext, id, pTrace, ppComponent);
    } catch (...) {
        // The caller sees a result code in place of the exception, whatever its type.
        return VEMO_UNEXPECTED;
    }
}

// A caller casts the address from dlsym to these pointer types, which no linker checks; a changed
// signature fails the build here instead.
static_assert(std::is_same_v<decltype(&VemoCreateComponentInt), VemoCreateComponentInt_Fn>);
static_assert(std::is_same_v<decltype(&VemoCreateRuntimeComponentInt), VemoCreateRuntimeComponentInt_Fn>);

// The exported entry point of libvemo-component-ffmpeg64.so. No exception
// leaves it.

#include "FfmpegComponentFactory.h"
#include "TraceAdapter.h"

#define VEMO_EXPORT extern "C" __attribute__((visibility("default")))

VEMO_EXPORT VEMO_RESULT VemoCreateComponentInt(vemo::VemoContext* pContext, const wchar_t* id,
                                               vemo::VemoComponent** ppComponent) {
    try {
        // The library traces through the runtime that loaded it.
        return vemo::CreateFfmpegComponent(pContext, id, vemo::GetTrace(), ppComponent);
    } catch (...) {
        return VEMO_UNEXPECTED;
    }
}

/*
 * Forwards the creation of a component to the FFmpeg component library, which is loaded with
 * dlopen on the first valid request. ResolveEntry does the search once and keeps the entry pointer
 * for all later calls.
 */
#include "FfmpegRuntimeLink.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vemo {

namespace {

constexpr const char* kComponentLibraryName = "libvemo-component-ffmpeg64.so";

// The folder of the library this code is linked into, with a trailing '/'.
std::string OwnFolder() {
    Dl_info info{};
    // On failure the empty folder leaves a bare file name, which dlopen looks up in its search
    // path.
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    const std::string path(info.dli_fname);
    const size_t slash = path.rfind('/');
    // "/opt/app/librt.so" gives "/opt/app/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

VemoCreateRuntimeComponentInt_Fn ResolveEntry() {
    static std::once_flag s_Once;
    static VemoCreateRuntimeComponentInt_Fn s_pEntry = nullptr;
    // Concurrent first callers wait for one search. A failed search is kept too: it isn't repeated
    // in this process.
    std::call_once(s_Once, [] {
        // Beside the runtime first, then the loader's search path.
        void* handle = dlopen((OwnFolder() + kComponentLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            handle = dlopen(kComponentLibraryName, RTLD_NOW | RTLD_LOCAL);
        }
        // The handle is never closed, so the entry stays valid.
        if (handle != nullptr) {
            s_pEntry = reinterpret_cast<VemoCreateRuntimeComponentInt_Fn>(
                dlsym(handle, VEMO_CREATE_RUNTIME_COMPONENT_FUNCTION_NAME));
        }
    });
    return s_pEntry;
}

}  // namespace

VEMO_RESULT CreateFfmpegRuntimeComponent(VemoContext* pContext, const wchar_t* id, VemoTrace* pTrace,
                                         VemoComponent** ppComponent) {
    // pTrace isn't checked here and is passed on even when null.
    if (pContext == nullptr || id == nullptr || ppComponent == nullptr) {
        return VEMO_INVALID_ARG;
    }
    const VemoCreateRuntimeComponentInt_Fn pEntry = ResolveEntry();
    if (pEntry == nullptr) {
        return VEMO_NOT_SUPPORTED;
    }
    return pEntry(pContext, id, pTrace, ppComponent);
}

}  // namespace vemo

#include "VideoComponentFactory.h"

#include <cwchar>

#include "VemoFactoryHelper.h"

namespace {

// Components and kernels outlive any one call: the runtime stays loaded for
// the process's life once the pipeline used it, as it does for the trace.
vemo::VemoFactory* RuntimeFactory() {
    static const VEMO_RESULT loaded = g_VemoFactoryHelper.Init();
    return loaded == VEMO_OK ? g_VemoFactoryHelper.GetFactory() : nullptr;
}

class RuntimeComponentFactory : public VideoComponentFactory {
public:
    VEMO_RESULT CreateComponent(vemo::VemoContext* pContext, const wchar_t* id,
                                vemo::VemoComponent** ppComponent) override {
        if (id == nullptr || ppComponent == nullptr) {
            return VEMO_INVALID_POINTER;
        }
        *ppComponent = nullptr;
        // The FFmpeg library's components end in "FFMPEG"; the rest are the runtime's.
        const size_t length = std::wcslen(id);
        constexpr size_t kSuffix = 6;
        if (length >= kSuffix && std::wcscmp(id + length - kSuffix, L"FFMPEG") == 0) {
            return g_VemoFactoryHelper.CreateExternalComponent(pContext, id, ppComponent);
        }
        vemo::VemoFactory* pFactory = RuntimeFactory();
        return pFactory != nullptr ? pFactory->CreateComponent(pContext, id, ppComponent) : VEMO_NOT_INITIALIZED;
    }

    vemo::VemoPrograms* GetPrograms() override {
        vemo::VemoPrograms* pPrograms = nullptr;
        if (vemo::VemoFactory* pFactory = RuntimeFactory()) {
            pFactory->GetPrograms(&pPrograms);
        }
        return pPrograms;
    }
};

}  // namespace

VideoComponentFactory& GetRuntimeComponentFactory() {
    static RuntimeComponentFactory factory;
    return factory;
}

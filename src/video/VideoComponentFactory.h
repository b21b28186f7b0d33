#pragma once

#include "VemoRuntime.h"

// Where the pipeline gets its components: the runtime's own ("VemoVideoConverter",
// the hardware encoders) from the runtime factory, the FFmpeg ones from the
// component library. Tests give a factory of their own.
class VideoComponentFactory {
public:
    virtual ~VideoComponentFactory() = default;
    virtual VEMO_RESULT CreateComponent(vemo::VemoContext* pContext, const wchar_t* id,
                                        vemo::VemoComponent** ppComponent) = 0;
    virtual vemo::VemoPrograms* GetPrograms() = 0;
};

// The running system's: through the process-wide factory helper.
VideoComponentFactory& GetRuntimeComponentFactory();

#pragma once

#include <functional>

#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace tarn {

// Makes a framework component by name ("AudioDecoderFFMPEG", ...): the seam
// through which the audio pipelines reach the FFmpeg component library.
using AudioComponentFactory = std::function<VEMO_RESULT(vemo::VemoContext*, const wchar_t*, vemo::VemoComponent**)>;

// Runs the factory and owns what it made. No factory, or a null component
// with success, is VEMO_FAIL; whatever else failed is released here. The
// caller traces the failure under its own scope.
VEMO_RESULT CreateAudioComponent(const AudioComponentFactory& factory, vemo::VemoContext* pContext, const wchar_t* name,
                                 vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component);

}  // namespace tarn

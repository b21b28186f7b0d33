/*
 * Calls a component factory and reduces its possible outcomes to two: an owned component with
 * VEMO_OK, or an error with the caller's pointer left as it was.
 */
#include "AudioComponentFactory.h"

namespace tarn {

VEMO_RESULT CreateAudioComponent(const AudioComponentFactory& factory, vemo::VemoContext* pContext, const wchar_t* name,
                                 vemo::VemoInterfacePtr_T<vemo::VemoComponent>& component) {
    vemo::VemoComponent* pMade = nullptr;
    const VEMO_RESULT result = factory ? factory(pContext, name, &pMade) : VEMO_FAIL;
    if (result != VEMO_OK || pMade == nullptr) {
        if (pMade != nullptr) {
            pMade->Release();
        }
        return result != VEMO_OK ? result : VEMO_FAIL;
    }
    component.Attach(pMade);
    return VEMO_OK;
}

}  // namespace tarn

#pragma once

#include <cstdint>

#include "NerinTrackedDevice.h"
#include "NerinVideoOutput.h"

namespace nerin {

enum : int32_t { NERIN_EYE_LEFT = 0, NERIN_EYE_RIGHT = 1, NERIN_EYE_COUNT = 2 };

// One layer of a frame as the direct-mode component hands it over. The
// surfaces are borrowed for the SubmitLayer call; the compositor keeps its
// own references until the frame is composed.
struct NerinLayer {
    uint64_t size = sizeof(NerinLayer);
    uint32_t layerIndex = 0;  // 0 is the base layer; later ones blend over it
    vemo::VemoSurface* pEyeSurface[NERIN_EYE_COUNT] = {nullptr, nullptr};
    // u minimum, v minimum, u maximum, v maximum of each eye's texture.
    float eyeBounds[NERIN_EYE_COUNT][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}};
    NerinPose pose;  // the client pose the layer was rendered with; zero when none matched
};
static_assert(sizeof(NerinLayer) == 152);

// The video output that also composes the host's layers into its frames.
class NerinVideoCompositor : public NerinVideoOutput {
public:
    VEMO_DECLARE_IID(0xba6c70ba, 0x188a, 0x4de0, 0xad, 0xfa, 0xd9, 0x80, 0xa1, 0x95, 0xd5, 0xce)

    // Adds a layer to the frame being built (at most kMaxLayers).
    virtual VEMO_RESULT SubmitLayer(const NerinLayer* pLayer) = 0;
    // Composes the submitted layers side by side into one frame of the render
    // size and hands it to the frame road; the layers are then forgotten.
    virtual VEMO_RESULT Compose() = 0;

protected:
    ~NerinVideoCompositor() = default;
};

}  // namespace nerin

#pragma once

#include "VemoPropertyStorage.h"

namespace nerin {

// The video pipeline as the server hands it out: configured only through
// its declared properties.
class NerinVideoCompositor : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0xba6c70ba, 0x188a, 0x4de0, 0xad, 0xfa, 0xd9, 0x80, 0xa1, 0x95, 0xd5, 0xce)

protected:
    ~NerinVideoCompositor() = default;
};

}  // namespace nerin

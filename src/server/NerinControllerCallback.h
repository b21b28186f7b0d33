#pragma once

#include "VemoVariant.h"

namespace nerin {

// The client's input events for one of a controller's input paths.
class NerinControllerCallback {
public:
    virtual void OnControllerInput(const char* path, const vemo::VemoVariant& value) = 0;

protected:
    ~NerinControllerCallback() = default;
};

}  // namespace nerin

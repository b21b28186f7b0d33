#pragma once

#include <cstdint>

#include "VemoVariant.h"

namespace nerin {

// Every decision of the quality-of-service controller, as an event code
// with its value.
class NerinQoSCallback {
public:
    virtual void OnQoSEvent(int32_t eventCode, const vemo::VemoVariant& value) = 0;

protected:
    ~NerinQoSCallback() = default;
};

}  // namespace nerin

#pragma once

#include "VemoInterface.h"
#include "VemoRuntime.h"

namespace vemo {

// A context that holds no devices yet.
class VemoContextImpl final : public VemoInterfaceImpl<VemoContext> {
public:
    VEMO_RESULT Terminate() override { return VEMO_OK; }
};

}  // namespace vemo

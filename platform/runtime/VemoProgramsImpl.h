#pragma once

#include "VemoRuntime.h"

namespace vemo {

// Holds no kernels yet: the compute path registers them later.
class VemoProgramsImpl final : public VemoPrograms {
public:
    int32_t GetProgramCount() override { return 0; }
};

}  // namespace vemo

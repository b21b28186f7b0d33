#pragma once

#include <cstdint>

#include "VemoRuntime.h"

namespace vemo::runtime {

// A line through the runtime's own trace object (never through the driver's
// loader, which would load this library again).
void Trace(int32_t level, const wchar_t* scope, const wchar_t* format, ...);

}  // namespace vemo::runtime

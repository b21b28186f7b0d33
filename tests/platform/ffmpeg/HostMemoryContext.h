#pragma once

#include "VemoRuntime.h"

namespace vemo::fftest {

// A context whose buffers, audio buffers and surfaces live in host memory,
// for the component tests while the runtime's own data objects are missing.
VemoContext* CreateHostMemoryContext();

}  // namespace vemo::fftest

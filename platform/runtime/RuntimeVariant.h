#pragma once

#include "VemoResult.h"
#include "VemoVariantTypes.h"

namespace vemo::runtime {

// The runtime's own variant ownership, matching the driver's: texts are
// malloc'd, interfaces carry one reference.
// The destination is overwritten, not freed.
VEMO_RESULT CopyVariant(VemoVariant* pDest, const VemoVariant& source);
void ClearVariant(VemoVariant* pVariant);

}  // namespace vemo::runtime

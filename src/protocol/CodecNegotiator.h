#pragma once

#include <vector>

#include "CodecList.h"

namespace tarn {

// The client codecs that the server can serve, in the client's order, each
// made by the client codec's CreateCompatible with the first server codec it
// is compatible with. Always 0.
VEMO_RESULT CompatibleCodecs(const CodecList& serverCodecs, const CodecList& clientCodecs, CodecList& compatible);

class CodecNegotiator {
public:
    // Picks one current codec for all clients (one list each, in the server's
    // client order) from the description's server codecs. 30 when no client
    // shares a codec with the server; the description then has no current and
    // no available codecs.
    static VEMO_RESULT Negotiate(const std::vector<CodecList>& clientCodecs, CodecsDescription& description);
};

}  // namespace tarn

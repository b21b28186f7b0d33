// Missing-data request bodies as a peer may send them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "MissingDataRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarn::MissingDataRequest request;
    if (!tarn::MissingDataRequest::Parse(data, size, request)) {
        return 0;
    }
    // What parses is never larger than the bytes it came from, and writes back the same.
    const uint64_t stated = request.SerializedSize();
    if (stated > size) {
        std::abort();
    }
    tarn::MissingDataRequest again;
    const auto body = request.Serialize();
    if (!tarn::MissingDataRequest::Parse(body.data(), body.size(), again) || !(again == request)) {
        std::abort();
    }
    return 0;
}

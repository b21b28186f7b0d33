// Outside input of the hello handshake: every service command a peer can
// send on channel 0, read as the sessions read it.
#include <cstddef>
#include <cstdint>

#include "HelloCommands.h"
#include "ProfileNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarn::HelloRequest request;
    if (request.Parse(data, size)) {
        vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> pCodecs;
        request.GetCodecs(&pCodecs);
    }
    tarn::ProfileNetworkDownStream probe;
    if (probe.Parse(data, size)) {
        // The probe's length comes from its own field and is only read within the bytes received.
        const int64_t length = static_cast<int64_t>(probe.MaxDatagramSize) - 15;
        if (length >= 2 && static_cast<uint64_t>(length) <= size) {
            probe.VerifyChecksum(data, static_cast<size_t>(length));
        }
    }
    tarn::ProfileNetworkAck ack;
    ack.Parse(data, size);
    return 0;
}

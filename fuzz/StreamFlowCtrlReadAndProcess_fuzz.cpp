// A TCP peer's byte stream into the frame reader, over a socketpair.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "StreamFlowCtrlProtocol.h"
#include "TraceAdapter.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every refused input is traced: the lines are still formatted, but not written out.
    if (vemo::VemoTrace* pTrace = vemo::GetTrace()) {
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What one socketpair buffers without a reader.
    if (size > 100'000) {
        return 0;
    }
    int handles[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0) {
        return 0;
    }
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> writer(new Comm::StreamSocket(handles[0], Comm::Socket::Address()));
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> reader(new Comm::StreamSocket(handles[1], Comm::Socket::Address()));
    size_t sent = 0;
    if (size > 0 && writer->SendAll(data, size, &sent) != Comm::SOCKET_OK) {
        return 0;
    }
    writer->Close();
    tarn::StreamFlowCtrlProtocol protocol(1 << 20);
    for (size_t calls = 0; calls <= size + 1; ++calls) {
        bool complete = false;
        const uint32_t result = protocol.ReadAndProcess(reader.GetPtr(), &complete);
        if (result > tarn::StreamFlowCtrlProtocol::READ_EMPTY) {
            break;
        }
        if (complete) {
            // A whole message lies within the bytes sent and is fully readable.
            if (protocol.GetLength() + tarn::StreamFlowCtrlProtocol::kHeaderSize > size) {
                std::abort();
            }
            volatile uint8_t sum = 0;
            for (uint64_t i = 0; i < protocol.GetLength(); ++i) {
                sum = static_cast<uint8_t>(sum + protocol.GetBody()[i]);
            }
        }
    }
    return 0;
}

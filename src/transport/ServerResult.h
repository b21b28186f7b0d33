#pragma once

#include <cstdint>

namespace Comm {

// Results of the datagram and stream servers, beside the transport results.
enum ServerResult : uint32_t {
    SERVER_OK = 0,
    SERVER_ALREADY_RUNNING = 6,
    SERVER_NOT_RUNNING = 7,
    SERVER_ALREADY_REGISTERED = 8,
    SERVER_SESSION_NOT_CREATED = 10,
    SERVER_CLIENT_DISCONNECTED = 12,
    SERVER_TERMINATED = 13,
};

}  // namespace Comm

#pragma once

namespace Comm {

// Process-wide counted start-up of the socket layer: every socket and server
// carries one, so the layer stays started while any of them lives.
class Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;
};

}  // namespace Comm

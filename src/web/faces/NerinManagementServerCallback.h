#pragma once

#include <cstdint>

namespace nerin {

// Told of the management requests that an embedding application acts on.
class NerinManagementServerCallback {
public:
    // 0 stop (exit requested), 1 restart. Runs on the HTTP serving thread.
    virtual void OnManagementEvent(int32_t event) = 0;

protected:
    ~NerinManagementServerCallback() = default;
};

}  // namespace nerin

#pragma once

#include <cstdint>

namespace nerin {

// The client's own messages on the user channel, as they arrived.
class NerinUserMessageCallback {
public:
    virtual void OnUserMessage(const uint8_t* pData, uint32_t size) = 0;

protected:
    ~NerinUserMessageCallback() = default;
};

}  // namespace nerin

#pragma once

namespace nerin {

// A user's controllers coming and going, called with no user lock held.
class NerinUserCallback {
public:
    virtual void OnControllerConnected(const char* deviceId) = 0;
    virtual void OnControllerDisconnected(const char* deviceId) = 0;

protected:
    ~NerinUserCallback() = default;
};

}  // namespace nerin

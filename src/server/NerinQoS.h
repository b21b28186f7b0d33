#pragma once

#include <cstdint>

#include "NerinQoSCallback.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace nerin {

// The quality-of-service controller of the streaming server: adapts the
// video output to the link and arbitrates the client's requests.
class NerinQoS : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0x1be2dcb0, 0xde27, 0x4e21, 0xb5, 0x19, 0x47, 0x82, 0x7d, 0x53, 0x5b, 0x37)

    virtual VEMO_RESULT Start() = 0;
    virtual VEMO_RESULT Stop() = 0;
    virtual VEMO_RESULT Update() = 0;
    // Null 4; already registered 12; not registered 11.
    virtual VEMO_RESULT RegisterCallback(NerinQoSCallback* pCallback) = 0;
    virtual VEMO_RESULT UnregisterCallback(NerinQoSCallback* pCallback) = 0;
    virtual VEMO_RESULT OnClientFpsRequest(float frameRate) = 0;
    virtual VEMO_RESULT OnClientBitrateRequest(int64_t bitrate) = 0;
    virtual VEMO_RESULT OnClientResolutionRequest(vemo::VemoSize size) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;

protected:
    ~NerinQoS() = default;
};

}  // namespace nerin

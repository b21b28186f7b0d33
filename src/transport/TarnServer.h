#pragma once

#include <cstdint>

#include "TarnOnClientConnectCallback.h"
#include "TarnOnFillOptionsCallback.h"
#include "VemoPropertyStorage.h"

namespace tarn {

// The network service: UDP (and, for a "TCP://" URL, TCP) on one port,
// discovery and the hello handshake, with the streaming server deciding
// through its callbacks who may connect.
class TarnServer : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0x9d6bf699, 0x7436, 0x47a6, 0xa2, 0x48, 0xa4, 0x22, 0xc8, 0x74, 0x72, 0x2c)

    // 2 for a null name.
    virtual VEMO_RESULT SetServerName(const char* name) = 0;
    // 13 while the UDP service runs.
    virtual VEMO_RESULT SetDatagramSize(uint64_t size) = 0;
    // 8 when running already; 3 when the port cannot be bound.
    virtual VEMO_RESULT StartService(const char* url, TarnOnClientConnectCallback* pCallback) = 0;
    // 9 when not running.
    virtual VEMO_RESULT StopService() = 0;
    virtual VEMO_RESULT SetFillOptionsCallback(TarnOnFillOptionsCallback* pCallback) = 0;

protected:
    ~TarnServer() = default;
};

}  // namespace tarn

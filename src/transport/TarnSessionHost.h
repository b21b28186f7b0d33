#pragma once

#include <cstdint>
#include <string>

#include "JSONParser.h"
#include "VemoInterface.h"

namespace tarn {

class TarnSession;

// What a server session asks of the network server that made it.
class TarnSessionHost {
public:
    // The connect callback's verdict on the device; an empty id is passed as none.
    virtual bool Authorize(TarnSession* pSession, const std::string& deviceId) = 0;
    // Lets the fill-options callback add the server's options.
    virtual void FillOptions(bool discovery, TarnSession* pSession,
                             vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) = 0;
    virtual std::string GetServerName() = 0;
    virtual uint16_t GetPort() = 0;
    virtual uint64_t GetDatagramSize() = 0;
    virtual bool HasUdpServer() = 0;
    virtual bool HasTcpServer() = 0;

protected:
    ~TarnSessionHost() = default;
};

}  // namespace tarn

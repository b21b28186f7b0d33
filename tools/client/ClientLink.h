#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tarn::client {

// Counters of one link, read while it runs.
struct LinkStats {
    uint64_t datagramsSent = 0;  // frames on TCP
    uint64_t bytesSent = 0;
    uint64_t datagramsReceived = 0;
    uint64_t bytesReceived = 0;
    uint64_t controlDatagramsSent = 0;  // missing-data requests of this side
    uint64_t invalidDatagrams = 0;
    uint64_t foreignDatagrams = 0;  // from anyone but the server
    uint64_t sendFailures = 0;
};

// The headset's end of one connection to the server: whole messages on
// numbered channels, carried as datagrams or as a TCP stream.
class ClientLink {
public:
    class Listener {
    public:
        // Runs on the link's receiving thread.
        virtual void OnLinkMessage(uint8_t channel, uint16_t messageId, const uint8_t* pData, uint64_t size) = 0;
        // The server closed the stream or the link failed; runs once.
        virtual void OnLinkClosed() = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~ClientLink() = default;

    // Connects and starts the receiving thread; no bytes are sent yet.
    virtual bool Start(Listener* pListener) = 0;
    // Stops the thread and closes the socket; the listener is not called after it.
    virtual void Stop() = 0;
    // A message of up to 4 GiB - 1 bytes; `datagramSize` 0 sends with the link's
    // current maximum datagram size, another value sends with that one.
    virtual bool Send(uint8_t channel, const uint8_t* pData, uint32_t size, uint32_t datagramSize = 0) = 0;
    // Protocol version after the hello; datagram links change their framing.
    virtual void UpgradeProtocol(uint32_t version) = 0;
    virtual uint32_t GetProtocolVersion() const = 0;
    virtual void SetMaxDatagramSize(uint32_t size) = 0;
    virtual uint32_t GetMaxDatagramSize() const = 0;
    virtual LinkStats GetStats() const = 0;
    virtual bool IsStream() const = 0;
};

}  // namespace tarn::client

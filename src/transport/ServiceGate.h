#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tarn {

// What a session does with one complete message.
enum class ServiceRoute {
    Drop,     // not for anyone: empty on channel 0, or the peer is not admitted
    Handle,   // a service command the session answers itself
    Deliver,  // for the receiver of its channel
};

// Keeps a peer away from the receivers until its hello has been accepted:
// before that only the session's own service commands on channel 0 get
// through. A refused hello closes the gate again.
class ServiceGate {
public:
    explicit ServiceGate(std::initializer_list<uint8_t> serviceOpcodes);

    ServiceRoute Route(uint8_t channel, const uint8_t* pData, uint64_t size) const;

    void SetAdmitted(bool admitted) { m_Admitted = admitted; }
    bool IsAdmitted() const { return m_Admitted; }

private:
    std::vector<uint8_t> m_ServiceOpcodes;
    // Written by the network thread, read by any sender's thread.
    std::atomic<bool> m_Admitted{false};
};

}  // namespace tarn

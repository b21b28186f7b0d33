#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>

#include "NerinUserImpl.h"
#include "TarnSession.h"

class NerinServerImpl;

// Hands every message of a user to its handler by channel and opcode.
//
// A message is an opcode byte, then JSON (and for some a NUL and binary
// data). The delivery gate lets a message through only when it is the
// opcode alone or its JSON starts right after it: anything else is a
// message that was not decrypted with the session's key.
//
// The arrival of each message is kept until its delivery (or drop), keyed
// by user, channel and the 16-bit message id, which wraps: the key must
// hold the channel and the user so that two messages in flight never meet.
class MessageDispatcher {
public:
    using UserPtr = vemo::VemoInterfacePtr_T<NerinUserImpl>;

    // In-flight arrivals older than this are of messages dropped unseen
    // (a failed decryption); at most this many are kept.
    static constexpr int64_t kArrivalMaxAgeTicks = 50'000'000;  // 5 s
    static constexpr size_t kMaxArrivals = 4096;

    explicit MessageDispatcher(NerinServerImpl& server);

    static bool PassesGate(const uint8_t* pData, uint32_t size);

    // From the transport: to the decryptor when the user has a cipher, else
    // straight to Deliver.
    VEMO_RESULT OnMessageReceived(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                  const uint8_t* pData, uint32_t size);
    // A message in clear: latency, gate, handler.
    void Deliver(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId, const uint8_t* pData,
                 uint32_t size, const UserPtr& pUser);
    // A message that will not be delivered.
    void Forget(NerinUserImpl* pUser, int32_t channel, uint16_t messageId);
    void ForgetUser(NerinUserImpl* pUser);
    size_t PendingArrivals();

private:
    using ArrivalKey = std::tuple<const NerinUserImpl*, int32_t, uint16_t>;

    void RecordArrival(const NerinUserImpl* pUser, int32_t channel, uint16_t messageId, int64_t now);
    // The ticks since arrival, or -1 when none was kept.
    int64_t TakeArrival(const NerinUserImpl* pUser, int32_t channel, uint16_t messageId, int64_t now);

    void OnServiceMessage(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void OnVideoOutMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void OnAudioOutMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void OnSensorsInMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void SendCodecsUpdate();
    void ForceKeyFrame();

    NerinServerImpl& m_Server;
    std::mutex m_ArrivalLock;
    std::map<ArrivalKey, int64_t> m_Arrivals;
};

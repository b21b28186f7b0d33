#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "NerinCustomVideoOutput.h"
#include "NerinVideoCompositor.h"
#include "NerinUserImpl.h"
#include "TarnSession.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"
#include "JSONParser.h"

class NerinServerImpl;

namespace tarn {
class StartRequest;
}

// Starts, changes and stops the stream for the server's users: codec
// agreement, the pipelines' (re)initialization, the join of a user to a
// running stream, and the hello options the server fills.
//
// Locks. Session control runs under its own lock, which the media threads
// never take; under it the server lock is taken only for short reads and
// the sends of the stored init messages, and released before a pipeline is
// terminated or initialized. The stored init messages have a leaf lock of
// their own: the pipelines' threads replace them.
class SessionControl {
public:
    using UserPtr = vemo::VemoInterfacePtr_T<NerinUserImpl>;

    // Values a client may ask for; outside them a request is refused whole.
    static constexpr int32_t kMaxDisplaySide = 16384;
    static constexpr float kMaxFrameRate = 1000.0f;
    static constexpr int64_t kMaxBitrate = 10'000'000'000;

    explicit SessionControl(NerinServerImpl& server);

    // START of a user; no data and no user is the test-mode start. False
    // when the request was refused (bad JSON or out of range).
    bool OnServiceStart(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void OnServiceUpdate(const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    void OnServiceStop(tarn::TarnSession* pSession);
    void OnServiceStatLatency(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size);
    void OnFillOptions(bool discovery, tarn::TarnSession* pSession, vemo::JSONParser::Node* pOptions);

    // The agreed codecs for every user; empty without a codec holder.
    std::vector<uint8_t> CodecsUpdateMessage();

    // The init messages a joining user gets; replaced by the pipelines.
    void StoreVideoInit(std::vector<uint8_t> message);
    void StoreAudioInit(std::vector<uint8_t> message);
    std::vector<uint8_t> GetVideoInit();
    std::vector<uint8_t> GetAudioInit();
    // Sends the stored video init to a user and marks it waiting for the ack
    // and a key frame; false when none is stored.
    bool SendVideoInit(const UserPtr& pUser);
    bool SendAudioInit(const UserPtr& pUser);

    // The streaming stopped: the next start initializes with the resume flag.
    void OnStreamingStopped();
    nerin::NerinVideoClientParams GetClientParams();

private:
    bool InRange(const tarn::StartRequest& request) const;
    // Builds the server lists, negotiates the client's against them and
    // stores all in the server codec holder; false without a holder.
    bool AgreeCodecs(const tarn::CodecList& clientVideo, const tarn::CodecList& clientAudio);
    // Whether the server's video codec list holds the codec.
    bool ServerEncodes(const vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor>& pVideo, uint32_t codecId);
    // Terminates the video pipeline and initializes it with the client
    // parameters; the session lock is held, the server lock is not.
    void ReinitializeVideo(const vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor>& pVideo);

    NerinServerImpl& m_Server;
    vemo::VemoCriticalSection m_Lock;
    nerin::NerinVideoClientParams m_ClientParams;
    int64_t m_LastRequestedBitrate = 0;

    std::mutex m_InitLock;
    std::vector<uint8_t> m_VideoInit;
    std::vector<uint8_t> m_AudioInit;
};

#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "NerinUserImpl.h"
#include "TarnSession.h"

class NerinServerImpl;

// Who may see the server, who may connect, and what a connection gets.
//
// Pairing is an access right: a session becomes a connected user only when
// one of the server's callbacks accepts its device; only then does it get
// its cipher, its status and "IsConnected". A refused device leaves the
// user list at once, so it never holds a "MaxUserCount" place, and only
// users that were told OnUserConnected are told OnUserDisconnected.
//
// The admission lock is a leaf: it guards the discovery session, the
// microphone owner and the connected users, and is never held while a
// callback, a session or the server is called.
class ClientAdmission {
public:
    using UserPtr = vemo::VemoInterfacePtr_T<NerinUserImpl>;

    explicit ClientAdmission(NerinServerImpl& server);

    // 0 to answer, 14 to refuse (not initialized, or full).
    VEMO_RESULT OnDiscoveryRequest(tarn::TarnSession* pSession);
    // 0 with a user for the session; nonzero refuses it.
    VEMO_RESULT OnClientConnected(tarn::TarnSession* pSession);
    bool Authorize(tarn::TarnSession* pSession, const char* deviceId);
    void OnTerminate(tarn::TarnSession* pSession, uint32_t reason);

    bool IsMicrophoneOwner(const UserPtr& pUser);
    bool IsConnected(const UserPtr& pUser);
    // The server took the user out of its list: true when it had been
    // connected (and is to be told OnUserDisconnected).
    bool OnUserRemoved(NerinUserImpl* pUser);
    // Every user left at once (the stream stopped).
    void Clear();

private:
    static std::string ReadText(tarn::TarnSession* pSession, const wchar_t* name, bool* pFound = nullptr);

    NerinServerImpl& m_Server;
    std::mutex m_Lock;
    vemo::VemoInterfacePtr_T<tarn::TarnSession> m_pDiscoverySession;
    UserPtr m_pMicrophoneOwner;
    std::vector<UserPtr> m_Connected;
};

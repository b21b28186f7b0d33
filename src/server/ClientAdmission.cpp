/*
 * Turns connection events from the transport into users of the server. OnClientConnected gives a
 * session a place in the server's user list and sets its receivers; Authorize then asks the
 * callbacks and either completes that user and adds it to m_Connected, or takes the place back. A
 * discovery session also passes through Authorize, recognised by the pointer that
 * OnDiscoveryRequest stored, but it leaves there without becoming a user. The server's list is
 * used under the server's lock and the members here under m_Lock, one after the other and never
 * nested.
 */
#include "ClientAdmission.h"

#include <algorithm>

#include "NerinServerImpl.h"
#include "TarnProtocol.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";
// The receivers of every user; the microphone channel only for its owner.
constexpr int32_t kUserChannels[] = {tarn::CHANNEL_SERVICE, tarn::CHANNEL_SENSORS_IN, tarn::CHANNEL_VIDEO_OUT,
                                     tarn::CHANNEL_AUDIO_OUT, tarn::CHANNEL_USER};

}  // namespace

ClientAdmission::ClientAdmission(NerinServerImpl& server) : m_Server(server) {}

// Reads one text property of the session. The result is empty on failure, so a caller that must
// tell a missing property from an empty one passes pFound.
std::string ClientAdmission::ReadText(tarn::TarnSession* pSession, const wchar_t* name, bool* pFound) {
    std::string value;
    auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(pSession);
    const bool found = pStorage && vemo::GetProperty(pStorage.GetPtr(), name, &value) == VEMO_OK;
    if (pFound != nullptr) {
        *pFound = found;
    }
    return found ? value : std::string();
}

VEMO_RESULT ClientAdmission::OnDiscoveryRequest(tarn::TarnSession* pSession) {
    // The floor of 1 means that a setting of 0 or below still leaves one place.
    const int64_t maxUsers = std::max<int64_t>(m_Server.ReadInt64(L"MaxUserCount", 1), 1);
    // Declared before the lock guard below, so it is destroyed after it: the reference to the
    // previous discovery session is dropped once m_Lock is free.
    vemo::VemoInterfacePtr_T<tarn::TarnSession> pPrevious;
    {
        vemo::VemoLock lock(m_Server.m_Lock);
        if (!m_Server.m_bInitialized || static_cast<int64_t>(m_Server.m_Users.size()) >= maxUsers) {
            VEMO_TRACE_I(kScope, L"Discovery request refused by count");
            return tarn::TARN_SERVER_DISCOVERY_REFUSED;
        }
    }
    // Reached only when the request is to be answered. A refused request leaves the stored session
    // as it was, and a newer accepted one replaces it, so one discovery session is known at a
    // time.
    std::lock_guard<std::mutex> lock(m_Lock);
    pPrevious = std::move(m_pDiscoverySession);
    m_pDiscoverySession = pSession;
    return VEMO_OK;
}

// Reserves a place before the device is known. The user made here has no ID, cipher or status yet;
// Authorize adds those or removes the user again.
VEMO_RESULT ClientAdmission::OnClientConnected(tarn::TarnSession* pSession) {
    if (pSession == nullptr) {
        return VEMO_INVALID_ARG;
    }
    bool found = false;
    std::string address = ReadText(pSession, L"TarnClientAddr", &found);
    if (!found) {
        VEMO_TRACE_E(kScope, L"Failed to read the TARN_CLIENT_ADDRESS property");
        address = "Unknown";
    }
    VEMO_TRACE_I(kScope, L"Client connection request from %S received", address.c_str());
    const int64_t maxUsers = std::max<int64_t>(m_Server.ReadInt64(L"MaxUserCount", 1), 1);
    const bool microphone = m_Server.ReadBool(L"Microphone", false);
    UserPtr pUser;
    bool owner = false;
    {
        // The stop flag, the count and the insertion share one hold of the lock, so two sessions
        // cannot both take the last place. With a limit of 2 and one user, 1 >= 2 is false and the
        // session enters; the next one finds 2 >= 2 and is refused.
        vemo::VemoLock lock(m_Server.m_Lock);
        if (m_Server.m_bStopping) {
            VEMO_TRACE_E(kScope, L"OnClientConnected(): Stop() called. Client connection request refused.");
            return VEMO_FAIL;
        }
        if (static_cast<int64_t>(m_Server.m_Users.size()) >= maxUsers) {
            VEMO_TRACE_E(kScope, L"Client connection request from %S refused", address.c_str());
            return VEMO_FAIL;
        }
        // Must be worked out before push_back, while an empty list still means that this is the
        // first user.
        owner = microphone && m_Server.m_Users.empty();
        pUser.Attach(new NerinUserImpl(&m_Server, pSession, m_Server.m_pContext.GetPtr(),
                                       m_Server.m_Options.createAudioInput));
        pUser->Acquire();
        m_Server.m_Users.push_back(pUser);
    }
    // Recorded only after the server lock is released, which keeps m_Lock from being taken inside
    // it.
    if (owner) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pMicrophoneOwner = pUser;
    }
    // The session's receiver lock is taken by its network thread around a
    // delivery, which takes the server lock: set the receivers without ours.
    for (const int32_t channel : kUserChannels) {
        pSession->SetReceiver(channel, &m_Server);
    }
    if (owner) {
        pSession->SetReceiver(tarn::CHANNEL_AUDIO_IN, &m_Server);
    }
    VEMO_TRACE_I(kScope, L"Client connection request from %S accepted", address.c_str());
    if (!found) {
        VEMO_TRACE_E(kScope, L"Failed to get property: User IP");
    }
    return VEMO_OK;
}

// Decides on a session after its device has named itself. The result is true for an accepted
// discovery, or for an accepted device whose session still has a user in the server's list.
bool ClientAdmission::Authorize(tarn::TarnSession* pSession, const char* deviceId) {
    if (m_Server.IsStopping()) {
        VEMO_TRACE_E(kScope, L"AuthorizeConnecitonFromDevice(): Stop() called. No connection authorized.");
        return false;
    }
    bool found = false;
    const std::string address = ReadText(pSession, L"TarnClientAddr", &found);
    if (!found) {
        VEMO_TRACE_E(kScope, L"Failed to read the TARN_CLIENT_ADDRESS property");
    }
    const std::string headsetType = ReadText(pSession, L"HeadsetType");
    bool discovery;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        discovery = pSession != nullptr && m_pDiscoverySession.GetPtr() == pSession;
    }
    // The pairing rule reads the connecting headset's type from the server.
    const std::string previousType = m_Server.ReadString(L"HeadsetType");
    // Set before the callbacks run so that they see this headset's type. The earlier value is kept
    // in previousType and put back below unless a real connection is accepted, so a discovery or a
    // refusal leaves no trace in the property.
    m_Server.SetPrivateProperty(L"HeadsetType", vemo::VemoScopedVariant(headsetType.c_str()));
    const std::string device = deviceId != nullptr ? deviceId : "";
    bool accepted = false;
    // The first callback that accepts decides and later ones are not asked. With no callbacks,
    // accepted stays false and the device is refused.
    for (nerin::NerinServerCallback* pCallback : m_Server.Callbacks()) {
        if (pCallback->OnUserConnecting(deviceId, pSession, discovery)) {
            accepted = true;
            break;
        }
    }
    if (discovery || !accepted) {
        m_Server.SetPrivateProperty(L"HeadsetType", vemo::VemoScopedVariant(previousType.c_str()));
    }
    // Discovery ends here, before the user lookup: such a session has no place to fill in or to
    // free.
    if (discovery) {
        VEMO_TRACE_I(kScope, L"Discovery request from client at %S is %s", address.c_str(),
                     accepted ? L"authorized" : L"NOT AUTHORIZED");
        return accepted;
    }
    // Finds the user that OnClientConnected created. It can be null when the user has been removed
    // in the meantime, and the connection is then refused even if a callback accepted it.
    UserPtr pUser = m_Server.FindUserBySession(pSession);
    if (!accepted || !pUser) {
        VEMO_TRACE_I(kScope, L"Connection request from client at %S is NOT authorized", address.c_str());
        // The transport sends the refusal and closes its gate; the place is
        // freed now and the session ended with it.
        if (pUser && m_Server.TakeUser(pUser)) {
            // Lets go of the microphone role if this user held it; otherwise m_pMicrophoneOwner
            // would keep a reference to a user that has left the list.
            OnUserRemoved(pUser.GetPtr());
            m_Server.m_Dispatcher.ForgetUser(pUser.GetPtr());
            if (pSession != nullptr) {
                pSession->Terminate();
            }
        }
        return false;
    }
    bool platformFound = false;
    std::string platform = ReadText(pSession, L"TarnClientOS", &platformFound);
    if (!platformFound) {
        VEMO_TRACE_W(kScope, L"Failed to get property: User Platform");
        platform = "Unknown";
    }
    const std::string sessionId = ReadText(pSession, L"NERIN_SessionID");
    // The user's identity is filled in before it is listed as connected and before OnUserConnected
    // runs, so callbacks that look the user up find it complete.
    pUser->SetID(device.c_str());
    pUser->SetSessionID(sessionId.c_str());
    pUser->SetIPAddress(found ? address.c_str() : "Unknown");
    pUser->SetPlatformInfo(platform.c_str());
    if (!sessionId.empty()) {
        if (auto pCipher = m_Server.TakeSessionCipher(sessionId)) {
            pUser->SetCipher(pCipher.GetPtr());
        }
    }
    m_Server.SetPrivateProperty(L"IsConnected", vemo::VemoScopedVariant(true));
    {
        // Listed before the callbacks are told. If the session ends while they run, OnUserRemoved
        // already finds the user and reports it as one that had been connected.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Connected.push_back(pUser);
    }
    // Each callback's return value goes to SetStatus in turn, so with several callbacks the last
    // one makes the final call.
    for (nerin::NerinServerCallback* pCallback : m_Server.Callbacks()) {
        pUser->SetStatus(pCallback->OnUserConnected(device.c_str()));
    }
    m_Server.SetPrivateProperty(L"HeadsetUID", vemo::VemoScopedVariant(device.c_str()));
    VEMO_TRACE_I(kScope, L"Connection request from client at %S is authorized", address.c_str());
    return true;
}

void ClientAdmission::OnTerminate(tarn::TarnSession* pSession, uint32_t reason) {
    bool found = false;
    const std::string address = ReadText(pSession, L"TarnClientAddr", &found);
    if (!found) {
        VEMO_TRACE_E(kScope, L"OnTerminate(): Failed to read the TARN_CLIENT_ADDRESS property");
    }
    // The order of the two conditions matters: the user is removed first and counted afterwards. A
    // session without a user, such as a discovery or one already refused, fails the first test and
    // cannot stop the stream.
    if (m_Server.RemoveUserBySession(pSession) && m_Server.UserCount() == 0) {
        m_Server.StopStreaming();
    }
    VEMO_TRACE_I(kScope, L"Client connection from %S terminated, reason: %s", address.c_str(),
                 reason == tarn::TARN_TERMINATE_REASON_TIMEOUT ? L"Timeout" : L"Disconnected");
}

// The null test is needed because with no owner set both pointers would be null and compare equal.
bool ClientAdmission::IsMicrophoneOwner(const UserPtr& pUser) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return pUser && m_pMicrophoneOwner.GetPtr() == pUser.GetPtr();
}

bool ClientAdmission::IsConnected(const UserPtr& pUser) {
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::find(m_Connected.begin(), m_Connected.end(), pUser) != m_Connected.end();
}

// Forgets the user in both places. The entry is erased when found, so a second call for the same
// user returns false and a disconnect is reported once.
bool ClientAdmission::OnUserRemoved(NerinUserImpl* pUser) {
    // These take over the references and are declared outside the locked block, so a user whose
    // last reference is held here is destroyed after m_Lock is released.
    UserPtr pOwner;
    UserPtr pConnected;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_pMicrophoneOwner.GetPtr() == pUser) {
            pOwner = std::move(m_pMicrophoneOwner);
        }
        const auto found = std::find_if(m_Connected.begin(), m_Connected.end(),
                                        [pUser](const UserPtr& p) { return p.GetPtr() == pUser; });
        if (found != m_Connected.end()) {
            pConnected = std::move(*found);
            m_Connected.erase(found);
        }
    }
    return static_cast<bool>(pConnected);
}

// Empties the list by swapping it into a local, so the users are released after the lock. The
// discovery session is left in place.
void ClientAdmission::Clear() {
    std::vector<UserPtr> connected;
    UserPtr pOwner;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        connected.swap(m_Connected);
        pOwner = std::move(m_pMicrophoneOwner);
    }
}

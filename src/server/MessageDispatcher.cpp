/*
 * Finds the user behind a session, notes when the message arrived, and brings the message to a
 * handler chosen by channel and then by its first byte. For a user with a cipher the message is
 * submitted to the server's decryptor, otherwise it goes straight to Deliver. The user, channel
 * and message id travel with it, so that Deliver can find the arrival time again and turn it into
 * a latency. The arrival map is the only changing state kept here, and its lock is released before
 * a handler runs. The handlers read the first byte without a check of their own, so they must be
 * reached only through PassesGate.
 */
#include "MessageDispatcher.h"

#include "DeviceEvent.h"
#include "HighPrecisionClock.h"
#include "MediaMessages.h"
#include "NerinCustomAudioOutput.h"
#include "NerinServerImpl.h"
#include "SessionMessages.h"
#include "TarnProtocol.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VideoPipelineBase.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";
// IsHeadsetEntry has the length of this path, 4, written into its size and index checks, so a
// change here must be made there too.
constexpr const char* kHeadsetPath = "/hmd";

// Null becomes an empty string, so that the %S arguments of the traces always point at text.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// Matches the path itself or something below it, not a longer name with the same start: "/hmd" and
// "/hmd/x" pass, "/hmd2" fails at the fifth character. An id shorter than the path fails the
// compare, so id[4] is read only when the id has at least five characters.
bool IsHeadsetEntry(const std::string& id) {
    return id.compare(0, std::char_traits<char>::length(kHeadsetPath), kHeadsetPath) == 0 &&
           (id.size() == 4 || id[4] == '/');
}

}  // namespace

// Only a reference is kept, so the server must outlive the dispatcher.
MessageDispatcher::MessageDispatcher(NerinServerImpl& server) : m_Server(server) {}

// Null or zero-size data fails, so after a pass pData[0] can be read. A lone byte passes whatever
// its value; with two bytes or more the second must be the opening brace, and nothing beyond it is
// looked at here.
bool MessageDispatcher::PassesGate(const uint8_t* pData, uint32_t size) {
    return pData != nullptr && (size == 1 || (size > 1 && pData[1] == '{'));
}

// Must run before the message is handed on, since Deliver takes the entry out again. A key that is
// still present gets the new time, so a wrapped id is measured from its latest arrival.
void MessageDispatcher::RecordArrival(const NerinUserImpl* pUser, int32_t channel, uint16_t messageId,
                                      int64_t now) {
    std::lock_guard<std::mutex> lock(m_ArrivalLock);
    // Tested before the insert, so the map never holds more than kMaxArrivals entries. The scan
    // for old entries is paid for only when the map is full.
    if (m_Arrivals.size() >= kMaxArrivals) {
        // The limit is exclusive: an entry exactly 50,000,000 ticks old stays, one tick more and
        // it goes.
        std::erase_if(m_Arrivals, [now](const auto& entry) { return now - entry.second > kArrivalMaxAgeTicks; });
        // When all entries are recent, the whole map is dropped to keep the bound. The messages
        // concerned are still delivered; they only lose their latency sample, because TakeArrival
        // then returns -1.
        if (m_Arrivals.size() >= kMaxArrivals) {
            m_Arrivals.clear();
        }
    }
    m_Arrivals[ArrivalKey{pUser, channel, messageId}] = now;
}

// Removes the entry as it reads it, so one arrival gives at most one latency. A result of 0 is a
// valid measurement, which is why a missing entry is reported as -1.
int64_t MessageDispatcher::TakeArrival(const NerinUserImpl* pUser, int32_t channel, uint16_t messageId,
                                       int64_t now) {
    std::lock_guard<std::mutex> lock(m_ArrivalLock);
    const auto found = m_Arrivals.find(ArrivalKey{pUser, channel, messageId});
    if (found == m_Arrivals.end()) {
        return -1;
    }
    const int64_t latency = now - found->second;
    m_Arrivals.erase(found);
    return latency;
}

void MessageDispatcher::Forget(NerinUserImpl* pUser, int32_t channel, uint16_t messageId) {
    std::lock_guard<std::mutex> lock(m_ArrivalLock);
    m_Arrivals.erase(ArrivalKey{pUser, channel, messageId});
}

// The keys hold plain pointers and do not keep a user alive. Entries left behind could be matched
// to a later user object created at the same address. The user is only a part of the key, so this
// walks the whole map.
void MessageDispatcher::ForgetUser(NerinUserImpl* pUser) {
    std::lock_guard<std::mutex> lock(m_ArrivalLock);
    std::erase_if(m_Arrivals, [pUser](const auto& entry) { return std::get<0>(entry.first) == pUser; });
}

size_t MessageDispatcher::PendingArrivals() {
    std::lock_guard<std::mutex> lock(m_ArrivalLock);
    return m_Arrivals.size();
}

VEMO_RESULT MessageDispatcher::OnMessageReceived(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                                 const uint8_t* pData, uint32_t size) {
    UserPtr pUser = m_Server.FindUserBySession(pSession);
    if (!pUser) {
        return VEMO_OK;  // refused, or already gone
    }
    // Recorded before the cipher is looked up, so the latency covers the time spent in the
    // decryptor as well.
    RecordArrival(pUser.GetPtr(), channel, messageId, vemo::HighPrecisionClock());
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pCipher;
    pUser->GetCipher(&pCipher);
    if (pCipher) {
        vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
        {
            // The lock covers only the copy of the context pointer; the inner scope ends it before
            // Submit is called.
            vemo::VemoLock lock(m_Server.m_Lock);
            pContext = m_Server.m_pContext;
        }
        // A refused message will never reach Deliver, so its arrival is taken back at once instead
        // of waiting for the age limit. The caller gets VEMO_OK in either case.
        if (!m_Server.m_pDecryptor->Submit(pContext.GetPtr(), pCipher.GetPtr(), pSession, channel, messageId, pData,
                                           size, pUser)) {
            Forget(pUser.GetPtr(), channel, messageId);
        }
        return VEMO_OK;
    }
    Deliver(pSession, channel, messageId, pData, size, pUser);
    return VEMO_OK;
}

void MessageDispatcher::Deliver(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    // Taken before the gate, so a message that fails the gate leaves no entry behind and still
    // counts towards the user's latency. Arrivals are recorded only for a found user, so a null
    // user gets -1 here.
    const int64_t latency = TakeArrival(pUser.GetPtr(), channel, messageId, vemo::HighPrecisionClock());
    if (pUser && latency >= 0) {
        pUser->CountDecrypted(latency);
    }
    if (!PassesGate(pData, size)) {
        // The first byte is traced as the opcode, or -1 when there is no byte to read.
        VEMO_TRACE_E(kScope,
                     L"OnMessageReceived() - password signature check failed. channel=%d, opcode=%d, messageSize=%d",
                     channel, pData != nullptr && size > 0 ? pData[0] : -1, static_cast<int>(size));
        return;
    }
    // A case that handled its message returns; one that breaks ends in the error trace below. That
    // trace therefore also covers microphone data from a user who does not own the microphone, and
    // a user message without a user, although their channel numbers are known.
    switch (channel) {
        case tarn::CHANNEL_SERVICE: OnServiceMessage(pSession, pData, size, pUser); return;
        case tarn::CHANNEL_VIDEO_OUT: OnVideoOutMessage(pData, size, pUser); return;
        case tarn::CHANNEL_AUDIO_OUT: OnAudioOutMessage(pData, size, pUser); return;
        case tarn::CHANNEL_AUDIO_IN:
            if (pUser && m_Server.m_Admission.IsMicrophoneOwner(pUser)) {
                pUser->OnAudioInMessage(pData[0], pData, size);
                return;
            }
            break;
        case tarn::CHANNEL_SENSORS_IN: OnSensorsInMessage(pData, size, pUser); return;
        case tarn::CHANNEL_USER:
            if (pUser) {
                pUser->OnUserMessage(pData, size);
                return;
            }
            break;
        default: break;
    }
    VEMO_TRACE_E(kScope, L"OnMessageReceived() - invalid channel (%d)", channel);
}

// The labels mix service, sensor and video opcodes in one switch, so their values must stay
// distinct or it will not compile.
void MessageDispatcher::OnServiceMessage(tarn::TarnSession* pSession, const uint8_t* pData, uint32_t size,
                                         const UserPtr& pUser) {
    if (!pUser) {
        VEMO_TRACE_E(kScope, L"OnMessageReceived() - invalid session");
        return;
    }
    const char* name = Text(pUser->GetID());
    const char* address = Text(pUser->GetIPAddress());
    switch (pData[0]) {
        case tarn::SERVICE_OP_CODE_START:
            VEMO_TRACE_I(kScope, L"OnServiceMessage - SERVICE_OP_CODE_START from %S at %S", name, address);
            // When the start succeeds, the codecs message goes to all users, not just to the one
            // who started.
            if (m_Server.m_Session.OnServiceStart(pSession, pData, size, pUser)) {
                SendCodecsUpdate();
            }
            return;
        case tarn::SERVICE_OP_CODE_STOP:
            VEMO_TRACE_I(kScope, L"OnServiceMessage - SERVICE_OP_CODE_STOP from %S at %S", name, address);
            m_Server.m_Session.OnServiceStop(pSession);
            return;
        case tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS:
            VEMO_TRACE_D(kScope, L"OnServiceMessage - SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS from %S at %S", name,
                         address);
            // Device capabilities are accepted on this channel and on the sensor channel, and both
            // lead to the same server method.
            m_Server.HandleDeviceCaps(pData, size, pUser);
            return;
        case tarn::SERVICE_OP_CODE_UPDATE:
            VEMO_TRACE_I(kScope, L"OnServiceMessage - SERVICE_OP_CODE_UPDATE from %S at %S", name, address);
            m_Server.m_Session.OnServiceUpdate(pData, size, pUser);
            return;
        case tarn::SERVICE_OP_CODE_STAT_LATENCY: m_Server.m_Session.OnServiceStatLatency(pSession, pData, size); return;
        case tarn::VIDEO_OP_CODE_FORCE_IDR:
            VEMO_TRACE_I(kScope, L"OnServiceMessage - VIDEO_OP_CODE_FORCE_IDR from %S at %S", name, address);
            pUser->CountForcedKeyFrameRequest();
            ForceKeyFrame();
            return;
        default: VEMO_TRACE_E(kScope, L"OnServiceMessage - invalid opcode from %S at %S", name, address); return;
    }
}

void MessageDispatcher::SendCodecsUpdate() {
    const std::vector<uint8_t> update = m_Server.m_Session.CodecsUpdateMessage();
    // An empty message means there is nothing to announce, so nothing is sent.
    if (!update.empty()) {
        m_Server.SendToAll(tarn::CHANNEL_SERVICE, update.data(), static_cast<uint32_t>(update.size()));
    }
}

// Without a video pipeline the request is dropped silently; it is not kept for a pipeline created
// later.
void MessageDispatcher::ForceKeyFrame() {
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    m_Server.GetVideoPipeline(&pVideo);
    if (pVideo) {
        pVideo->RequestKeyFrame();
    }
}

void MessageDispatcher::OnVideoOutMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    if (!pUser) {
        VEMO_TRACE_E(kScope, L"OnVideoOutMessage(): user == nullptr");
        return;
    }
    const char* name = Text(pUser->GetID());
    const char* address = Text(pUser->GetIPAddress());
    switch (pData[0]) {
        case tarn::VIDEO_OP_CODE_INIT_REQUEST: {
            VEMO_TRACE_I(kScope, L"OnVideoOutMessage - VIDEO_OP_CODE_INIT_REQUEST received from client %S at %S",
                         name, address);
            // Users that acknowledge the video init get the init first and the key frame after it,
            // because delivery holds frames back from a waiting user until a key frame comes. The
            // waiting flag is checked even when SendVideoInit reports false.
            if (pUser->GetVideoInitAck()) {
                if (m_Server.m_Session.SendVideoInit(pUser)) {
                    VEMO_TRACE_I(kScope,
                                 L"OnVideoOutMessage: Sent message CHANNEL_VIDEO_OUT::VIDEO_OP_CODE_INIT to client %S "
                                 L"at %S",
                                 name, address);
                }
                if (pUser->IsWaitingForKeyFrame()) {
                    ForceKeyFrame();
                    VEMO_TRACE_I(kScope, L"Key frame forced because client %S at %S connected", name, address);
                }
                return;
            }
            vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
            m_Server.GetVideoPipeline(&pVideo);
            auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(pVideo);
            // For a user without init acknowledgement, the first request starts streaming and a
            // later one, with streaming already on, asks for a key frame instead. A pipeline that
            // is not a VideoPipelineBase also takes the key frame branch.
            if (pBase && !pBase->IsStreamingEnabled()) {
                pBase->EnableStreaming();
                VEMO_TRACE_I(kScope, L"Streaming enabled - legacy client %S at %S", name, address);
            } else {
                ForceKeyFrame();
                VEMO_TRACE_I(kScope, L"Key frame forced - legacy client %S at %S", name, address);
            }
            return;
        }
        case tarn::VIDEO_OP_CODE_INIT_ACK: {
            tarn::VideoInitAck ack;
            if (!ack.Parse(pData, size)) {
                VEMO_TRACE_E(kScope, L"OnVideoOutMessage - invalid VIDEO_OP_CODE_INIT_ACK from %S at %S", name,
                             address);
                return;
            }
            // A refusal leaves the stored id as it was. If the user had acknowledged 5 and now
            // refuses 6, it stays at 5, and frames belonging to header 6 are not meant for it.
            if (!ack.Ack) {
                VEMO_TRACE_E(kScope,
                             L"OnVideoOutMessage - VIDEO_OP_CODE_INIT_NACK received from user %S at %S for extra data "
                             L"ID %lld - codec or resolution is not supported by the client",
                             name, address, static_cast<long long>(ack.ID));
                return;
            }
            // Delivery compares this id with the codec header of the frames to decide whether the
            // user may get them.
            pUser->SetAckedExtraDataId(ack.ID);
            VEMO_TRACE_I(kScope,
                         L"OnVideoOutMessage - VIDEO_OP_CODE_INIT_ACK received from user %S at %S for extra data ID "
                         L"%lld",
                         name, address, static_cast<long long>(ack.ID));
            return;
        }
        case tarn::VIDEO_OP_CODE_FORCE_UPDATE:
            VEMO_TRACE_I(kScope, L"OnVideoOutMessage - VIDEO_OP_CODE_FORCE_UPDATE received from client %S at %S", name,
                         address);
            return;
        // Other opcodes are ignored without a trace, unlike on the service channel.
        default: return;
    }
}

void MessageDispatcher::OnAudioOutMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    if (!pUser) {
        VEMO_TRACE_E(kScope, L"OnMessageReceived() - invalid session");
        return;
    }
    const char* name = Text(pUser->GetID());
    const char* address = Text(pUser->GetIPAddress());
    if (pData[0] == tarn::AUDIO_OP_CODE_INIT_REQUEST) {
        VEMO_TRACE_I(kScope, L"OnAudioOutMessage - AUDIO_OP_CODE_INIT_REQUEST");
        if (m_Server.m_Session.SendAudioInit(pUser)) {
            VEMO_TRACE_I(kScope, L"Sent message CHANNEL_AUDIO_OUT::AUDIO_OP_CODE_INIT to %S at %S", name, address);
        }
    } else if (pData[0] == tarn::AUDIO_OP_CODE_INIT_ACK) {
        tarn::AudioInitAck ack;
        if (!ack.Parse(pData, size)) {
            return;
        }
        // Unlike the video acknowledgement, this one stores nothing on the user; either answer is
        // only traced.
        if (ack.Ack) {
            VEMO_TRACE_I(kScope,
                         L"OnAudioOutMessage - AUDIO_OP_CODE_INIT_ACK received from user %S at %S for extra data ID "
                         L"%lld",
                         name, address, static_cast<long long>(ack.ID));
        } else {
            VEMO_TRACE_E(kScope,
                         L"OnAudioOutMessage - AUDIO_OP_CODE_INIT_NACK received from user %S at %S for extra data ID "
                         L"%lld - codec or resolution is not supported by the client",
                         name, address, static_cast<long long>(ack.ID));
        }
    }
}

void MessageDispatcher::OnSensorsInMessage(const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    if (!pUser) {
        VEMO_TRACE_E(kScope, L"OnMessageReceived() - invalid session");
        return;
    }
    switch (pData[0]) {
        case tarn::SENSOR_OP_CODE_DEVICE_EVENT: {
            tarn::DeviceEvent event;
            if (!event.Parse(pData, size)) {
                return;
            }
            bool headset = false;
            for (const tarn::DeviceEvent::Entry& entry : event.GetEntries()) {
                // One matching entry is enough: an event with "/ctrl" and "/hmd/x" counts as a
                // headset event.
                headset = headset || IsHeadsetEntry(entry.id);
            }
            // Only the first active user steers the headset pose and the audio.
            if (headset && m_Server.FirstActiveUser().GetPtr() == pUser.GetPtr()) {
                vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
                vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
                m_Server.GetVideoPipeline(&pVideo);
                m_Server.GetAudioPipeline(&pAudio);
                // Only one receiver gets the event: VideoPipelineBase is tried first, and the
                // tracked device interface is used only when the pipeline does not offer the
                // first.
                if (auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(pVideo)) {
                    pBase->OnDeviceEvent(event);
                } else if (auto pPoses = vemo::VemoInterfacePtr_T<nerin::NerinTrackedDevice>::QueryFrom(pVideo)) {
                    pPoses->OnDeviceEvent(event);
                }
                // Output is enabled from here, so it waits for headset data from the first active
                // user. The call is repeated with each such event, so EnableOutput has to tolerate
                // being called again.
                if (auto pOutput = vemo::VemoInterfacePtr_T<nerin::NerinCustomAudioOutput>::QueryFrom(pAudio)) {
                    pOutput->EnableOutput();
                }
            }
            // The sending user gets its event in every case, also when it is not the first active
            // user or the event has no headset entry.
            pUser->OnDeviceEvent(event, size);
            return;
        }
        case tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS:
            VEMO_TRACE_D(kScope, L"OnServiceMessage - SENSOR_OP_CODE_TRACKABLE_DEVICE_CAPS from client %S at %S",
                         Text(pUser->GetID()), Text(pUser->GetIPAddress()));
            m_Server.HandleDeviceCaps(pData, size, pUser);
            return;
        case tarn::SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED: {
            VEMO_TRACE_I(kScope,
                         L"OnSensorsInMessage - SENSOR_OP_CODE_TRACKABLE_DEVICE_DISCONNECTED from client %S at %S",
                         Text(pUser->GetID()), Text(pUser->GetIPAddress()));
            tarn::TrackableDeviceDisconnected gone;
            // A message that does not parse is dropped, and the user's devices are left as they
            // are.
            if (gone.Parse(pData, size)) {
                pUser->OnDeviceDisconnected(gone.id);
            }
            return;
        }
        default: return;
    }
}

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ClientCodecsHolder.h"
#include "NerinAudioInput.h"
#include "NerinCipher.h"
#include "NerinController.h"
#include "NerinServer.h"
#include "NerinUser.h"
#include "NerinUserCallback.h"
#include "NerinUserMessageCallback.h"
#include "TarnSession.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoCurrentTime.h"
#include "VemoPropertyStorageImpl.h"

namespace tarn {
class DeviceEvent;
class StatLatency;
class TrackableDeviceCaps;
}  // namespace tarn

class NerinInputImpl;

// The streaming server's object for one connected client: its session,
// identity, controllers, microphone input, codec lists and statistics.
// Every message to the client leaves through SendMessage, which encrypts it
// when the session has a cipher.
//
// The user lock guards the fields; it is held only to read or change them,
// never while sending, encrypting, or calling a callback, a controller or
// the audio input.
class NerinUserImpl : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<nerin::NerinUser>>,
                      public vemo::VemoCallbackBase<nerin::NerinUserCallback>,
                      public vemo::VemoCallbackBase<nerin::NerinUserMessageCallback> {
public:
    using AudioInputFactory = std::function<VEMO_RESULT(nerin::NerinAudioInput** ppInput)>;

    // Statistics window and slow-send bound, in clock ticks.
    static constexpr int64_t kStatisticsWindowTicks = 30'000'000;
    static constexpr int64_t kSlowSendTicks = 1'000'000;
    // Only the latest pose arrivals are kept: nothing reads older ones.
    static constexpr size_t kMaxPoseArrivals = 1024;

    // pServer is not held: the server outlives its users' use of it.
    NerinUserImpl(nerin::NerinServer* pServer, tarn::TarnSession* pSession, vemo::VemoContext* pContext,
                  const AudioInputFactory& audioInputFactory = nullptr, vemo::VemoClockFunction clock = nullptr);

    // NerinUser
    const char* GetID() override;
    const char* GetSessionID() override;
    const char* GetIPAddress() override;
    const char* GetPlatformInfo() override;
    VEMO_RESULT GetAudioInput(nerin::NerinAudioInput** ppInput) override;
    VEMO_RESULT AddMessageCallback(nerin::NerinUserMessageCallback* pCallback) override;
    VEMO_RESULT AddCallback(nerin::NerinUserCallback* pCallback) override;
    VEMO_RESULT RemoveMessageCallback(nerin::NerinUserMessageCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinUserCallback* pCallback) override;
    VEMO_RESULT GetController(int32_t index, nerin::NerinController** ppController) override;
    bool SendUserMessage(const uint8_t* pData, uint32_t size) override;
    uint32_t GetStatus() override;
    VEMO_RESULT GetStatistics(vemo::VemoPropertyStorage** ppStatistics) override;
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // The server's side.
    virtual VEMO_RESULT SetID(const char* id);
    virtual VEMO_RESULT StopSensor();
    virtual void OnDeviceEvent(const tarn::DeviceEvent& event, uint32_t size);
    virtual void OnDeviceCaps(const tarn::TrackableDeviceCaps& caps);
    virtual void OnDeviceDisconnected(const std::string& deviceId);
    virtual vemo::VemoInterfacePtr_T<tarn::TarnSession> GetSession();
    virtual VEMO_RESULT SendDeviceEvent(const char* path, const vemo::VemoVariant& value, uint64_t flags);
    virtual void SetCipher(nerin::NerinCipher* pCipher);
    virtual VEMO_RESULT GetCipher(nerin::NerinCipher** ppCipher);
    virtual VEMO_RESULT SetSessionID(const char* sessionId);
    virtual VEMO_RESULT SetIPAddress(const char* address);
    virtual VEMO_RESULT SetPlatformInfo(const char* info);

    // The result of the session's send (true: failed); 1 or 2 when the
    // message could not be encrypted; 0 and nothing sent without a session.
    // With noWait a full socket fails the send at once instead of waiting.
    VEMO_RESULT SendMessage(uint32_t channel, const uint8_t* pData, uint32_t size, bool noWait = false);
    void OnLatencyReport(const tarn::StatLatency& report);
    void CountForcedKeyFrameRequest();
    void CountDecrypted(int64_t latencyTicks);
    void OnUserMessage(const uint8_t* pData, uint32_t size);
    void OnAudioInMessage(uint8_t opcode, const uint8_t* pData, uint32_t size);
    void SetStatus(uint32_t status);
    void SetWaitingForKeyFrame(bool waiting);
    bool IsWaitingForKeyFrame();
    void SetVideoInitAck(bool acknowledges);
    bool GetVideoInitAck();
    void SetAckedExtraDataId(int64_t id);
    int64_t GetAckedExtraDataId();
    void SetVideoInitSendTime(int64_t time);
    int64_t GetVideoInitSendTime();
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> GetClientCodecsHolder();
    size_t GetPoseArrivalCount();
    // The pose records are the pose arrivals: (arrival time as the key, the
    // client's sensor time stamp), oldest first.
    bool FindPoseKey(int64_t sensorTime, int64_t* pKey);
    // The record nearest the key gives the sensor time stamp; older ones go.
    bool TakePoseRecord(int64_t key, int64_t* pSensorTime);

private:
    ~NerinUserImpl() override;

    struct ChannelCounters {
        uint64_t bytes = 0;
        int64_t time = 0;
        uint64_t count = 0;
    };

    void UpdateStatistics();
    void ComputeStatistics(int64_t now, bool stereo);
    int64_t Now() const;

    vemo::VemoClockFunction m_Clock;
    vemo::VemoCriticalSection m_Lock;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    std::string m_DeviceId;
    std::string m_SessionId;
    std::string m_IPAddress;
    std::string m_PlatformInfo;
    nerin::NerinServer* m_pServer;
    vemo::VemoInterfacePtr_T<tarn::TarnSession> m_pSession;
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> m_pCipher;
    std::vector<vemo::VemoInterfacePtr_T<nerin::NerinController>> m_Controllers;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> m_pAudioInput;
    uint32_t m_Status = 0;
    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> m_pClientCodecs;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> m_pStatistics;

    ChannelCounters m_Total;
    ChannelCounters m_Video;
    ChannelCounters m_Audio;
    ChannelCounters m_Ctrl;
    ChannelCounters m_User;
    uint64_t m_AudioInBytes = 0;
    uint64_t m_CtrlInBytes = 0;
    uint64_t m_UserInBytes = 0;
    uint64_t m_AudioInCount = 0;
    uint64_t m_CtrlInCount = 0;
    uint64_t m_UserInCount = 0;
    int64_t m_EncryptionTime = 0;
    int64_t m_DecryptionTime = 0;
    uint64_t m_DecryptedCount = 0;
    uint64_t m_SlowSendCount = 0;
    int64_t m_WorstSendTime = 0;
    int64_t m_ForcedKeyFrameRequests = 0;
    int64_t m_LastStatisticsTime = 0;

    std::deque<std::pair<int64_t, int64_t>> m_PoseArrivals;  // (arrival, client "time")
    bool m_bWaitingForKeyFrame = true;
    bool m_bVideoInitAck = false;
    int64_t m_AckedExtraDataId = 0;
    int64_t m_VideoInitSendTime = 0;
};

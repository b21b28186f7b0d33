#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManagementServerImpl.h"
#include "AsyncDecryptor.h"
#include "ClientAdmission.h"
#include "HWStats.h"
#include "MediaDelivery.h"
#include "MessageDispatcher.h"
#include "NerinAudioCallback.h"
#include "NerinAudioOutput.h"
#include "NerinControllerImpl.h"
#include "NerinQoS.h"
#include "NerinQoSImpl.h"
#include "NerinServer.h"
#include "NerinServerCallback.h"
#include "NerinUserImpl.h"
#include "NerinVideoCallback.h"
#include "NerinVideoCompositor.h"
#include "ServerCodecsHolder.h"
#include "SessionControl.h"
#include "SessionCipherRegistry.h"
#include "TarnOnClientConnectCallback.h"
#include "TarnOnFillOptionsCallback.h"
#include "TarnReceiverCallback.h"
#include "TarnServer.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoThread.h"

// The one streaming server: owns the network server, the pipelines, the
// users, the session ciphers and the asynchronous decryptor.
//
// Locks. The server lock guards the users, the network server, the context
// and the stored init messages; it is never held while a user is shut down,
// a pipeline terminated, a pose manager or a server callback called, or the
// network service started or stopped (the network server holds its own lock
// while it asks the server to authorize a device). The pipeline lock guards
// only the two pipeline pointers and is a leaf: the users' send path reads
// the video pipeline through it while holding their own lock.
class NerinServerImpl : public vemo::VemoInterfaceBase,
                        public vemo::VemoPropertyStorageExImpl<nerin::NerinServer>,
                        public tarn::TarnOnClientConnectCallback,
                        public tarn::TarnReceiverCallback,
                        public tarn::TarnOnFillOptionsCallback,
                        public nerin::NerinVideoCallback,
                        public nerin::NerinAudioCallback,
                        public vemo::VemoCallbackBase<nerin::NerinServerCallback> {
public:
    using UserPtr = vemo::VemoInterfacePtr_T<NerinUserImpl>;

    // The seams of tests; the running system leaves them empty.
    struct Options {
        std::function<VEMO_RESULT(nerin::NerinVideoCompositor**)> createVideoPipeline;
        std::function<VEMO_RESULT(nerin::NerinAudioOutput**)> createAudioPipeline;
        NerinUserImpl::AudioInputFactory createAudioInput;  // empty: the FFmpeg microphone input
        vemo::LibraryLoader* pLibraryLoader = nullptr;
        SessionCipherRegistry::SecondsClock secondsClock;
        // The interface the management server listens on once started.
        std::string managementHost = "*";
    };

    explicit NerinServerImpl(Options options);

    // One reference for the caller.
    static VEMO_RESULT Create(nerin::NerinServer** ppServer, Options options);
    static VEMO_RESULT Create(nerin::NerinServer** ppServer);

    // Framework interface (every face).
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    // Property values are read on the network and decryptor threads and
    // written from the host and HTTP threads.
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override;
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;

    // NerinServer
    VEMO_RESULT SetStorage(vemo::VemoPropertyStorageEx* pStorage) override;
    VEMO_RESULT LoadSettings() override;
    VEMO_RESULT SaveSettings() override;
    VEMO_RESULT Initialize(vemo::VemoContext* pContext) override;
    VEMO_RESULT Stop() override;
    VEMO_RESULT AddSessionCipher(const char* sessionId, nerin::NerinCipher* pCipher) override;
    VEMO_RESULT AddCallback(nerin::NerinServerCallback* pCallback) override;
    VEMO_RESULT RemoveCallback(nerin::NerinServerCallback* pCallback) override;
    VEMO_RESULT GetVideoPipeline(nerin::NerinVideoCompositor** ppPipeline) override;
    VEMO_RESULT GetAudioPipeline(nerin::NerinAudioOutput** ppPipeline) override;
    VEMO_RESULT SetVideoPipeline(nerin::NerinVideoCompositor* pPipeline) override;
    VEMO_RESULT SetAudioPipeline(nerin::NerinAudioOutput* pPipeline) override;
    VEMO_RESULT GetUser(int32_t index, nerin::NerinUser** ppUser) override;
    VEMO_RESULT GetQoS(nerin::NerinQoS** ppQoS) override;
    VEMO_RESULT SetQoS(nerin::NerinQoS* pQoS) override;
    VEMO_RESULT GetManagementServer(vemo::VemoInterface** ppSrv) override;
    VEMO_RESULT SetVideoCodecPriority(tarn::VideoCodecPriority* pProvider) override;
    VEMO_RESULT SetAudioCodecPriority(tarn::AudioCodecPriority* pProvider) override;
    void OnPropertyChanged(const wchar_t* name) override;
    uint32_t QueryRefCount() override { return VemoInterfaceBase::QueryRefCount(); }
    VEMO_RESULT GetStorage(vemo::VemoPropertyStorageEx** ppStorage) override;

    // Network server callbacks.
    VEMO_RESULT OnDiscoveryRequest(tarn::TarnSession* pDiscoverySession) override;
    VEMO_RESULT OnClientConnected(tarn::TarnSession* pSession) override;
    bool AuthorizeConnecitonFromDevice(tarn::TarnSession* pSession, const char* deviceId) override;
    VEMO_RESULT OnMessageReceived(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                  const uint8_t* pData, uint32_t size) override;
    void OnTerminate(tarn::TarnSession* pSession, uint32_t reason) override;
    void OnFillOptions(bool discovery, tarn::TarnSession* pSession,
                       vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) override;

    // Pipeline callbacks.
    VEMO_RESULT OnVideoExtraData(int32_t codec, const uint8_t* pHeader, size_t headerSize,
                                 vemo::VemoPropertyStorage* pOutputProperties,
                                 const nerin::NerinVideoStreamInfo& info) override;
    VEMO_RESULT OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) override;
    VEMO_RESULT OnCursor(vemo::VemoSurface* pCursor) override;
    VEMO_RESULT OnFrameRateChanged(float frameRate) override;
    VEMO_RESULT OnAudioExtraData(int32_t codecId, int32_t sampleFormat, int32_t sampleRate, int32_t channels,
                                 int32_t channelLayout, vemo::VemoBuffer* pExtraData) override;
    VEMO_RESULT OnAudioData(vemo::VemoBuffer* pBuffer) override;

    // The network service's address text: scheme, interface, ":", port.
    static std::string ServiceUrl(int64_t network, const std::wstring& bindInterface, int64_t port);
    // Ends every user and the pipelines; re-entered (a session's Terminate
    // reports back on the same thread) it returns at once.
    void StopStreaming();
    // The registered cipher of a session identifier, taken out of the registry.
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> TakeSessionCipher(const std::string& sessionId);
    // The decryptor's delivery of a plain message.
    void DispatchDecrypted(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId, const uint8_t* pData,
                           uint32_t size, const UserPtr& pUser, int64_t enqueueTime);
    // One message of a user, in clear.
    void Dispatch(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId, const uint8_t* pData,
                  uint32_t size, const UserPtr& pUser);

    // Users in connection order; by session.
    UserPtr FindUserBySession(tarn::TarnSession* pSession, size_t* pIndex = nullptr);
    // Takes the session's user out of the list, then (no lock held) shuts it
    // down and tells the callbacks; true when there was one.
    bool RemoveUserBySession(tarn::TarnSession* pSession);
    void SendToAll(uint32_t channel, const uint8_t* pData, uint32_t size);
    size_t UserCount();
    bool IsInitialized();
    HWStats& GetHWStats() { return m_HWStats; }
    SessionCipherRegistry& GetCipherRegistry() { return m_Ciphers; }
    nerin::NerinControllerImpl* GetSettingsController() { return m_pController.GetPtr(); }
    vemo::VemoCriticalSection& GetServerLock() { return m_Lock; }
    tarn::TarnServer* GetNetworkServer();
    bool IsStopping();
    // Takes the user out of the list without telling anyone; true when it was in it.
    bool TakeUser(const UserPtr& pUser);
    // The first user in the list whose status is 0.
    UserPtr FirstActiveUser();
    ClientAdmission& GetAdmission() { return m_Admission; }
    MessageDispatcher& GetDispatcher() { return m_Dispatcher; }
    SessionControl& GetSessionControl() { return m_Session; }
    MediaDelivery& GetDelivery() { return *m_pDelivery; }

    ~NerinServerImpl() override;

private:
    friend class ClientAdmission;
    friend class MessageDispatcher;
    friend class SessionControl;
    class ExpiredSessionMonitor;
    class QoSHost;
    class DeliveryHost;
    using Decryptor = AsyncDecryptor<NerinServerImpl, UserPtr>;

    void DeclareProperties();
    std::wstring DefaultConfigPath();
    int64_t ReadInt64(const wchar_t* name, int64_t fallback);
    bool ReadBool(const wchar_t* name, bool fallback);
    std::wstring ReadWide(const wchar_t* name);
    std::string ReadString(const wchar_t* name);
    void HandleDeviceCaps(const uint8_t* pData, uint32_t size, const UserPtr& pUser);
    std::vector<nerin::NerinServerCallback*> Callbacks();
    void TerminatePipelines();

    Options m_Options;
    vemo::VemoCriticalSection m_Lock;
    vemo::VemoCriticalSection m_PropertyLock;
    vemo::VemoCriticalSection m_PipelineLock;
    bool m_bInitialized = false;
    bool m_bStopping = false;
    std::atomic<bool> m_bStreamingStopping{false};
    std::wstring m_ConfigPath;
    vemo::VemoInterfacePtr_T<tarn::TarnServer> m_pNetworkServer;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> m_pContext;
    vemo::VemoInterfacePtr_T<tarn::ServerCodecsHolder> m_pServerCodecs;
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> m_pVideoPipeline;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> m_pAudioPipeline;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> m_pStorage;
    vemo::VemoInterfacePtr_T<nerin::NerinControllerImpl> m_pController;
    std::vector<UserPtr> m_Users;
    SessionCipherRegistry m_Ciphers;
    std::unique_ptr<ExpiredSessionMonitor> m_pMonitor;
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> m_pExternalQoS;
    std::unique_ptr<QoSHost> m_pQoSHost;
    std::unique_ptr<NerinQoSImpl> m_pQoS;  // built in; lives exactly as long as the server
    std::unique_ptr<DeliveryHost> m_pDeliveryHost;
    std::unique_ptr<MediaDelivery> m_pDelivery;
    tarn::VideoCodecPriority* m_pVideoCodecPriority = nullptr;
    tarn::AudioCodecPriority* m_pAudioCodecPriority = nullptr;
    HWStats m_HWStats;
    std::unique_ptr<Decryptor> m_pDecryptor;
    ClientAdmission m_Admission{*this};
    MessageDispatcher m_Dispatcher{*this};
    SessionControl m_Session{*this};
    // Last, so that it is gone first: its serving thread reaches the rest.
    std::unique_ptr<nerin::ManagementServerImpl> m_pManagementServer;
};

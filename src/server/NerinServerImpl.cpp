#include "NerinServerImpl.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AudioPipeline.h"
#include "DeviceEvent.h"
#include "FileUtils.h"
#include "HighPrecisionClock.h"
#include "JSONHelpers.h"
#include "LocalAppData.h"
#include "MediaMessages.h"
#include "CodecIndex.h"
#include "NerinAudioInput.h"
#include "NerinCustomAudioOutput.h"
#include "NerinCustomVideoOutput.h"
#include "PropertyStorageExJSON.h"
#include "SessionMessages.h"
#include "StringUtils.h"
#include "TarnProtocol.h"
#include "TarnServerImpl.h"
#include "TraceAdapter.h"
#include "VemoFactoryHelper.h"
#include "VemoLock.h"
#include "VemoPropertyInfo.h"
#include "VideoPipeline.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";
constexpr uint32_t kReadWrite = vemo::VEMO_PROPERTY_ACCESS_READ_WRITE;
constexpr uint32_t kFull = 255;
constexpr uint32_t kNotSaved = PropertyStorageExJSON::kAccessNotSaved;
constexpr int64_t kSettingsVersion = 11;
constexpr size_t kMaxConfigPrefix = 2000;
// The expiry pass of the session ciphers.
constexpr auto kExpiryPeriod = std::chrono::milliseconds(50);

// Set while the property table itself runs a change: the server's reaction
// then waits until the property lock is let go.
thread_local int t_DeferredChanges = 0;

const vemo::VemoEnumDescriptionEntry kNetworkTypes[] = {{0, L"UDP"}, {1, L"TCP"}, {0, nullptr}};

int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

template <class T>
VEMO_RESULT HandOut(T* pObject, T** ppOut) {
    *ppOut = pObject;
    if (pObject != nullptr) {
        pObject->Acquire();
    }
    return VEMO_OK;
}

}  // namespace

// Removes the registered ciphers that no client claimed in time.
class NerinServerImpl::ExpiredSessionMonitor final : public vemo::VemoThread {
public:
    explicit ExpiredSessionMonitor(NerinServerImpl& server) : m_Server(server) {}
    ~ExpiredSessionMonitor() override = default;

    void Run() override {
        while (!StopRequested()) {
            m_Server.m_Ciphers.ExpireStale(m_Server.ReadInt64(L"UserConnectionTimeout", 30));
            std::unique_lock<std::mutex> lock(m_WakeLock);
            m_Wake.wait_for(lock, kExpiryPeriod, [this] { return m_bWoken; });
        }
    }
    bool Init() override {
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bWoken = false;  // a monitor started again after a stop waits again
        return true;
    }
    bool RequestStop() override {
        const bool result = VemoThread::RequestStop();
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_bWoken = true;
        m_Wake.notify_all();
        return result;
    }

private:
    NerinServerImpl& m_Server;
    std::mutex m_WakeLock;
    std::condition_variable m_Wake;
    bool m_bWoken = false;
};

// The built-in controller's view of the server: its count, the video
// output and the users' statistics, read without the server lock held
// across the pass (GetUser takes it per index).
class NerinServerImpl::QoSHost final : public NerinQoSImpl::Host {
public:
    explicit QoSHost(NerinServerImpl& server) : m_Server(server) {}
    uint32_t AcquireOwner() override { return m_Server.AcquireInternal(); }
    uint32_t ReleaseOwner() override { return m_Server.ReleaseInternal(); }
    VEMO_RESULT GetVideoOutput(vemo::VemoPropertyStorage** ppOutput) override {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
        *ppOutput = nullptr;
        if (m_Server.GetVideoPipeline(&pPipeline) != VEMO_OK || !pPipeline) {
            return VEMO_NOT_FOUND;
        }
        return pPipeline->QueryInterface(vemo::VemoPropertyStorage::IID(), reinterpret_cast<void**>(ppOutput));
    }
    VEMO_RESULT GetUserStatistics(int32_t index, std::optional<std::string>* pId,
                                  vemo::VemoPropertyStorage** ppStatistics) override {
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        const VEMO_RESULT result = m_Server.GetUser(index, &pUser);
        *ppStatistics = nullptr;
        if (result != VEMO_OK || !pUser) {
            return result;
        }
        const char* id = pUser->GetID();
        *pId = id != nullptr ? std::optional<std::string>(id) : std::nullopt;
        return pUser->GetStatistics(ppStatistics);
    }

private:
    NerinServerImpl& m_Server;
};

// A user as the media delivery sees it; sends never wait for room.
class UserTarget final : public MediaDelivery::Target {
public:
    explicit UserTarget(NerinServerImpl::UserPtr pUser) : m_pUser(std::move(pUser)) {}
    std::string Name() override { return m_pUser->GetID() != nullptr ? m_pUser->GetID() : ""; }
    std::string Address() override { return m_pUser->GetIPAddress() != nullptr ? m_pUser->GetIPAddress() : ""; }
    uint32_t Status() override { return m_pUser->GetStatus(); }
    bool FindPoseKey(int64_t sensorTime, int64_t* pKey) override { return m_pUser->FindPoseKey(sensorTime, pKey); }
    bool TakePoseRecord(int64_t key, int64_t* pSensorTime) override {
        return m_pUser->TakePoseRecord(key, pSensorTime);
    }
    bool IsWaitingForKeyFrame() override { return m_pUser->IsWaitingForKeyFrame(); }
    void SetWaitingForKeyFrame(bool waiting) override { m_pUser->SetWaitingForKeyFrame(waiting); }
    bool TakesInitAcks() override { return m_pUser->GetVideoInitAck(); }
    int64_t AckedExtraDataId() override { return m_pUser->GetAckedExtraDataId(); }
    int64_t VideoInitSendTime() override { return m_pUser->GetVideoInitSendTime(); }
    void SetVideoInitSendTime(int64_t time) override { m_pUser->SetVideoInitSendTime(time); }
    bool Send(uint32_t channel, const uint8_t* pData, uint32_t size) override {
        return m_pUser->SendMessage(channel, pData, size, true) != VEMO_OK;
    }

private:
    NerinServerImpl::UserPtr m_pUser;
};

class NerinServerImpl::DeliveryHost final : public MediaDelivery::Host {
public:
    explicit DeliveryHost(NerinServerImpl& server) : m_Server(server) {}
    std::vector<MediaDelivery::TargetPtr> GetTargets() override {
        std::vector<UserPtr> users;
        {
            vemo::VemoLock lock(m_Server.m_Lock);
            users = m_Server.m_Users;
        }
        std::vector<MediaDelivery::TargetPtr> targets;
        targets.reserve(users.size());
        for (UserPtr& pUser : users) {
            targets.push_back(std::make_shared<UserTarget>(std::move(pUser)));
        }
        return targets;
    }
    std::vector<uint8_t> GetVideoInit() override { return m_Server.m_Session.GetVideoInit(); }
    void ForceKeyFrame() override {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
        if (m_Server.GetVideoPipeline(&pVideo) != VEMO_OK || !pVideo) {
            return;
        }
        // Forced, not requested: a request waits out the pipeline's 5 s
        // between key frames, and the waiting user gets no frame meanwhile.
        if (auto pBase = vemo::VemoInterfacePtr_T<nerin::VideoPipelineBase>::QueryFrom(pVideo)) {
            pBase->ForceKeyFrame();
        } else {
            pVideo->RequestKeyFrame();
        }
    }
    bool ReadHardwareStats(HWStats::Readings* pReadings) override {
        // Logging starts and stops under the server lock.
        vemo::VemoLock lock(m_Server.m_Lock);
        if (!m_Server.m_HWStats.IsLogging()) {
            return false;
        }
        *pReadings = m_Server.m_HWStats.ReadSensors();
        return true;
    }
    void SetServerStat(const wchar_t* name, float value) override {
        vemo::VemoLock lock(m_Server.m_PropertyLock);
        m_Server.SetPrivateProperty(name, vemo::VemoScopedVariant(value));
    }
    void UpdateQoS() override {
        vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
        if (m_Server.GetQoS(&pQoS) == VEMO_OK && pQoS) {
            pQoS->Update();
        }
    }
    void LockSends() override { m_Server.m_Lock.Lock(); }
    void UnlockSends() override { m_Server.m_Lock.Unlock(); }

private:
    NerinServerImpl& m_Server;
};

// ---- construction

NerinServerImpl::NerinServerImpl(Options options)
    : m_Options(std::move(options)),
      m_Ciphers(m_Options.secondsClock),
      m_HWStats(m_Options.pLibraryLoader != nullptr ? *m_Options.pLibraryLoader : vemo::GetSystemLibraryLoader()),
      m_pManagementServer(std::make_unique<nerin::ManagementServerImpl>(this, m_Options.managementHost)) {
    if (!m_Options.createAudioInput) {
        m_Options.createAudioInput = nerin::CreateNerinAudioInput;
    }
    DeclareProperties();
    m_pQoSHost = std::make_unique<QoSHost>(*this);
    m_pQoS = std::make_unique<NerinQoSImpl>(*m_pQoSHost, vemo::HighPrecisionClock);
    m_pDeliveryHost = std::make_unique<DeliveryHost>(*this);
    m_pDelivery = std::make_unique<MediaDelivery>(*m_pDeliveryHost, vemo::HighPrecisionClock);
    m_ConfigPath = ReadWide(L"CfgPath");
    vemo::EnsureFileDirectory(m_ConfigPath);

    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    if (m_Options.createVideoPipeline) {
        m_Options.createVideoPipeline(&pVideo);
    } else {
        VideoPipeline::Create(&pVideo);
    }
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    if (m_Options.createAudioPipeline) {
        m_Options.createAudioPipeline(&pAudio);
    } else {
        vemo::VemoInterfacePtr_T<tarn::AudioPipeline> pPipeline;
        if (tarn::AudioPipeline::Create(&pPipeline) == VEMO_OK) {
            pAudio = vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput>::QueryFrom(pPipeline);
        }
    }
    if (pVideo) {
        pVideo->AddCallback(static_cast<nerin::NerinVideoCallback*>(this));
    }
    if (pAudio) {
        pAudio->AddCallback(static_cast<nerin::NerinAudioCallback*>(this));
    }
    m_pVideoPipeline = pVideo;
    m_pAudioPipeline = pAudio;
    m_pController = new nerin::NerinControllerImpl(nullptr);
    m_pMonitor = std::make_unique<ExpiredSessionMonitor>(*this);
    m_pDecryptor = std::make_unique<Decryptor>(*this);
    m_HWStats.Initialize();
    // The embedded management server comes with the management front end.
    VEMO_TRACE_I(kScope, L"Server built without its management server");
}

NerinServerImpl::~NerinServerImpl() {
    // Its requests reach the users and pipelines torn down below.
    m_pManagementServer->Stop();
    m_pDecryptor->StopAndDrop();
    if (m_pMonitor->IsRunning()) {
        m_pMonitor->RequestStop();
        m_pMonitor->WaitForStop();
    }
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        users.swap(m_Users);
    }
    users.clear();
    m_Ciphers.Clear();
    if (m_pVideoPipeline) {
        m_pVideoPipeline->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(this));
    }
    if (m_pAudioPipeline) {
        m_pAudioPipeline->RemoveCallback(static_cast<nerin::NerinAudioCallback*>(this));
    }
    VEMO_TRACE_I(kScope, L"Server terminated");
}

VEMO_RESULT NerinServerImpl::Create(nerin::NerinServer** ppServer, Options options) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, ppServer);
    return vemo::VemoCreateAcquired(new NerinServerImpl(std::move(options)), ppServer);
}

VEMO_RESULT NerinServerImpl::Create(nerin::NerinServer** ppServer) { return Create(ppServer, Options{}); }

void NerinServerImpl::DeclareProperties() {
    const vemo::VemoVariant none{};
    const auto declare = [&](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                             const vemo::VemoVariant& defaultValue, const vemo::VemoVariant& minValue,
                             const vemo::VemoVariant& maxValue, uint32_t access,
                             const vemo::VemoEnumDescriptionEntry* pEnum = nullptr) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>(name, description, type, 0, defaultValue, minValue,
                                                                  maxValue, access);
        pInfo->pEnumDescription = pEnum;
        m_PropertiesInfo[name] = pInfo;
    };
    using V = vemo::VemoScopedVariant;
    const auto i64 = [](int64_t value) { return V(value); };
    const auto f32 = [](float value) { return V(value); };
    declare(L"Hostname", L"Server display name", vemo::VEMO_VARIANT_STRING, V(""), none, none, kReadWrite);
    declare(L"Port", L"Network port", vemo::VEMO_VARIANT_INT64, i64(1235), i64(0), i64(65535), kReadWrite);
    declare(L"InitTime", L"Application's initialization timestamp", vemo::VEMO_VARIANT_INT64, i64(0), i64(0),
            i64(INT64_MAX), kFull | kNotSaved);
    declare(L"Network", L"Network type", vemo::VEMO_VARIANT_INT64, i64(0), i64(0), i64(1), kReadWrite, kNetworkTypes);
    declare(L"LogPath", L"Log path", vemo::VEMO_VARIANT_WSTRING, V(L""), none, none, kReadWrite);
    declare(L"CfgPath", L"Config path", vemo::VEMO_VARIANT_WSTRING, V(DefaultConfigPath().c_str()), none, none,
            kReadWrite | kNotSaved);
    declare(L"DatagramSize", L"Datagram size", vemo::VEMO_VARIANT_INT64, i64(65507), i64(508), i64(65507),
            kReadWrite);
    declare(L"HeadsetType", L"Headset type", vemo::VEMO_VARIANT_STRING, V(""), none, none, kReadWrite | kNotSaved);
    declare(L"HeadsetUID", L"Headset UID", vemo::VEMO_VARIANT_STRING, V(""), none, none, kReadWrite | kNotSaved);
    declare(L"IsConnected", L"Is headset connected", vemo::VEMO_VARIANT_BOOL, V(false), none, none,
            kReadWrite | kNotSaved);
    declare(L"MaxUserCount", L"Max number of connected users", vemo::VEMO_VARIANT_INT64, i64(1), i64(1),
            i64(32767), kReadWrite);
    declare(L"UserConnectionTimeout", L"Connection timeout", vemo::VEMO_VARIANT_INT64, i64(30), i64(1), i64(32767),
            kReadWrite);
    declare(L"VerifyFirewall", L"Verify firewall rules on start up", vemo::VEMO_VARIANT_BOOL, V(true), none, none,
            kFull);
    declare(L"Microphone", L"Enable microphone audio from client", vemo::VEMO_VARIANT_BOOL, V(false), none, none,
            kFull);
    declare(L"EnableNetwork", L"if false disables network operations - server test mode", vemo::VEMO_VARIANT_BOOL,
            V(true), none, none, kReadWrite);
    declare(L"BindInterface", L"Interface to bind to", vemo::VEMO_VARIANT_WSTRING, V(L"*"), none, none, kReadWrite);
    declare(L"KeyboardPresent", L"if false, keyboard is not present", vemo::VEMO_VARIANT_BOOL, V(true), none, none,
            kReadWrite | kNotSaved);
    declare(L"MousePresent", L"if false, mouse is not present", vemo::VEMO_VARIANT_BOOL, V(true), none, none,
            kReadWrite | kNotSaved);
    declare(L"TouchScreenPresent", L"if false, touch screen is not present", vemo::VEMO_VARIANT_BOOL, V(false), none,
            none, kReadWrite | kNotSaved);
    declare(L"ServerGpuClk", L"Servers GPU Clock speed in MHz", vemo::VEMO_VARIANT_FLOAT, f32(0), f32(0), f32(10000),
            kReadWrite | kNotSaved);
    declare(L"ServerGpuUsage", L"Servers GPU Usage in percents", vemo::VEMO_VARIANT_FLOAT, f32(0), f32(0), f32(100),
            kReadWrite | kNotSaved);
    declare(L"ServerGpuTemp", L"Servers GPU Temperature in Celsius", vemo::VEMO_VARIANT_FLOAT, f32(0), f32(0),
            f32(1000), kReadWrite | kNotSaved);
    declare(L"ServerCpuClk", L"Servers CPU Clock speed in MHz", vemo::VEMO_VARIANT_FLOAT, f32(0), f32(0), f32(10000),
            kReadWrite | kNotSaved);
    declare(L"ServerCpuTemp", L"Servers CPU Temperature in Celsius", vemo::VEMO_VARIANT_FLOAT, f32(0), f32(0),
            f32(1000), kReadWrite | kNotSaved);
    declare(L"DGramInterval", L"UDP Lost Messages Monitoring Interval", vemo::VEMO_VARIANT_INT64, i64(10), i64(0),
            i64(1000), kReadWrite);
    declare(L"DGramLostMsgCountThreshold", L"UDP Lost Messages count to process", vemo::VEMO_VARIANT_INT64, i64(10),
            i64(0), i64(1000), kReadWrite);
    declare(L"DGramDecisionThreshold",
            L"Turning point threshold for finding optimal max fragment size of messages sending by UDP",
            vemo::VEMO_VARIANT_INT64, i64(20), i64(0), i64(1000), kReadWrite);
}

std::wstring NerinServerImpl::DefaultConfigPath() {
    std::wstring prefix = vemo::GetLocalAppDataFolder();
    if (!prefix.empty()) {
        prefix += L"/Quorva/";
    }
    if (prefix.size() > kMaxConfigPrefix) {
        prefix.clear();
    }
    return prefix + L"OpenVR" + L"/" + L"settings" + L"/" + L"settings.json";
}

VEMO_RESULT NerinServerImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == vemo::VemoInterface::IID() || iid == nerin::NerinServer::IID()) {
        *ppInterface = static_cast<nerin::NerinServer*>(this);
        Acquire();
        return VEMO_OK;
    }
    return QueryOwnInterface(iid, ppInterface);
}

// ---- properties

VEMO_RESULT NerinServerImpl::SetProperty(const wchar_t* name, vemo::VemoVariant value) {
    VEMO_RESULT result;
    {
        vemo::VemoLock lock(m_PropertyLock);
        ++t_DeferredChanges;
        result = VemoPropertyStorageExImpl::SetProperty(name, value);
        --t_DeferredChanges;
    }
    // The reaction reaches the network server and the sessions: never under
    // the property lock, which their threads' reads take.
    if (result == VEMO_OK && name != nullptr) {
        OnPropertyChanged(name);
    }
    return result;
}

VEMO_RESULT NerinServerImpl::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    vemo::VemoLock lock(m_PropertyLock);
    return VemoPropertyStorageExImpl::GetProperty(name, pValue);
}

int64_t NerinServerImpl::ReadInt64(const wchar_t* name, int64_t fallback) {
    int64_t value = fallback;
    return vemo::GetProperty(this, name, &value) == VEMO_OK ? value : fallback;
}

bool NerinServerImpl::ReadBool(const wchar_t* name, bool fallback) {
    bool value = fallback;
    return vemo::GetProperty(this, name, &value) == VEMO_OK ? value : fallback;
}

std::wstring NerinServerImpl::ReadWide(const wchar_t* name) { return vemo::GetPropertyWString(this, name); }

std::string NerinServerImpl::ReadString(const wchar_t* name) { return vemo::GetPropertyString(this, name); }

void NerinServerImpl::OnPropertyChanged(const wchar_t* name) {
    if (t_DeferredChanges > 0) {
        return;
    }
    const std::wstring_view changed(name != nullptr ? name : L"");
    if (changed == L"CfgPath") {
        const std::wstring path = ReadWide(L"CfgPath");
        vemo::VemoLock lock(m_Lock);
        m_ConfigPath = path;
        return;
    }
    int64_t fallback = 0;
    if (changed == L"DGramInterval" || changed == L"DGramLostMsgCountThreshold") {
        fallback = 10;
    } else if (changed == L"DGramDecisionThreshold") {
        fallback = 20;
    } else {
        return;
    }
    const int64_t value = ReadInt64(name, fallback);
    vemo::VemoInterfacePtr_T<tarn::TarnServer> pNetwork;
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        pNetwork = m_pNetworkServer;
        users = m_Users;
    }
    // Set outside the server lock: the network server's own lock is taken
    // before ours when it authorizes a device.
    if (pNetwork) {
        vemo::SetProperty(pNetwork.GetPtr(), name, value);
    }
    for (const UserPtr& pUser : users) {
        auto pStorage = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>::QueryFrom(pUser->GetSession());
        if (pStorage) {
            vemo::SetProperty(pStorage.GetPtr(), name, value);
        }
    }
}

// ---- settings

VEMO_RESULT NerinServerImpl::SetStorage(vemo::VemoPropertyStorageEx* pStorage) {
    {
        vemo::VemoLock lock(m_Lock);
        m_pStorage = pStorage;
    }
    m_pManagementServer->SetAppSettings(pStorage);
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::GetStorage(vemo::VemoPropertyStorageEx** ppStorage) {
    if (ppStorage == nullptr) {
        VEMO_TRACE_E(kScope, L"ppStorage cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    if (!m_pStorage) {
        return VEMO_NOT_INITIALIZED;
    }
    *ppStorage = m_pStorage.GetPtr();
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::LoadSettings() {
    const std::wstring path = ReadWide(L"CfgPath");
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    if (!PropertyStorageExJSON::ReadJSONFile(path, &pParser, &pRoot) || !pRoot) {
        VEMO_TRACE_W(kScope, L"No file %s", path.c_str());
        return VEMO_OK;
    }
    VEMO_TRACE_I(kScope, L"Loaded settings file %s", path.c_str());
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> pStorage;
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    {
        vemo::VemoLock lock(m_Lock);
        pStorage = m_pStorage;
    }
    {
        vemo::VemoLock lock(m_PipelineLock);
        pVideo = m_pVideoPipeline;
        pAudio = m_pAudioPipeline;
    }
    PropertyStorageExJSON::LoadSection(this, pRoot.GetPtr(), "Headset");
    if (pStorage) {
        PropertyStorageExJSON::LoadSection(pStorage.GetPtr(), pRoot.GetPtr(), "Application");
    }
    PropertyStorageExJSON::LoadSection(m_pController.GetPtr(), pRoot.GetPtr(), "Controller");
    if (pVideo) {
        PropertyStorageExJSON::LoadSection(pVideo.GetPtr(), pRoot.GetPtr(), "Display");
    }
    if (pAudio) {
        PropertyStorageExJSON::LoadSection(pAudio.GetPtr(), pRoot.GetPtr(), "Audio");
    }
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::SaveSettings() {
    const std::wstring path = ReadWide(L"CfgPath");
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pCommon;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateNode(&pCommon) != VEMO_OK) {
        return VEMO_FAIL;
    }
    vemo::JSONPutInt64(pParser.GetPtr(), pCommon.GetPtr(), "SettingsVersion", kSettingsVersion);
    pRoot->AddElement("Common", pCommon.GetPtr());
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> pStorage;
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    {
        vemo::VemoLock lock(m_Lock);
        pStorage = m_pStorage;
    }
    {
        vemo::VemoLock lock(m_PipelineLock);
        pVideo = m_pVideoPipeline;
        pAudio = m_pAudioPipeline;
    }
    PropertyStorageExJSON::SaveSection(pParser.GetPtr(), pRoot.GetPtr(), this, "Headset");
    if (pStorage) {
        PropertyStorageExJSON::SaveSection(pParser.GetPtr(), pRoot.GetPtr(), pStorage.GetPtr(), "Application");
    }
    PropertyStorageExJSON::SaveSection(pParser.GetPtr(), pRoot.GetPtr(), m_pController.GetPtr(), "Controller");
    if (pVideo) {
        PropertyStorageExJSON::SaveSection(pParser.GetPtr(), pRoot.GetPtr(), pVideo.GetPtr(), "Display");
    }
    if (pAudio) {
        PropertyStorageExJSON::SaveSection(pParser.GetPtr(), pRoot.GetPtr(), pAudio.GetPtr(), "Audio");
    }
    if (!vemo::EnsureFileDirectory(path) ||
        !PropertyStorageExJSON::WriteJSONFile(path, pParser.GetPtr(), pRoot.GetPtr())) {
        VEMO_TRACE_E(kScope, L"Failed to open file to write %s", path.c_str());
        return VEMO_FAIL;
    }
    return VEMO_OK;
}

// ---- lifecycle

VEMO_RESULT NerinServerImpl::Initialize(vemo::VemoContext* pContext) {

    vemo::VemoInterfacePtr_T<tarn::TarnServer> pNetwork;
    std::string url;
    {
        vemo::VemoLock lock(m_Lock);
        if (m_bInitialized) {
            VEMO_TRACE_E(kScope, L"Already Initialized");
            return VEMO_OK;
        }
        VEMO_TRACE_I(kScope, L"Initialize()");
        // A server the provider initializes again after its Cleanup serves
        // again: left stopping, it would refuse every client.
        m_bStopping = false;
        m_pContext = pContext;
        m_pServerCodecs = nullptr;
        tarn::CreateServerCodecsHolder(&m_pServerCodecs);

        const std::wstring logPath = ReadWide(L"LogPath");
        vemo::VemoTrace* pTrace = g_VemoFactoryHelper.GetTrace();
        if (!logPath.empty() && logPath != L"null" && pTrace != nullptr) {
            if (vemo::VemoDebug* pDebug = g_VemoFactoryHelper.GetDebug()) {
                pDebug->AssertsEnable(false);
            }
            pTrace->SetGlobalLevel(vemo::VEMO_TRACE_INFO);
            pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, true);
            pTrace->SetWriterLevel(VEMO_TRACE_WRITER_DEBUG_OUTPUT, vemo::VEMO_TRACE_INFO);
            pTrace->SetWriterLevel(VEMO_TRACE_WRITER_CONSOLE, vemo::VEMO_TRACE_INFO);
            pTrace->SetPath((logPath + L"/QuorvaWirelessVR.log").c_str());
            pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, true);
            pTrace->SetWriterLevel(VEMO_TRACE_WRITER_FILE, vemo::VEMO_TRACE_INFO);
        }
    }
    {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
        GetVideoPipeline(&pVideo);
        auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pVideo);
        if (pCustom) {
            pCustom->SetContext(pContext);
        }
    }
    if (!ReadBool(L"EnableNetwork", true)) {
        m_Session.OnServiceStart(nullptr, nullptr, 0, UserPtr());
        VEMO_TRACE_I(kScope, L"Server started in test mode");
        vemo::VemoLock lock(m_Lock);
        SetPrivateProperty(L"InitTime", vemo::VemoScopedVariant(UnixSeconds()));
        m_bInitialized = true;
        return VEMO_OK;
    }
    if (tarn::CreateTarnServer(&pNetwork) != VEMO_OK || !pNetwork) {
        VEMO_TRACE_E(kScope, L"TarnCreateServer() failed");
        return VEMO_FAIL;
    }
    pNetwork->SetFillOptionsCallback(this);
    const int64_t network = ReadInt64(L"Network", 0);
    const int64_t port = ReadInt64(L"Port", 1235);
    const int64_t datagramSize = ReadInt64(L"DatagramSize", 65507);
    url = ServiceUrl(network, ReadWide(L"BindInterface"), port);
    std::string name = ReadString(L"Hostname");
    if (name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof(host) - 1) == 0) {
            name = host;
        }
    }
    pNetwork->SetServerName(name.c_str());
    pNetwork->SetDatagramSize(static_cast<uint64_t>(datagramSize));
    vemo::SetProperty(pNetwork.GetPtr(), L"VerifyFirewall", ReadBool(L"VerifyFirewall", true));
    for (const auto& [tuning, fallback] : {std::pair<const wchar_t*, int64_t>{L"DGramInterval", 10},
                                           {L"DGramLostMsgCountThreshold", 10},
                                           {L"DGramDecisionThreshold", 20}}) {
        vemo::SetProperty(pNetwork.GetPtr(), tuning, ReadInt64(tuning, fallback));
    }
    {
        vemo::VemoLock lock(m_Lock);
        m_pNetworkServer = pNetwork;
    }
    m_pDecryptor->Start();
    // Not under the server lock: the network threads it starts take it.
    const VEMO_RESULT started = pNetwork->StartService(url.c_str(), this);
    if (started != VEMO_OK) {
        VEMO_TRACE_E(kScope, L"StartService() failed err = %d", static_cast<int>(started));
        vemo::VemoLock lock(m_Lock);
        m_pNetworkServer = nullptr;
        return VEMO_FAIL;
    }
    VEMO_TRACE_I(kScope, L"Server started, listening for incoming connections on %S", url.c_str());
    vemo::VemoLock lock(m_Lock);
    SetPrivateProperty(L"InitTime", vemo::VemoScopedVariant(UnixSeconds()));
    m_bInitialized = true;
    return VEMO_OK;
}

std::string NerinServerImpl::ServiceUrl(int64_t network, const std::wstring& bindInterface, int64_t port) {
    return (network == 1 ? "TCP://" : "UDP://") + vemo::ConvertUtf16ToUtf8(bindInterface) + ":" + std::to_string(port);
}

VEMO_RESULT NerinServerImpl::Stop() {
    const int64_t started = vemo::HighPrecisionClock();
    VEMO_TRACE_I(kScope, L"Stop() start");
    vemo::VemoInterfacePtr_T<tarn::TarnServer> pNetwork;
    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    bool wasInitialized = false;
    {
        vemo::VemoLock lock(m_Lock);
        if (m_bInitialized) {
            wasInitialized = true;
            m_bInitialized = false;
            pNetwork = std::move(m_pNetworkServer);
            pContext = std::move(m_pContext);
            m_bStopping = true;
        }
    }
    if (pNetwork) {
        pNetwork->StopService();
    }
    // Before the pipelines stop: a queued message must not start them again.
    m_pDecryptor->StopAndDrop();
    if (wasInitialized) {
        StopStreaming();
    }
    if (m_pMonitor->IsRunning()) {
        m_pMonitor->RequestStop();
        m_pMonitor->WaitForStop();
    }
    {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
        GetVideoPipeline(&pVideo);
        auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pVideo);
        if (pCustom && pContext) {
            pCustom->SetContext(nullptr);
        }
    }
    pContext = nullptr;
    pNetwork = nullptr;
    VEMO_TRACE_I(kScope, L"Stop() end call duration = %5.2f",
                 static_cast<double>(vemo::HighPrecisionClock() - started) / 10000.0);
    m_Ciphers.Clear();
    vemo::VemoLock lock(m_Lock);
    m_pServerCodecs = nullptr;
    return VEMO_OK;
}

bool NerinServerImpl::IsInitialized() {
    vemo::VemoLock lock(m_Lock);
    return m_bInitialized;
}

tarn::TarnServer* NerinServerImpl::GetNetworkServer() {
    vemo::VemoLock lock(m_Lock);
    return m_pNetworkServer.GetPtr();
}

void NerinServerImpl::StopStreaming() {
    if (m_bStreamingStopping.exchange(true)) {
        return;  // re-entered from a user's shutdown, or running on another thread
    }
    VEMO_TRACE_I(kScope, L"StopStreaming() start");
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        users.swap(m_Users);
    }
    m_Admission.Clear();
    for (const UserPtr& pUser : users) {
        m_Dispatcher.ForgetUser(pUser.GetPtr());
        pUser->StopSensor();
    }
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    GetVideoPipeline(&pVideo);
    const std::wstring name = pVideo && pVideo->GetName() != nullptr ? pVideo->GetName() : L"";
    for (nerin::NerinServerCallback* pCallback : Callbacks()) {
        pCallback->OnDisplayDisconnected(name.c_str());
    }
    SetPrivateProperty(L"HeadsetType", vemo::VemoScopedVariant(""));
    SetPrivateProperty(L"HeadsetUID", vemo::VemoScopedVariant(""));
    SetPrivateProperty(L"IsConnected", vemo::VemoScopedVariant(false));
    TerminatePipelines();
    {
        vemo::VemoLock lock(m_Lock);
        m_HWStats.StopLogging();
    }
    m_Session.OnStreamingStopped();
    users.clear();
    m_bStreamingStopping = false;
}

void NerinServerImpl::TerminatePipelines() {
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pAudio;
    {
        vemo::VemoLock lock(m_PipelineLock);
        pVideo = m_pVideoPipeline;
        pAudio = m_pAudioPipeline;
    }
    if (auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pVideo)) {
        pCustom->Terminate();
    }
    if (auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomAudioOutput>::QueryFrom(pAudio)) {
        pCustom->Terminate();
    }
}

std::vector<nerin::NerinServerCallback*> NerinServerImpl::Callbacks() {
    std::vector<nerin::NerinServerCallback*> callbacks;
    GetCallbacks(callbacks);
    return callbacks;
}

// ---- ciphers

VEMO_RESULT NerinServerImpl::AddSessionCipher(const char* sessionId, nerin::NerinCipher* pCipher) {
    const VEMO_RESULT result = m_Ciphers.Add(sessionId, pCipher);
    if (result == VEMO_OK) {
        m_pMonitor->Start();
    }
    return result;
}

vemo::VemoInterfacePtr_T<nerin::NerinCipher> NerinServerImpl::TakeSessionCipher(const std::string& sessionId) {
    return m_Ciphers.Take(sessionId);
}

// ---- callbacks, pipelines, users, quality of service

VEMO_RESULT NerinServerImpl::AddCallback(nerin::NerinServerCallback* pCallback) {
    return VemoCallbackBase::AddCallback(pCallback);
}

VEMO_RESULT NerinServerImpl::RemoveCallback(nerin::NerinServerCallback* pCallback) {
    return VemoCallbackBase::RemoveCallback(pCallback);
}

VEMO_RESULT NerinServerImpl::GetVideoPipeline(nerin::NerinVideoCompositor** ppPipeline) {
    if (ppPipeline == nullptr) {
        VEMO_TRACE_E(kScope, L"ppPipeline should not be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_PipelineLock);
    return HandOut(m_pVideoPipeline.GetPtr(), ppPipeline);
}

VEMO_RESULT NerinServerImpl::GetAudioPipeline(nerin::NerinAudioOutput** ppPipeline) {
    if (ppPipeline == nullptr) {
        VEMO_TRACE_E(kScope, L"ppPipeline should not be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_PipelineLock);
    return HandOut(m_pAudioPipeline.GetPtr(), ppPipeline);
}

VEMO_RESULT NerinServerImpl::SetVideoPipeline(nerin::NerinVideoCompositor* pPipeline) {
    if (pPipeline == nullptr) {
        VEMO_TRACE_E(kScope, L"pPipeline == NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pOld;
    {
        vemo::VemoLock lock(m_PipelineLock);
        pOld = m_pVideoPipeline;
        m_pVideoPipeline = pPipeline;
    }
    if (pOld) {
        if (auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomVideoOutput>::QueryFrom(pOld)) {
            pCustom->Terminate();
        }
        pOld->RemoveCallback(static_cast<nerin::NerinVideoCallback*>(this));
    }
    pPipeline->AddCallback(static_cast<nerin::NerinVideoCallback*>(this));
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::SetAudioPipeline(nerin::NerinAudioOutput* pPipeline) {
    if (pPipeline == nullptr) {
        VEMO_TRACE_E(kScope, L"pPipeline == NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinAudioOutput> pOld;
    {
        vemo::VemoLock lock(m_PipelineLock);
        pOld = m_pAudioPipeline;
        m_pAudioPipeline = pPipeline;
    }
    if (pOld) {
        if (auto pCustom = vemo::VemoInterfacePtr_T<nerin::NerinCustomAudioOutput>::QueryFrom(pOld)) {
            pCustom->Terminate();
        }
        pOld->RemoveCallback(static_cast<nerin::NerinAudioCallback*>(this));
    }
    pPipeline->AddCallback(static_cast<nerin::NerinAudioCallback*>(this));
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::GetUser(int32_t index, nerin::NerinUser** ppUser) {
    if (ppUser == nullptr) {
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= m_Users.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    return HandOut(static_cast<nerin::NerinUser*>(m_Users[index].GetPtr()), ppUser);
}

size_t NerinServerImpl::UserCount() {
    vemo::VemoLock lock(m_Lock);
    return m_Users.size();
}

VEMO_RESULT NerinServerImpl::GetQoS(nerin::NerinQoS** ppQoS) {
    if (ppQoS == nullptr) {
        VEMO_TRACE_E(kScope, L"ppQoS should not be NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoLock lock(m_Lock);
    return HandOut(m_pExternalQoS ? m_pExternalQoS.GetPtr() : static_cast<nerin::NerinQoS*>(m_pQoS.get()), ppQoS);
}

VEMO_RESULT NerinServerImpl::SetQoS(nerin::NerinQoS* pQoS) {
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pOld;
    vemo::VemoLock lock(m_Lock);
    if (pQoS == m_pExternalQoS.GetPtr() || pQoS == static_cast<nerin::NerinQoS*>(m_pQoS.get())) {
        return VEMO_OK;
    }
    pOld = m_pExternalQoS;
    m_pExternalQoS = pQoS;
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::GetManagementServer(vemo::VemoInterface** ppSrv) {
    if (ppSrv == nullptr) {
        VEMO_TRACE_E(kScope, L"ppSrv should not be NULL");
        return VEMO_INVALID_ARG;
    }
    *ppSrv = static_cast<nerin::NerinManagementServer*>(m_pManagementServer.get());
    (*ppSrv)->Acquire();
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::SetVideoCodecPriority(tarn::VideoCodecPriority* pProvider) {
    vemo::VemoLock lock(m_Lock);
    m_pVideoCodecPriority = pProvider;
    return VEMO_OK;
}

VEMO_RESULT NerinServerImpl::SetAudioCodecPriority(tarn::AudioCodecPriority* pProvider) {
    vemo::VemoLock lock(m_Lock);
    m_pAudioCodecPriority = pProvider;
    return VEMO_OK;
}

// ---- users

NerinServerImpl::UserPtr NerinServerImpl::FindUserBySession(tarn::TarnSession* pSession, size_t* pIndex) {
    vemo::VemoLock lock(m_Lock);
    for (size_t i = 0; i < m_Users.size(); ++i) {
        if (m_Users[i]->GetSession().GetPtr() == pSession) {
            if (pIndex != nullptr) {
                *pIndex = i;
            }
            return m_Users[i];
        }
    }
    return UserPtr();
}

bool NerinServerImpl::RemoveUserBySession(tarn::TarnSession* pSession) {
    UserPtr pUser;
    {
        vemo::VemoLock lock(m_Lock);
        for (auto user = m_Users.begin(); user != m_Users.end(); ++user) {
            if ((*user)->GetSession().GetPtr() == pSession) {
                pUser = *user;
                m_Users.erase(user);
                break;
            }
        }
    }
    if (!pUser) {
        return false;
    }
    const std::string id = pUser->GetID() != nullptr ? pUser->GetID() : "";
    const bool connected = m_Admission.OnUserRemoved(pUser.GetPtr());
    m_Dispatcher.ForgetUser(pUser.GetPtr());
    pUser->StopSensor();
    if (connected) {
        for (nerin::NerinServerCallback* pCallback : Callbacks()) {
            pCallback->OnUserDisconnected(id.c_str());
        }
    }
    return true;
}

void NerinServerImpl::SendToAll(uint32_t channel, const uint8_t* pData, uint32_t size) {
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        users = m_Users;
    }
    for (const UserPtr& pUser : users) {
        pUser->SendMessage(channel, pData, size);
    }
}

bool NerinServerImpl::IsStopping() {
    vemo::VemoLock lock(m_Lock);
    return m_bStopping;
}

bool NerinServerImpl::TakeUser(const UserPtr& pUser) {
    vemo::VemoLock lock(m_Lock);
    const auto found = std::find(m_Users.begin(), m_Users.end(), pUser);
    if (found == m_Users.end()) {
        return false;
    }
    m_Users.erase(found);
    return true;
}

NerinServerImpl::UserPtr NerinServerImpl::FirstActiveUser() {
    vemo::VemoLock lock(m_Lock);
    for (const UserPtr& pUser : m_Users) {
        if (pUser->GetStatus() == 0 && m_Admission.IsConnected(pUser)) {
            return pUser;
        }
    }
    return UserPtr();
}

// ---- the network server's callbacks

VEMO_RESULT NerinServerImpl::OnDiscoveryRequest(tarn::TarnSession* pSession) {
    return m_Admission.OnDiscoveryRequest(pSession);
}

VEMO_RESULT NerinServerImpl::OnClientConnected(tarn::TarnSession* pSession) {
    return m_Admission.OnClientConnected(pSession);
}

bool NerinServerImpl::AuthorizeConnecitonFromDevice(tarn::TarnSession* pSession, const char* deviceId) {
    return m_Admission.Authorize(pSession, deviceId);
}

VEMO_RESULT NerinServerImpl::OnMessageReceived(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                               const uint8_t* pData, uint32_t size) {
    return m_Dispatcher.OnMessageReceived(pSession, channel, messageId, pData, size);
}

void NerinServerImpl::DispatchDecrypted(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                                        const uint8_t* pData, uint32_t size, const UserPtr& pUser, int64_t) {
    // A user that left while its messages were queued gets none of them.
    if (!pUser || FindUserBySession(pSession).GetPtr() != pUser.GetPtr()) {
        m_Dispatcher.Forget(pUser.GetPtr(), channel, messageId);
        return;
    }
    m_Dispatcher.Deliver(pSession, channel, messageId, pData, size, pUser);
}

void NerinServerImpl::Dispatch(tarn::TarnSession* pSession, int32_t channel, uint16_t messageId,
                               const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    m_Dispatcher.Deliver(pSession, channel, messageId, pData, size, pUser);
}

void NerinServerImpl::HandleDeviceCaps(const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
    if (!pUser) {
        return;
    }
    tarn::TrackableDeviceCaps caps;
    if (!caps.Parse(pData, size)) {
        return;
    }
    if (caps.deviceClass == tarn::TRACKABLE_DEVICE_CLASS_HMD) {
        vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pVideo;
        GetVideoPipeline(&pVideo);
        if (pVideo && pVideo->GetStatus() != 0) {
            pVideo->SetName(vemo::ConvertUtf8ToUtf16(caps.id).c_str());
            for (nerin::NerinServerCallback* pCallback : Callbacks()) {
                pCallback->OnDisplayConnected(caps.id.c_str());
            }
        }
    } else if (caps.deviceClass >= tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER &&
               caps.deviceClass <= tarn::TRACKABLE_DEVICE_CLASS_GAME_CONTROLLER) {
        pUser->OnDeviceCaps(caps);
    }
}

void NerinServerImpl::OnTerminate(tarn::TarnSession* pSession, uint32_t reason) {
    m_Admission.OnTerminate(pSession, reason);
}

void NerinServerImpl::OnFillOptions(bool discovery, tarn::TarnSession* pSession,
                                    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>* pOptions) {
    if (pOptions != nullptr) {
        m_Session.OnFillOptions(discovery, pSession, pOptions->GetPtr());
    }
}

// ---- pipeline callbacks (the delivery rules come with media delivery)

// The init messages are stored for users that join later and sent to every
// user now; the frames themselves come with media delivery.
VEMO_RESULT NerinServerImpl::OnVideoExtraData(int32_t codec, const uint8_t* pHeader, size_t headerSize,
                                              vemo::VemoPropertyStorage* pOutputProperties,
                                              const nerin::NerinVideoStreamInfo& info) {
    const char* name = codec == 2 ? "hevc" : codec == 3 ? "av1" : "avc";
    int64_t id = vemo::HighPrecisionClock();
    if (pOutputProperties != nullptr) {
        vemo::GetProperty(pOutputProperties, L"NerinExtraDataID", &id);
    }
    tarn::VideoInit init(static_cast<uint64_t>(id), name, info.width, static_cast<uint32_t>(info.height),
                         info.viewport, info.nonLinearScaling, static_cast<uint32_t>(info.bitDepth));
    std::vector<uint8_t> message(init.GetData(), init.GetData() + init.GetSize());
    message.push_back(0);
    if (pHeader != nullptr) {
        message.insert(message.end(), pHeader, pHeader + headerSize);
    }
    m_Session.StoreVideoInit(std::move(message));
    tarn::Message start(tarn::TARN_START_SENSOR);
    start.Serialize();
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        users = m_Users;
    }
    for (const UserPtr& pUser : users) {
        const char* user = pUser->GetID() != nullptr ? pUser->GetID() : "";
        const char* address = pUser->GetIPAddress() != nullptr ? pUser->GetIPAddress() : "";
        if (m_Session.SendVideoInit(pUser)) {
            VEMO_TRACE_I(kScope, L"OnVideoExtraData: Sent message CHANNEL_VIDEO_OUT::VIDEO_OP_CODE_INIT to client %S at %S",
                         user, address);
        }
        pUser->SendMessage(tarn::CHANNEL_SERVICE, start.GetData(), static_cast<uint32_t>(start.GetSize()));
        VEMO_TRACE_I(kScope, L"OnVideoExtraData: Sent CHANNEL_SERVICE::TARN_START_SENSOR to client %S at %S", user,
                     address);
    }
    return VEMO_OK;
}
VEMO_RESULT NerinServerImpl::OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) {
    return m_pDelivery->OnVideoFrame(frameType, pBuffer);
}
VEMO_RESULT NerinServerImpl::OnCursor(vemo::VemoSurface* pCursor) { return m_pDelivery->OnCursor(pCursor); }
VEMO_RESULT NerinServerImpl::OnFrameRateChanged(float) { return VEMO_OK; }
VEMO_RESULT NerinServerImpl::OnAudioExtraData(int32_t codecId, int32_t sampleFormat, int32_t sampleRate,
                                              int32_t channels, int32_t channelLayout, vemo::VemoBuffer*) {
    int32_t wireCodec = codecId;
    tarn::VemoCodecToNerinAudioCodec(static_cast<uint32_t>(codecId), &wireCodec);
    tarn::AudioInit init(static_cast<uint32_t>(wireCodec), static_cast<uint32_t>(sampleFormat),
                         static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(channels),
                         static_cast<uint32_t>(channelLayout));
    m_Session.StoreAudioInit(std::vector<uint8_t>(init.GetData(), init.GetData() + init.GetSize()));
    std::vector<UserPtr> users;
    {
        vemo::VemoLock lock(m_Lock);
        users = m_Users;
    }
    for (const UserPtr& pUser : users) {
        if (m_Session.SendAudioInit(pUser)) {
            VEMO_TRACE_I(kScope, L"OnAudioExtraData: Sent message CHANNEL_AUDIO_OUT::AUDIO_OP_CODE_INIT to client %S at %S",
                         pUser->GetID() != nullptr ? pUser->GetID() : "",
                         pUser->GetIPAddress() != nullptr ? pUser->GetIPAddress() : "");
        }
    }
    return VEMO_OK;
}
VEMO_RESULT NerinServerImpl::OnAudioData(vemo::VemoBuffer* pBuffer) { return m_pDelivery->OnAudioData(pBuffer); }

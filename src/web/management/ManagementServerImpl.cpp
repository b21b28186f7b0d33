#include "ManagementServerImpl.h"

#include "GetPropsRequestHandler.h"
#include "GetUsersDetailsRequestHandler.h"
#include "GetUsersStatisticsRequestHandler.h"
#include "HTTPMethod.h"
#include "NerinAudioOutput.h"
#include "NerinQoS.h"
#include "NerinVideoCompositor.h"
#include "PostPropsRequestHandler.h"
#include "PostRestartRequestHandler.h"
#include "PostSaveSettingsRequestHandler.h"
#include "PostStopRequestHandler.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "WebServerFactory.h"

namespace nerin {

namespace {

constexpr const wchar_t* kScope = L"ManagementServerImpl";

// The management server whose callbacks this thread is running, if any.
thread_local const ManagementServerImpl* t_pNotifying = nullptr;

}  // namespace

ManagementServerImpl::ManagementServerImpl(NerinServer* pOwner, std::string host)
    : m_pOwner(pOwner), m_Host(std::move(host)) {
    const auto declare = [this](const wchar_t* name, const wchar_t* description, vemo::VEMO_VARIANT_TYPE type,
                                const vemo::VemoVariant& value, const vemo::VemoVariant& minValue,
                                const vemo::VemoVariant& maxValue) {
        auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
        pInfo->Init(name, description, type, 0, value, minValue, maxValue, vemo::VEMO_PROPERTY_ACCESS_READ_WRITE,
                    nullptr);
        m_PropertiesInfo[name] = pInfo;
    };
    const vemo::VemoVariant none{};
    declare(L"WebRoot", L"Web root path", vemo::VEMO_VARIANT_STRING, vemo::VemoScopedVariant(""), none, none);
    declare(L"Default", L"Default resource", vemo::VEMO_VARIANT_STRING, vemo::VemoScopedVariant("index.html"), none,
            none);
    declare(L"Port", L"Management server port", vemo::VEMO_VARIANT_INT64, vemo::VemoScopedVariant(int64_t{8080}),
            vemo::VemoScopedVariant(int64_t{0}), vemo::VemoScopedVariant(int64_t{65535}));
    declare(L"BindInterface", L"NIC to bind to", vemo::VEMO_VARIANT_STRING, vemo::VemoScopedVariant("*"), none, none);
}

ManagementServerImpl::~ManagementServerImpl() {
    Stop();
    JoinStopper();
}

VEMO_RESULT ManagementServerImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == NerinManagementServer::IID() || iid == vemo::VemoInterface::IID()) {
        *ppInterface = static_cast<NerinManagementServer*>(this);
        Acquire();
        return VEMO_OK;
    }
    return QueryOwnInterface(iid, ppInterface) == VEMO_OK ? VEMO_OK : VEMO_NO_INTERFACE;
}

void ManagementServerImpl::JoinStopper() {
    std::thread stopper;
    {
        std::lock_guard<std::mutex> guard(m_StopperLock);
        if (m_Stopper.joinable() && m_Stopper.get_id() != std::this_thread::get_id()) {
            stopper = std::move(m_Stopper);
        }
    }
    if (stopper.joinable()) {
        stopper.join();
    }
}

VEMO_RESULT ManagementServerImpl::Start() {
    std::lock_guard<std::mutex> starting(m_StartLock);
    {
        std::lock_guard<std::mutex> guard(m_ServerLock);
        if (m_pWebServer) {
            VEMO_TRACE_W(kScope, L"Start: Web server is already running");
            return VEMO_OK;
        }
    }
    vemo::VemoInterfacePtr_T<tarn::WebServer> pWebServer;
    pWebServer.Attach(tarn::CreateWebServer(m_Host));
    if (!pWebServer) {
        VEMO_TRACE_E(kScope, L"Failed to create Web server");
        return VEMO_FAIL;
    }
    const std::string webRoot = vemo::GetPropertyString(this, L"WebRoot");
    if (webRoot.empty()) {
        VEMO_TRACE_E(kScope, L"Web root not set");
        return VEMO_INVALID_ARG;
    }
    const std::string defaultResource = vemo::GetPropertyString(this, L"Default");
    if (defaultResource.empty()) {
        VEMO_TRACE_E(kScope, L"Default web resource is not specified");
        return VEMO_INVALID_ARG;
    }
    int64_t port = 8080;
    vemo::GetProperty(this, L"Port", &port);

    RefreshTargets();
    MakeHandlers();
    RegisterRoutes(pWebServer);
    pWebServer->SetWebRoot(webRoot.c_str(), defaultResource.c_str(), nullptr);
    // A server that did not start is dropped: a later Start makes a new one.
    if (!pWebServer->Start(static_cast<uint16_t>(port & 0xFFFF))) {
        VEMO_TRACE_E(kScope, L"Failed to start web server");
        return VEMO_FAIL;
    }
    std::lock_guard<std::mutex> guard(m_ServerLock);
    m_pWebServer = pWebServer;
    return VEMO_OK;
}

VEMO_RESULT ManagementServerImpl::Stop() {
    vemo::VemoInterfacePtr_T<tarn::WebServer> pWebServer;
    {
        std::lock_guard<std::mutex> guard(m_ServerLock);
        pWebServer = std::move(m_pWebServer);
    }
    if (pWebServer) {
        if (t_pNotifying == this) {
            // Asked from a callback on the serving thread, which the stop
            // joins: another thread does it once this request is answered.
            std::thread previous;
            {
                std::lock_guard<std::mutex> guard(m_StopperLock);
                previous = std::move(m_Stopper);
                m_Stopper = std::thread([pWebServer]() mutable {
                    pWebServer->Stop();
                    pWebServer.Reset();
                });
            }
            if (previous.joinable()) {
                previous.join();  // it stops an earlier web server, never this thread's
            }
        } else {
            pWebServer->Stop();
        }
    }
    if (t_pNotifying != this) {
        // A stop handed over earlier is over too when this one returns.
        JoinStopper();
    }
    // The targets go last: a built-in controller's count is the owner's, and
    // this may be the owner's last reference.
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> targets[kTargetCount];
    {
        std::lock_guard<std::mutex> guard(m_TargetLock);
        for (int i = 0; i < kTargetCount; ++i) {
            targets[i] = std::move(m_pTargets[i]);
        }
    }
    return VEMO_OK;
}

void ManagementServerImpl::NotifyCallbacks(int32_t event) {
    std::vector<NerinManagementServerCallback*> callbacks;
    GetCallbacks(callbacks);
    const ManagementServerImpl* pOuter = t_pNotifying;
    t_pNotifying = this;
    for (NerinManagementServerCallback* pCallback : callbacks) {
        pCallback->OnManagementEvent(event);
    }
    t_pNotifying = pOuter;
}

void ManagementServerImpl::RefreshTargets() {
    vemo::VemoInterfacePtr_T<NerinAudioOutput> pAudio;
    vemo::VemoInterfacePtr_T<NerinVideoCompositor> pVideo;
    vemo::VemoInterfacePtr_T<NerinQoS> pQoS;
    if (m_pOwner->GetAudioPipeline(&pAudio) != VEMO_OK) {
        pAudio.Reset();
    }
    if (m_pOwner->GetVideoPipeline(&pVideo) != VEMO_OK) {
        pVideo.Reset();
    }
    if (m_pOwner->GetQoS(&pQoS) != VEMO_OK) {
        pQoS.Reset();
    }
    std::lock_guard<std::mutex> guard(m_TargetLock);
    m_pTargets[kApplication] = m_pAppSettings;
    m_pTargets[kAudio] = pAudio.GetPtr();
    m_pTargets[kDisplay] = pVideo.GetPtr();
    m_pTargets[kQoS] = pQoS.GetPtr();
}

void ManagementServerImpl::SetAppSettings(vemo::VemoPropertyStorageEx* pStorage) {
    std::lock_guard<std::mutex> guard(m_TargetLock);
    m_pAppSettings = pStorage;
}

vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> ManagementServerImpl::GetTarget(Target target) {
    if (target == kHeadset) {
        // The owner itself, never kept: its count is this object's own.
        return vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx>(static_cast<vemo::VemoPropertyStorageEx*>(m_pOwner));
    }
    std::lock_guard<std::mutex> guard(m_TargetLock);
    return target < kTargetCount ? m_pTargets[target] : vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx>();
}

void ManagementServerImpl::MakeHandlers() {
    if (!m_GetRoutes.empty()) {
        return;
    }
    static constexpr std::pair<const char*, Target> kPropertyRoutes[] = {
        {"application", kApplication}, {"audio", kAudio}, {"display", kDisplay}, {"headset", kHeadset}, {"qos", kQoS}};
    m_GetRoutes.emplace_back("stats", HandlerPtr(new GetUsersStatisticsRequestHandler(*this)));
    m_GetRoutes.emplace_back("users", HandlerPtr(new GetUsersDetailsRequestHandler(*this)));
    for (const auto& [path, target] : kPropertyRoutes) {
        m_GetRoutes.emplace_back(path, HandlerPtr(new GetPropsRequestHandler(*this, target)));
    }
    for (const auto& [path, target] : kPropertyRoutes) {
        m_PostRoutes.emplace_back(path, HandlerPtr(new PostPropsRequestHandler(*this, target)));
    }
    m_PostRoutes.emplace_back("save", HandlerPtr(new PostSaveSettingsRequestHandler(*this)));
    m_PostRoutes.emplace_back("restart", HandlerPtr(new PostRestartRequestHandler(*this)));
    m_PostRoutes.emplace_back("exit", HandlerPtr(new PostStopRequestHandler(*this)));
}

void ManagementServerImpl::RegisterRoutes(tarn::WebServer* pWebServer) {
    for (const auto& [path, pHandler] : m_GetRoutes) {
        pWebServer->RegisterHandler(path, tarn::HTTP_METHOD_GET, pHandler);
    }
    for (const auto& [path, pHandler] : m_PostRoutes) {
        pWebServer->RegisterHandler(path, tarn::HTTP_METHOD_POST, pHandler);
    }
}

}  // namespace nerin

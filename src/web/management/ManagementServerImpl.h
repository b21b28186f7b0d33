#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NerinManagementServer.h"
#include "NerinServer.h"
#include "VemoCallbackBase.h"
#include "VemoPropertyStorageExImpl.h"
#include "WebServer.h"
#include "WebServerRequestHandler.h"

namespace nerin {

// The streaming server's management server, a member of the server: its
// count is the server's. From Start to Stop it keeps counted references to
// the storages it serves, so a pipeline or controller replaced meanwhile is
// never used after it is gone; a built-in controller counts on the server,
// so a running management server keeps its server alive until Stop.
class ManagementServerImpl : public vemo::VemoPropertyStorageExImpl<NerinManagementServer>,
                             public vemo::VemoCallbackBase<NerinManagementServerCallback> {
public:
    // The storages that the property routes serve.
    enum Target { kApplication, kAudio, kDisplay, kHeadset, kQoS, kTargetCount };

    // host: the interface listened on, "*" for every one.
    explicit ManagementServerImpl(NerinServer* pOwner, std::string host = "*");
    ~ManagementServerImpl() override;

    uint32_t Acquire() override { return m_pOwner->Acquire(); }
    uint32_t Release() override { return m_pOwner->Release(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    VEMO_RESULT Start() override;
    VEMO_RESULT Stop() override;
    VEMO_RESULT RegisterCallback(NerinManagementServerCallback* pCallback) override { return AddCallback(pCallback); }
    VEMO_RESULT UnregisterCallback(NerinManagementServerCallback* pCallback) override {
        return RemoveCallback(pCallback);
    }
    void OnPropertyChanged(const wchar_t*) override {}

    // Calls every callback's OnManagementEvent outside the list's lock.
    void NotifyCallbacks(int32_t event);
    // Takes the streaming server's storage, pipelines and quality controller anew.
    void RefreshTargets();
    void SetAppSettings(vemo::VemoPropertyStorageEx* pStorage);

    // The storage a route serves, acquired; null when there is none.
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> GetTarget(Target target);
    NerinServer* GetOwner() const { return m_pOwner; }

private:
    typedef vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler> HandlerPtr;

    void MakeHandlers();
    void RegisterRoutes(tarn::WebServer* pWebServer);
    void JoinStopper();

    NerinServer* const m_pOwner;  // owns this object
    const std::string m_Host;

    std::mutex m_TargetLock;  // the serving thread takes it for each request
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> m_pAppSettings;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> m_pTargets[kTargetCount];

    // One Start at a time; held while the new web server is set up.
    std::mutex m_StartLock;
    // The running web server only: never held while a web server is called,
    // since a callback on the serving thread may Stop.
    std::mutex m_ServerLock;
    vemo::VemoInterfacePtr_T<tarn::WebServer> m_pWebServer;
    std::vector<std::pair<const char*, HandlerPtr>> m_GetRoutes;
    std::vector<std::pair<const char*, HandlerPtr>> m_PostRoutes;
    // Stops a web server for a Stop called on its own serving thread.
    std::mutex m_StopperLock;
    std::thread m_Stopper;
};

}  // namespace nerin

#include "ProviderRig.h"

#include "DeviceEvent.h"
#include "SessionMessages.h"
#include "HostContext.h"
#include "StringUtils.h"
#include "VemoFactoryHelper.h"

// ---- RecordingQoS

VEMO_RESULT RecordingQoS::SetProperty(const wchar_t* name, vemo::VemoVariant value) {
    std::lock_guard<std::mutex> guard(lock);
    writes.emplace_back(name, vemo::VemoScopedVariant());
    vemo::VariantCopy(&writes.back().second, &value);
    return name == refuse ? VEMO_FAIL : VEMO_OK;
}

VEMO_RESULT RecordingQoS::Start() {
    std::lock_guard<std::mutex> guard(lock);
    ++starts;
    return VEMO_OK;
}

VEMO_RESULT RecordingQoS::Stop() {
    std::lock_guard<std::mutex> guard(lock);
    ++stops;
    return VEMO_OK;
}

VEMO_RESULT RecordingQoS::RegisterCallback(nerin::NerinQoSCallback* pCallback) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto* p : callbacks) {
        if (p == pCallback) {
            return VEMO_ALREADY_INITIALIZED;
        }
    }
    callbacks.push_back(pCallback);
    return VEMO_OK;
}

VEMO_RESULT RecordingQoS::UnregisterCallback(nerin::NerinQoSCallback* pCallback) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
        if (*it == pCallback) {
            callbacks.erase(it);
            return VEMO_OK;
        }
    }
    return VEMO_NOT_FOUND;
}

// ---- ProviderServer

ProviderServer::ProviderServer(const std::wstring& settingsFile) : FakeNerinServer(settingsFile) {
    qos = new RecordingQoS();
}

VEMO_RESULT ProviderServer::GetUser(int32_t index, nerin::NerinUser** ppUser) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index < 0 || static_cast<size_t>(index) >= m_Users.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    *ppUser = m_Users[index].GetPtr();
    (*ppUser)->Acquire();
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::GetQoS(nerin::NerinQoS** ppQoS) {
    *ppQoS = qos.GetPtr();
    (*ppQoS)->Acquire();
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::AddCallback(nerin::NerinServerCallback*) {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++callbacks;
    calls.push_back("AddCallback");
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::RemoveCallback(nerin::NerinServerCallback*) {
    std::lock_guard<std::mutex> lock(m_Lock);
    --callbacks;
    calls.push_back("RemoveCallback");
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::Initialize(vemo::VemoContext*) {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++initializes;
    calls.push_back("Initialize");
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::Stop() {
    std::lock_guard<std::mutex> lock(m_Lock);
    ++stops;
    calls.push_back("Stop");
    return VEMO_OK;
}

VEMO_RESULT ProviderServer::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    if (name != nullptr && std::wstring(name) == L"HeadsetType" && pValue != nullptr) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const vemo::VemoScopedVariant type(m_HeadsetType.c_str());
        return vemo::VariantCopy(pValue, &type);
    }
    return FakeNerinServer::GetProperty(name, pValue);
}

void ProviderServer::AddUser(nerin::NerinUser* pUser) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Users.emplace_back(pUser);
}

void ProviderServer::SetHeadsetType(const std::string& type) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_HeadsetType = type;
}

// ---- ProviderClient

ProviderClient::ProviderClient(const std::string& id) : m_pSession(new servertest::FakeTarnSession()) {
    audio = new QueuedAudioInput();
    user.Attach(new NerinUserImpl(nullptr, m_pSession.GetPtr(), nullptr, [this](nerin::NerinAudioInput** pp) {
        *pp = audio.GetPtr();
        (*pp)->Acquire();
        return VEMO_OK;
    }));
    user->Acquire();
    user->SetID(id.c_str());
}

ProviderClient::~ProviderClient() { user->StopSensor(); }

vemo::VemoInterfacePtr_T<nerin::NerinController> ProviderClient::AddController(const std::string& id,
                                                                               const std::string& description) {
    tarn::TrackableDeviceCaps caps;
    caps.id = id;
    caps.deviceClass = tarn::TRACKABLE_DEVICE_CLASS_CONTROLLER;
    caps.desc = description;
    caps.inputs.push_back(id + "/trigger/click");
    caps.outputs.push_back(id + "/haptic");
    user->OnDeviceCaps(caps);
    const std::wstring wide = vemo::ConvertUtf8ToUtf16(id);
    vemo::VemoInterfacePtr_T<nerin::NerinController> pFound;
    for (int32_t i = 0;; ++i) {
        vemo::VemoInterfacePtr_T<nerin::NerinController> pController;
        if (user->GetController(i, &pController) != VEMO_OK) {
            break;
        }
        if (wide == pController->GetName()) {
            pFound = pController;
        }
    }
    return pFound;
}

// ---- ProviderRig

ProviderRig::ProviderRig() {
    m_bRuntime = g_VemoFactoryHelper.Init() == VEMO_OK;
    settings = new Settings(sandbox.Environment());
    options.getSettings = [this] { return settings; };
    options.localAppData = vemo::ConvertUtf8ToUtf16(sandbox.AppData());
    options.createServer = [this](nerin::NerinServer** ppServer) {
        vemo::VemoInterfacePtr_T<ProviderServer> pServer;
        pServer = new ProviderServer(vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()));
        pServer->SetProperty(L"Microphone", vemo::VemoScopedVariant(microphone));
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Servers.push_back(pServer);
            ++m_ServersMade;
        }
        *ppServer = pServer.GetPtr();
        (*ppServer)->Acquire();
        return VEMO_OK;
    };
    options.createContext = [this](vemo::VemoContext** ppContext) -> VEMO_RESULT {
        if (failContext || g_VemoFactoryHelper.GetFactory() == nullptr) {
            return VEMO_FAIL;
        }
        return g_VemoFactoryHelper.GetFactory()->CreateContext(ppContext);
    };
    // No sound server in tests: the virtual microphone records only.
    options.createMicrophone = [] {
        auto pMicrophone = std::make_shared<nerin::VirtualMicrophoneAudioInput>();
        pMicrophone->SetPlayerFactory([] { return nullptr; });
        return pMicrophone;
    };
}

ProviderRig::~ProviderRig() {
    if (provider) {
        provider->Cleanup();
        provider.reset();
    }
    HostContext::Clear();
    // What the server still holds (a user's queued microphone buffers) came
    // from the runtime: it goes before the runtime is unloaded.
    settings.Reset();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Servers.clear();
    }
    if (m_bRuntime) {
        g_VemoFactoryHelper.Terminate();
    }
}

ProviderServer* ProviderRig::Server() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Servers.empty() ? nullptr : m_Servers.back().GetPtr();
}

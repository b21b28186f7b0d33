/*
 * Builds the objects a management server asks for and hands them out by the interfaces' reference
 * rules. The getters here share one contract: a null out pointer gives VEMO_INVALID_ARG, and an
 * object handed out carries a reference that the caller must release. The streaming server passes
 * itself to its management server, whose requests thus come back into these same getters.
 */
#include "StreamingServerFakes.h"

FakeQoS::FakeQoS(std::atomic<int>* pDestroyed) : m_pDestroyed(pDestroyed) {
    auto pInfo = std::make_shared<vemo::VemoPropertyInfoImpl>();
    pInfo->Init(L"TargetFramerate", L"Frame rate aimed at", vemo::VEMO_VARIANT_FLOAT, 0,
                vemo::VemoScopedVariant(72.0f), vemo::VemoScopedVariant(1.0f), vemo::VemoScopedVariant(240.0f),
                vemo::VEMO_PROPERTY_ACCESS_FULL, nullptr);
    m_PropertiesInfo[L"TargetFramerate"] = pInfo;
}

FakeQoS::~FakeQoS() {
    // Counted in the destructor, so a test can see when the last reference is gone.
    if (m_pDestroyed != nullptr) {
        ++*m_pDestroyed;
    }
}

FakeUser::FakeUser(std::string id, std::string address, std::string platform, uint32_t status, double latencyMs)
    : m_Id(std::move(id)),
      m_Address(std::move(address)),
      m_Platform(std::move(platform)),
      m_Status(status),
      m_LatencyMs(latencyMs) {}

VEMO_RESULT FakeUser::GetStatistics(vemo::VemoPropertyStorage** ppStatistics) {
    if (ppStatistics == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // A new storage for each call: a caller may keep or change its copy without touching the user.
    auto* pStatistics = new vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage>>();
    pStatistics->SetProperty(L"Latency", vemo::VemoScopedVariant(m_LatencyMs));
    pStatistics->SetProperty(L"FramesSent", vemo::VemoScopedVariant(int64_t{42}));
    return vemo::VemoCreateAcquired(pStatistics, ppStatistics);
}

StreamingServerFake::StreamingServerFake(const std::wstring& settingsFile)
    : FakeNerinServer(settingsFile), m_pQoS(new FakeQoS()), m_Management(this, "127.0.0.1") {}

VEMO_RESULT StreamingServerFake::SaveSettings() { return failSave ? VEMO_FAIL : FakeNerinServer::SaveSettings(); }

VEMO_RESULT StreamingServerFake::GetUser(int32_t index, nerin::NerinUser** ppUser) {
    if (ppUser == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // With two users, 0 and 1 are valid and 2 gives VEMO_OUT_OF_RANGE. The sign is tested before
    // the cast to an unsigned type.
    if (index < 0 || static_cast<size_t>(index) >= users.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    *ppUser = users[static_cast<size_t>(index)].GetPtr();
    (*ppUser)->Acquire();
    return VEMO_OK;
}

VEMO_RESULT StreamingServerFake::GetQoS(nerin::NerinQoS** ppQoS) {
    if (ppQoS == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppQoS = m_pQoS.GetPtr();
    // After SetQoS(nullptr) there is no controller: the caller gets VEMO_OK together with a null
    // pointer and has to test for it.
    if (*ppQoS != nullptr) {
        (*ppQoS)->Acquire();
    }
    return VEMO_OK;
}

VEMO_RESULT StreamingServerFake::SetQoS(nerin::NerinQoS* pQoS) {
    m_pQoS = pQoS;
    return VEMO_OK;
}

VEMO_RESULT StreamingServerFake::GetManagementServer(vemo::VemoInterface** ppSrv) {
    if (ppSrv == nullptr) {
        return VEMO_INVALID_ARG;
    }
    *ppSrv = static_cast<nerin::NerinManagementServer*>(&m_Management);
    (*ppSrv)->Acquire();
    return VEMO_OK;
}

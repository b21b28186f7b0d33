#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeMediaRuntime.h"
#include "LoopbackUdpSocket.h"
#include "NerinServerImpl.h"
#include "ServerFakes.h"
#include "StringUtils.h"
#include "TempFolder.h"

namespace servertest {

// A server over fake pipelines, its settings file in a folder of its own.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pVideo = new FakeVideoPipeline();
        m_pAudio = new FakeAudioPipeline();
        m_pContext = new fakes::FakeContext();
        NerinServerImpl::Options options;
        options.createVideoPipeline = [this](nerin::NerinVideoCompositor** pp) {
            *pp = m_pVideo.GetPtr();
            (*pp)->Acquire();
            return VEMO_OK;
        };
        options.createAudioPipeline = [this](nerin::NerinAudioOutput** pp) {
            *pp = m_pAudio.GetPtr();
            (*pp)->Acquire();
            return VEMO_OK;
        };
        Customize(options);
        ASSERT_EQ(NerinServerImpl::Create(&m_pServer, options), VEMO_OK);
        m_pImpl = static_cast<NerinServerImpl*>(m_pServer.GetPtr());
        m_pVideo->pServerLock = &m_pImpl->GetServerLock();
        m_pAudio->pServerLock = &m_pImpl->GetServerLock();
        m_pServer->SetProperty(L"CfgPath", vemo::VemoScopedVariant(
                                               vemo::ConvertUtf8ToUtf16(m_Folder.File("settings.json")).c_str()));
    }
    void TearDown() override {
        if (m_pServer) {
            m_pServer->Stop();
        }
        m_pServer = nullptr;
    }
    virtual void Customize(NerinServerImpl::Options&) {}

    // Initializes the server on 127.0.0.1 at a port the system just handed
    // out; another process may take it (or its TCP twin) in between, so a
    // failed start is tried again on a new one. The port, or 0.
    uint16_t InitializeOnLoopback(int64_t network = 0) {
        m_pServer->SetProperty(L"Network", vemo::VemoScopedVariant(network));
        m_pServer->SetProperty(L"BindInterface", vemo::VemoScopedVariant(L"127.0.0.1"));
        for (int attempt = 0; attempt < 8; ++attempt) {
            tarn::test::LoopbackUdpSocket probe;
            if (!probe.Open(4)) {
                continue;
            }
            const uint16_t port = probe.Port();
            probe.Close();
            m_pServer->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{port}));
            if (m_pServer->Initialize(m_pContext.GetPtr()) == VEMO_OK) {
                return port;
            }
        }
        ADD_FAILURE() << "no loopback port could be bound";
        return 0;
    }

    TempFolder m_Folder;
    vemo::VemoInterfacePtr_T<FakeVideoPipeline> m_pVideo;
    vemo::VemoInterfacePtr_T<FakeAudioPipeline> m_pAudio;
    vemo::VemoInterfacePtr_T<fakes::FakeContext> m_pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    NerinServerImpl* m_pImpl = nullptr;
};

}  // namespace servertest

#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeMediaRuntime.h"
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

    TempFolder m_Folder;
    vemo::VemoInterfacePtr_T<FakeVideoPipeline> m_pVideo;
    vemo::VemoInterfacePtr_T<FakeAudioPipeline> m_pAudio;
    vemo::VemoInterfacePtr_T<fakes::FakeContext> m_pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    NerinServerImpl* m_pImpl = nullptr;
};

}  // namespace servertest

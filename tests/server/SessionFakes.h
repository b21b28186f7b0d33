/*
 * Records what a server does to its media pipelines and its admission callback, and supplies a
 * fixture that wires them to one server. The pipelines answer the server's queries from fixed or
 * settable data and note each recorded call in a counter. Those counters are atomic, so a test may
 * read them while server threads run. Plain members such as codecs, accept and lastParams have no
 * such protection and should be touched only when the server is not using them.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeMediaRuntime.h"
#include "NerinServerCallback.h"
#include "NerinServerImpl.h"
#include "ServerFakes.h"
#include "StringUtils.h"
#include "TempFolder.h"
#include "VideoPipelineBase.h"

namespace servertest {

// A video pipeline that records what session control asks of it: its
// codecs, its frame-rate and bit-rate properties, Initialize and the
// streaming switch.
class RecordingVideoPipeline final : public FakeVideoPipeline,
                                     public nerin::VideoPipelineBase,
                                     public tarn::VideoCodecSource {
public:
    RecordingVideoPipeline();
    // Overrides the method for every base that declares it, so references taken through different
    // interfaces share one count and one lifetime.
    uint32_t Acquire() override { return FakeVideoPipeline::Acquire(); }
    uint32_t Release() override { return FakeVideoPipeline::Release(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    // Gives 1 before Initialize and again after Terminate, and 0 in between.
    VEMO_RESULT GetStatus() override { return initialized.load() ? 0 : 1; }
    VEMO_RESULT GetCodecAt(uint32_t index, tarn::VideoCodecRecord* pCodec) override;
    // Takes its arguments in the opposite order to GetCodecAt. Declaring it hides the base's
    // overloads of the same name, which the using line below brings back.
    VEMO_RESULT GetSupportedCodecs(tarn::VideoCodecRecord* pRecord, uint32_t index) override {
        return GetCodecAt(index, pRecord);
    }
    using FakeVideoPipeline::GetSupportedCodecs;
    VEMO_RESULT Initialize(const nerin::NerinVideoClientParams* pParams) override;
    VEMO_RESULT Terminate() override;
    // Counted apart from ForceKeyFrame, so a test can tell which of the two calls was made.
    VEMO_RESULT RequestKeyFrame() override {
        ++keyFrames;
        return VEMO_OK;
    }
    // Counts every device event, whatever it carries, then lets the base handle it.
    VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) override {
        ++poseEvents;
        return FakeVideoPipeline::OnDeviceEvent(event);
    }
    // Initialize does not touch this switch, so streaming needs its own call after each Terminate.
    VEMO_RESULT EnableStreaming() override {
        streaming = true;
        return VEMO_OK;
    }
    bool IsStreamingEnabled() override { return streaming.load(); }
    VEMO_RESULT ForceKeyFrame() override {
        ++forcedKeyFrames;
        return VEMO_OK;
    }

    float Float(const wchar_t* name);
    int64_t Int(const wchar_t* name);

    // Change this before the server enumerates codecs; GetCodecAt reads it afresh on each call.
    std::vector<int32_t> codecs{1, 2};  // avc, hevc
    std::atomic<bool> initialized{false};
    std::atomic<int> initializations{0};
    std::atomic<int> initializationsUnderLock{0};
    std::atomic<int> keyFrames{0};  // requested
    std::atomic<int> forcedKeyFrames{0};
    std::atomic<int> poseEvents{0};
    std::atomic<bool> streaming{false};
    // Written before initializations is raised, so a test that has seen the count go up reads a
    // finished copy, provided no further Initialize is running.
    nerin::NerinVideoClientParams lastParams;
};

class RecordingAudioPipeline final : public FakeAudioPipeline, public tarn::AudioCodecSource {
public:
    uint32_t Acquire() override { return FakeAudioPipeline::Acquire(); }
    uint32_t Release() override { return FakeAudioPipeline::Release(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    VEMO_RESULT GetSupportedCodec(tarn::AudioCodecRecord* pRecord, uint32_t index) override;
    VEMO_RESULT Init(const nerin::NerinAudioRequest* pRequest) override;
    VEMO_RESULT EnableOutput() override {
        ++outputEnabled;
        return VEMO_OK;
    }

    std::atomic<int> initializations{0};
    // A count, not a flag, so enabling the output twice shows as 2.
    std::atomic<int> outputEnabled{0};
    nerin::NerinAudioRequest lastRequest;
};

// Accepts the devices it is told to, and records the calls.
class AdmissionCallback : public nerin::NerinServerCallback {
public:
    void OnDisplayConnected(const char*) override {}
    void OnDisplayDisconnected(const wchar_t*) override { ++displayDisconnects; }
    bool OnUserConnecting(const char* deviceId, tarn::TarnSession*, bool discovery) override;
    uint32_t OnUserConnected(const char*) override {
        ++connected;
        return status;
    }
    void OnUserDisconnected(const char*) override { ++disconnected; }

    bool accept = true;
    // Returned unchanged from OnUserConnected, so set it before the session is admitted.
    uint32_t status = 0;
    std::string sawHeadsetType;  // the server's "HeadsetType" when asked
    // Not owned. While it is null, OnUserConnecting skips reading the headset type.
    nerin::NerinServer* pServer = nullptr;
    std::atomic<int> asked{0};
    std::atomic<int> askedDiscovery{0};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    std::atomic<int> displayDisconnects{0};
};

// A server over recording pipelines with one accepting callback.
class SessionServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A session with a client address and hello options; connected and
    // authorized when the callback accepts.
    vemo::VemoInterfacePtr_T<FakeTarnSession> NewSession(const std::string& address,
                                                         const std::string& headsetType = "");
    // Sessions admitted with the default argument share one device id; pass different ids to stand
    // for different headsets.
    bool Admit(FakeTarnSession* pSession, const char* deviceId = "headset-1");
    // Messages the session got on a channel, in order.
    static std::vector<std::vector<uint8_t>> SentOn(FakeTarnSession* pSession, uint8_t channel);
    static bool SawText(FakeTarnSession* pSession, uint8_t channel, const std::string& text);

    // Members are destroyed in reverse order, so the folder with the settings file outlives the
    // server pointer, while m_Callback goes first and must be unregistered by TearDown.
    TempFolder m_Folder;
    vemo::VemoInterfacePtr_T<RecordingVideoPipeline> m_pVideo;
    vemo::VemoInterfacePtr_T<RecordingAudioPipeline> m_pAudio;
    vemo::VemoInterfacePtr_T<fakes::FakeContext> m_pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    // The same object as m_pServer without a reference of its own, so it is valid only while the
    // server lives.
    NerinServerImpl* m_pImpl = nullptr;
    AdmissionCallback m_Callback;
};

// Without json the message is the opcode byte alone.
std::vector<uint8_t> Bytes(uint8_t opcode, const std::string& json = "");

}  // namespace servertest

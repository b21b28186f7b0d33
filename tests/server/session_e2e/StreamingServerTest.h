#pragma once

// The streaming server with its real pipelines for end-to-end tests: the
// video pipeline on the runtime with the FFmpeg encoders, the audio output
// over a synthetic endpoint, a network on loopback, and headset test
// clients that connect to it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadsetClient.h"
#include "NerinServerCallback.h"
#include "NerinServerImpl.h"
#include "SyntheticAudioEndpointBackend.h"
#include "TempFolder.h"
#include "VideoPipeline.h"
#include "VideoTestRuntime.h"
#include "WaitUntil.h"

constexpr auto kBound = std::chrono::seconds(10);
constexpr int32_t kEye = 64;

class AcceptingCallback : public nerin::NerinServerCallback {
public:
    void OnDisplayConnected(const char*) override {}
    void OnDisplayDisconnected(const wchar_t*) override {}
    bool OnUserConnecting(const char*, tarn::TarnSession*, bool) override { return accept.load(); }
    uint32_t OnUserConnected(const char*) override {
        ++connected;
        return 0;
    }
    void OnUserDisconnected(const char*) override { ++disconnected; }
    std::atomic<bool> accept{true};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

class StreamingServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Binds the server to a free loopback port and initializes it.
    uint16_t StartNetwork();
    // A client past its hello, offering those video codecs (none: a client
    // without codec lists).
    std::unique_ptr<tarn::client::HeadsetClient> Connect(
        uint16_t port, tarn::client::HelloOutcome::Kind expected = tarn::client::HelloOutcome::Kind::Accepted,
        const std::vector<std::string>& videoCodecs = {"avc"});
    nerin::NerinVideoCompositor* Video();
    // The codecs whose encoder this FFmpeg offers (1 avc, 2 hevc, 3 av1).
    bool PipelineOffers(int32_t codec);

    bool m_bHelper = false;
    TempFolder m_Folder;
    std::unique_ptr<TestVideoRuntime> m_pRuntime;
    vemo::ManualAudioClock m_Clock{10'000'000};
    std::shared_ptr<vemo::SyntheticAudioEndpointBackend> m_pBackend =
        std::make_shared<vemo::SyntheticAudioEndpointBackend>(m_Clock);
    vemo::VemoInterfacePtr_T<nerin::NerinServer> m_pServer;
    NerinServerImpl* m_pImpl = nullptr;
    AcceptingCallback m_Callback;
};

/*
 * Declares the doubles that server tests put in place of a client session, a session cipher and
 * the video and audio pipelines. Most pipeline calls simply succeed without doing anything, so
 * what a test observes is the server's own order of calls, seen through public counters and
 * recorded messages. Those counters and switches are atomic because server threads may touch them
 * while the test thread reads or sets them. The session and both pipelines are reference counted
 * and are meant to be held through interface pointers.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NerinBaseImpl.h"
#include "NerinCipher.h"
#include "NerinCustomAudioOutput.h"
#include "NerinCustomVideoOutput.h"
#include "NerinAudioOutput.h"
#include "NerinServerCallback.h"
#include "NerinVideoCompositor.h"
#include "TarnReceiverCallback.h"
#include "TarnSession.h"
#include "TrackableDeviceBase.h"
#include "VemoCallbackBase.h"
#include "VemoCriticalSection.h"
#include "VemoPropertyStorageImpl.h"

namespace servertest {

// A session as the landed ones answer: its properties through the
// property-storage face, receivers per channel, and a Terminate that tells
// every distinct receiver once, on the calling thread.
class FakeTarnSession final : public vemo::VemoInterfaceBase,
                              public tarn::TarnSession,
                              public vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage> {
public:
    // One recorded send. The bytes are a copy, so the sender may reuse its buffer at once.
    struct Sent {
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    // Several bases declare Acquire and Release. One override serves them all, so a reference
    // taken through any face counts on the same object.
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    void UpgradeProtocol(uint32_t) override {}
    bool HasReceiver(int32_t channel) override;
    void SetReceiver(int32_t channel, tarn::TarnReceiverCallback* pReceiver) override;
    void Terminate() override;
    bool SendMessage(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    // Fails while socketFull is set, as a full socket would; else SendMessage.
    bool SendMessageNoWait(uint8_t channel, const uint8_t* pData, uint32_t size) override;
    void SetAcceptOutOfOrder(bool) override {}
    bool IsTerminated() override { return m_bTerminated.load(); }

    // A message from the client, delivered as the network thread would.
    void Deliver(int32_t channel, const std::vector<uint8_t>& message, uint16_t messageId = 0);
    // Returns a copy taken under the lock, so a test can walk it while the server goes on sending.
    std::vector<Sent> SentMessages();
    int TerminateCount() const { return m_TerminateCount.load(); }
    // Runs in SendMessage before it records (a slow link).
    std::function<void()> onSend;
    // Read by SendMessageNoWait alone; a plain SendMessage still gets through while it is set.
    std::atomic<bool> socketFull{false};

private:
    // Private, so a session cannot live on the stack or be deleted by a test; its lifetime ends
    // through Release.
    ~FakeTarnSession() override = default;

    // Guards m_Receivers and m_Sent. The two atomics below are read without it.
    std::mutex m_Lock;
    // One slot per channel, null while free, and never resized. The range checks in the methods
    // compare with a literal 16, so the two have to change together.
    std::vector<tarn::TarnReceiverCallback*> m_Receivers = std::vector<tarn::TarnReceiverCallback*>(16, nullptr);
    std::vector<Sent> m_Sent;
    std::atomic<bool> m_bTerminated{false};
    std::atomic<int> m_TerminateCount{0};
};

// A cipher for tests: adds 1 to every byte behind a 4-byte header whose
// first byte is 0xC1; Decrypt reports the message after the header.
class ToyCipher final : public vemo::VemoInterfaceImpl<nerin::NerinCipher> {
public:
    // Encrypt adds this many bytes in front and Decrypt reports it as the offset: 6 plain bytes
    // become 10, and come back as offset 4, length 6.
    static constexpr size_t kHeader = 4;
    size_t GetCipherTextSize(size_t plainSize) override { return plainSize + kHeader; }
    VEMO_RESULT Encrypt(const uint8_t* pPlain, size_t plainSize, uint8_t* pOut, size_t* pOutSize) override;
    // The whole cipher size, not the size less the header, because Decrypt writes each byte at its
    // old index. A message of 10 cipher bytes needs room for 10, though only 6 are text.
    size_t GetPlainTextSize(size_t cipherSize) override { return cipherSize; }
    VEMO_RESULT Decrypt(const uint8_t* pCipher, size_t cipherSize, uint8_t* pOut, size_t* pOffset,
                        size_t* pLength) override;
    // Added to the reported length (a faulty cipher).
    std::atomic<size_t> extraLength{0};
    // Lets a test wait until a message went through Decrypt even when nothing is dispatched for
    // it. Refused input does not count.
    std::atomic<int> decrypted{0};
};

// The pipelines' lifecycle as the server drives it; Terminate checks that
// the server lock is not held by the caller.
class FakeVideoPipeline : public TrackableDeviceBase,
                                public vemo::VemoInterfaceBase,
                                public nerin::NerinBaseImpl<nerin::NerinVideoCompositor>,
                                public nerin::NerinCustomVideoOutput,
                                public vemo::VemoCallbackBase<nerin::NerinVideoCallback> {
public:
    FakeVideoPipeline();
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    // Two bases each keep a callback list of their own. The overloads name the base explicitly,
    // and the type of the argument decides which list is meant.
    VEMO_RESULT AddCallback(nerin::NerinTrackedDeviceCallback* p) override { return TrackableDeviceBase::AddCallback(p); }
    VEMO_RESULT RemoveCallback(nerin::NerinTrackedDeviceCallback* p) override {
        return TrackableDeviceBase::RemoveCallback(p);
    }
    VEMO_RESULT AddCallback(nerin::NerinVideoCallback* p) override { return VemoCallbackBase::AddCallback(p); }
    VEMO_RESULT RemoveCallback(nerin::NerinVideoCallback* p) override { return VemoCallbackBase::RemoveCallback(p); }
    // Constant, as is the status below: neither depends on whether the pipeline was initialized or
    // terminated.
    int32_t GetType() override { return 1; }
    VEMO_RESULT GetStatus() override { return 1; }
    VEMO_RESULT GetSupportedCodecs(int32_t*, uint32_t*) override { return VEMO_OK; }
    VEMO_RESULT RequestKeyFrame() override { return VEMO_OK; }
    VEMO_RESULT SetDefaultComputeType(uint32_t) override { return VEMO_OK; }
    VEMO_RESULT SetComputeType(uint32_t) override { return VEMO_OK; }
    VEMO_RESULT Start() override { return VEMO_OK; }
    VEMO_RESULT SkipFrame(const nerin::NerinFrame*) override { return VEMO_OK; }
    VEMO_RESULT SubmitInput() override { return VEMO_OK; }
    VEMO_RESULT SubmitToEncoder() override { return VEMO_OK; }
    VEMO_RESULT WaitForNextFrame() override { return VEMO_OK; }
    VEMO_RESULT GetFrameTiming(int64_t*, int64_t*) override { return VEMO_OK; }
    VEMO_RESULT SubmitCursor(vemo::VemoSurface*) override { return VEMO_OK; }
    // Out of range for every index, so a caller that enumerates codecs finds none.
    VEMO_RESULT GetCodecAt(uint32_t, tarn::VideoCodecRecord*) override { return VEMO_OUT_OF_RANGE; }
    VEMO_RESULT ReleaseResources() override { return VEMO_OK; }
    VEMO_RESULT SubmitLayer(const nerin::NerinLayer*) override { return VEMO_OK; }
    VEMO_RESULT Compose() override { return VEMO_OK; }
    VEMO_RESULT SetContext(vemo::VemoInterface*) override { return VEMO_OK; }
    VEMO_RESULT Initialize(const nerin::NerinVideoClientParams*) override { return VEMO_OK; }
    VEMO_RESULT Terminate() override;
    VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) override { return TrackableDeviceBase::OnDeviceEvent(event); }

    // Borrowed from the server and null until the fixture has created it; while null, terminations
    // are counted but not checked for the lock. It must not be used once the server is gone.
    vemo::VemoCriticalSection* pServerLock = nullptr;
    std::atomic<int> terminations{0};
    // A subset of terminations. Tests expect 0 here, as the server has to let go of its lock
    // before it calls Terminate.
    std::atomic<int> terminationsUnderLock{0};
};

// The audio counterpart. It is no tracked device, so it keeps its properties in its own storage
// base and has a single callback list.
class FakeAudioPipeline : public vemo::VemoInterfaceBase,
                                public vemo::VemoPropertyStorageExImpl<nerin::NerinAudioOutput>,
                                public nerin::NerinCustomAudioOutput,
                                public vemo::VemoCallbackBase<nerin::NerinAudioCallback> {
public:
    FakeAudioPipeline();
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;
    VEMO_RESULT AddCallback(nerin::NerinAudioCallback* p) override { return VemoCallbackBase::AddCallback(p); }
    VEMO_RESULT RemoveCallback(nerin::NerinAudioCallback* p) override { return VemoCallbackBase::RemoveCallback(p); }
    VEMO_RESULT SetCaptureMode(int32_t) override { return VEMO_OK; }
    VEMO_RESULT SubmitInput(vemo::VemoData*) override { return VEMO_OK; }
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT ReInit() override { return VEMO_OK; }
    // As with video, no index names a codec, so the list is empty.
    VEMO_RESULT GetSupportedCodec(tarn::AudioCodecRecord*, uint32_t) override { return VEMO_OUT_OF_RANGE; }
    void OnPropertyChanged(const wchar_t*) override {}
    VEMO_RESULT SetContext(vemo::VemoContext*) override { return VEMO_OK; }
    VEMO_RESULT Init(const nerin::NerinAudioRequest*) override { return VEMO_OK; }
    // Counts like the video one, but has no base step to pass the call on to.
    VEMO_RESULT Terminate() override;
    VEMO_RESULT EnableOutput() override { return VEMO_OK; }
    VEMO_RESULT DisableOutput() override { return VEMO_OK; }

    vemo::VemoCriticalSection* pServerLock = nullptr;
    std::atomic<int> terminations{0};
    std::atomic<int> terminationsUnderLock{0};
};

// Pairing is enforced: without a callback that accepts, no device connects.
class AcceptingServerCallback : public nerin::NerinServerCallback {
public:
    void OnDisplayConnected(const char*) override {}
    void OnDisplayDisconnected(const wchar_t*) override {}
    // True admits whoever asks, which lets a test go straight from a new session to a user.
    bool OnUserConnecting(const char*, tarn::TarnSession*, bool) override { return true; }
    uint32_t OnUserConnected(const char*) override { return 0; }
    void OnUserDisconnected(const char*) override {}
};

}  // namespace servertest

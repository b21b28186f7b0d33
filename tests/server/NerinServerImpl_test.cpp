/*
 * Drives the server object through the ServerTest fixture, with fake sessions and pipelines
 * standing around it. Most tests set properties by name, call Initialize, and then judge the
 * outcome by return codes, captured trace text or counters in the fakes. Settings that steer
 * start-up, such as EnableNetwork, Port and LogPath, go in before Initialize, because that call
 * acts on them. Trace lines are matched as literal text, so rewording one in the server breaks a
 * test here. The management server test at the end talks real HTTP over a loopback connection.
 */
#include "NerinServerImpl.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "JSONHelpers.h"
#include "VemoFactoryHelper.h"
#include "LoopbackUdpSocket.h"
#include "NerinAudioInput.h"
#include "PropertyStorageExJSON.h"
#include "ServerTestFixture.h"
#include "TarnReceiverCallback.h"
#include "TraceCapture.h"

using servertest::FakeTarnSession;
using servertest::ServerTest;

TEST_F(ServerTest, WithoutNetworkInitializeOpensNoSocketAndStillStampsTheTime) {
    TraceCapture trace;
    ASSERT_EQ(m_pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false)), VEMO_OK);
    ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
    EXPECT_EQ(m_pImpl->GetNetworkServer(), nullptr);
    EXPECT_TRUE(trace.Contains("Server started in test mode"));
    int64_t initTime = 0;
    ASSERT_EQ(vemo::GetProperty(m_pServer.GetPtr(), L"InitTime", &initTime), VEMO_OK);
    // A lower bound is enough, since the stamp depends on when the test runs; a stamp left at 0
    // fails it.
    EXPECT_GT(initTime, 1'600'000'000);
    // The repeated call also returns VEMO_OK, so a caller can tell it from a real start only by
    // the trace line checked next.
    EXPECT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
    EXPECT_TRUE(trace.Contains("Already Initialized"));
}

TEST_F(ServerTest, TheServiceUrlFollowsNetworkInterfaceAndPort) {
    struct UrlCase {
        int64_t network;
        const char* scheme;
    };
    for (const UrlCase& c : {UrlCase{0, "UDP://"}, UrlCase{1, "TCP://"}}) {
        SCOPED_TRACE(c.scheme);
        TraceCapture trace;
        // Gives back the port the server really listens on, or 0 on failure, so the expected URL
        // is built from a port known only at run time.
        const uint16_t port = InitializeOnLoopback(c.network);
        ASSERT_NE(port, 0);
        EXPECT_TRUE(trace.Contains(std::string("listening for incoming connections on ") + c.scheme + "127.0.0.1:" +
                                   std::to_string(port)));
        // The same server goes round the loop twice. Were it still running, the next Initialize
        // would answer "Already Initialized" and the TCP case would never bind.
        EXPECT_EQ(m_pServer->Stop(), VEMO_OK);
    }
}

TEST_F(ServerTest, TheDefaultsGiveUdpOnEveryInterfaceAtPort1235AndNetworkOneTcp) {
    // Composed, not bound: tests listen on loopback only.
    const std::wstring bindInterface = vemo::GetPropertyWString(m_pServer.GetPtr(), L"BindInterface");
    int64_t port = 0;
    // Starts at -1 because the default network is 0: a property that could not be read would
    // otherwise look like the UDP default.
    int64_t network = -1;
    vemo::GetProperty(m_pServer.GetPtr(), L"Port", &port);
    vemo::GetProperty(m_pServer.GetPtr(), L"Network", &network);
    EXPECT_EQ(NerinServerImpl::ServiceUrl(network, bindInterface, port), "UDP://*:1235");
    // Only the network argument differs from the call above, so the scheme alone may change while
    // "*" and 1235 stay.
    EXPECT_EQ(NerinServerImpl::ServiceUrl(1, bindInterface, port), "TCP://*:1235");
}

TEST_F(ServerTest, ABusyPortLeavesTheServerUninitializedAndStoppableAndASecondTryWorks) {
    tarn::test::LoopbackUdpSocket holder;
    ASSERT_TRUE(holder.Open(4));
    // Must name the address whose port the holder has taken, so that the bind in Initialize
    // collides with it.
    m_pServer->SetProperty(L"BindInterface", vemo::VemoScopedVariant(L"127.0.0.1"));
    m_pServer->SetProperty(L"Port", vemo::VemoScopedVariant(int64_t{holder.Port()}));
    TraceCapture trace;
    EXPECT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("StartService() failed err = 3"));
    EXPECT_FALSE(m_pImpl->IsInitialized());
    // Stop has to accept a server whose start failed halfway, since a caller may clean up without
    // knowing how far Initialize got.
    EXPECT_EQ(m_pServer->Stop(), VEMO_OK);
    // The holder still owns its port at this point, so the retry has to come up on a different
    // one. It also shows that the failed start left nothing behind that blocks a new one.
    EXPECT_NE(InitializeOnLoopback(), 0);
    EXPECT_TRUE(m_pImpl->IsInitialized());
}

TEST_F(ServerTest, StopTwiceIsFineAndTerminatesThePipelinesOutsideTheServerLock) {
    m_pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false));
    ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
    // Opened after Initialize, so the counts below cover just the two Stop calls.
    TraceCapture trace;
    EXPECT_EQ(m_pServer->Stop(), VEMO_OK);
    EXPECT_EQ(m_pServer->Stop(), VEMO_OK);
    EXPECT_EQ(trace.Count("Stop() start"), 2u);
    EXPECT_EQ(trace.Count("Stop() end call duration"), 2u);
    // At least one, not exactly one: the test leaves open whether the second Stop terminates the
    // pipeline again.
    EXPECT_GE(m_pVideo->terminations.load(), 1);
    // Terminating a pipeline can mean waiting for threads that call back into the server. Doing
    // that with the server lock held could deadlock, so both fakes must report 0 here.
    EXPECT_EQ(m_pVideo->terminationsUnderLock.load(), 0);
    EXPECT_EQ(m_pAudio->terminationsUnderLock.load(), 0);
}

TEST_F(ServerTest, ALogPathOfNullOrEmptyLeavesTheTraceAsItWasAndAFolderGetsTheLogFile) {
    vemo::VemoTrace* pTrace = g_VemoFactoryHelper.GetTrace();
    ASSERT_NE(pTrace, nullptr);
    const auto path = [pTrace] {
        wchar_t text[4096] = {};
        // Goes in as the capacity of the buffer and may come back changed, so it is set anew on
        // each call. The zeroed buffer gives an empty string if nothing is written.
        int64_t size = 4096;
        pTrace->GetPath(text, &size);
        return std::wstring(text);
    };
    // The literal text "null" counts as no path, just like the empty string; neither may redirect
    // the trace.
    for (const wchar_t* logPath : {L"", L"null"}) {
        SCOPED_TRACE(vemo::ConvertUtf16ToUtf8(logPath));
        TraceCapture trace;  // debug level, no debug output, its own file
        // Read after the capture is in place, because the path Initialize must leave alone is the
        // one the capture has set.
        const std::wstring before = path();
        m_pServer->SetProperty(L"EnableNetwork", vemo::VemoScopedVariant(false));
        m_pServer->SetProperty(L"LogPath", vemo::VemoScopedVariant(logPath));
        ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
        EXPECT_EQ(path(), before);
        EXPECT_EQ(pTrace->GetGlobalLevel(), vemo::VEMO_TRACE_DEBUG);
        EXPECT_FALSE(pTrace->WriterEnabled(VEMO_TRACE_WRITER_DEBUG_OUTPUT));
        // Without this the second value would meet a running server, and Initialize would return
        // early without looking at LogPath.
        m_pServer->Stop();
    }
    TraceCapture trace;
    const std::wstring folder = vemo::ConvertUtf8ToUtf16(m_Folder.Path());
    // EnableNetwork is still false from the loop above, so this start opens no socket either.
    m_pServer->SetProperty(L"LogPath", vemo::VemoScopedVariant(folder.c_str()));
    ASSERT_EQ(m_pServer->Initialize(m_pContext.GetPtr()), VEMO_OK);
    EXPECT_EQ(path(), folder + L"/QuorvaWirelessVR.log");
    // The capture had set the debug level, so reading info here shows that a real folder changes
    // the level along with the path.
    EXPECT_EQ(pTrace->GetGlobalLevel(), vemo::VEMO_TRACE_INFO);
    // The file is read while the server is still running, so the start-up line must have reached
    // the disk by the time Initialize returns, not only when the log is closed.
    EXPECT_NE(ReadWholeFile(m_Folder.File("QuorvaWirelessVR.log")).find("Server started in test mode"),
              std::string::npos);
}

TEST_F(ServerTest, SettingsRoundTripOverTheSixSectionsWithoutTheUnsavedProperties) {
    // Serves as the storage behind the "Application" section. The server keeps no such storage
    // until SetStorage is called.
    vemo::VemoInterfacePtr_T<nerin::NerinControllerImpl> pAppSettings(new nerin::NerinControllerImpl(nullptr));
    m_pServer->SetStorage(pAppSettings.GetPtr());
    m_pServer->SetProperty(L"Hostname", vemo::VemoScopedVariant("studio"));
    m_pServer->SetProperty(L"HeadsetType", vemo::VemoScopedVariant("Quest"));
    // This and HeadsetType get real values, so their absence from the file proves they are skipped
    // on purpose and were not merely empty.
    m_pServer->SetProperty(L"ServerGpuClk", vemo::VemoScopedVariant(1500.0f));
    pAppSettings->SetProperty(L"Description", vemo::VemoScopedVariant("app"));
    m_pImpl->GetSettingsController()->SetProperty(L"Description", vemo::VemoScopedVariant("ctrl"));
    m_pVideo->SetProperty(L"Bitrate", vemo::VemoScopedVariant(int64_t{30000000}));
    m_pAudio->SetProperty(L"Gain", vemo::VemoScopedVariant(int64_t{9}));
    ASSERT_EQ(m_pServer->SaveSettings(), VEMO_OK);

    const std::string text = ReadWholeFile(m_Folder.File("settings.json"));
    // Six section names and the version key. The quotes are part of the search text, so a longer
    // key that merely contains one of these words does not match.
    for (const char* section : {"\"Common\"", "\"Headset\"", "\"Application\"", "\"Controller\"", "\"Display\"",
                                "\"Audio\"", "\"SettingsVersion\""}) {
        EXPECT_NE(text.find(section), std::string::npos) << section;
    }
    for (const char* unsaved : {"\"HeadsetType\"", "\"ServerGpuClk\"", "\"CfgPath\"", "\"InitTime\""}) {
        EXPECT_EQ(text.find(unsaved), std::string::npos) << unsaved;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    ASSERT_TRUE(PropertyStorageExJSON::ReadJSONFile(vemo::ConvertUtf8ToUtf16(m_Folder.File("settings.json")),
                                                    &pParser, &pRoot));
    // The lookup yields a more general element type; the cast gives null both when the section is
    // missing and when it is not a node.
    auto* pCommon = dynamic_cast<vemo::JSONParser::Node*>(pRoot->GetElementByName("Common"));
    ASSERT_NE(pCommon, nullptr);
    int64_t version = 0;
    ASSERT_TRUE(vemo::GetInt64Value(pCommon, "SettingsVersion", version));
    // Pins the version written to the file, so raising it in the server means changing this number
    // too.
    EXPECT_EQ(version, 11);

    // Overwrites the values checked after loading, so a LoadSettings that did nothing would leave
    // "other", "" and 1 behind and fail.
    m_pServer->SetProperty(L"Hostname", vemo::VemoScopedVariant("other"));
    pAppSettings->SetProperty(L"Description", vemo::VemoScopedVariant(""));
    m_pImpl->GetSettingsController()->SetProperty(L"Description", vemo::VemoScopedVariant(""));
    m_pVideo->SetProperty(L"Bitrate", vemo::VemoScopedVariant(int64_t{1}));
    m_pAudio->SetProperty(L"Gain", vemo::VemoScopedVariant(int64_t{1}));
    ASSERT_EQ(m_pServer->LoadSettings(), VEMO_OK);
    EXPECT_EQ(vemo::GetPropertyString(m_pServer.GetPtr(), L"Hostname"), "studio");
    EXPECT_EQ(vemo::GetPropertyString(pAppSettings.GetPtr(), L"Description"), "app");
    EXPECT_EQ(vemo::GetPropertyString(m_pImpl->GetSettingsController(), L"Description"), "ctrl");
    int64_t value = 0;
    vemo::GetProperty(m_pVideo.GetPtr(), L"Bitrate", &value);
    EXPECT_EQ(value, 30000000);
    // The variable still holds 30000000 from the bitrate, so a read that fails here cannot pass
    // for the expected 9.
    vemo::GetProperty(m_pAudio.GetPtr(), L"Gain", &value);
    EXPECT_EQ(value, 9);
}

TEST_F(ServerTest, LoadingWithoutAFileIsNoErrorAndSavingToAnUnwritablePathIsOne) {
    // A first start has no settings file yet, so its absence must not look like a failure to the
    // caller.
    EXPECT_EQ(m_pServer->LoadSettings(), VEMO_OK);
    // Directories cannot be created under /proc, not even by root, so the save fails whatever
    // rights the tests run with.
    m_pServer->SetProperty(L"CfgPath", vemo::VemoScopedVariant(L"/proc/no/such/settings.json"));
    TraceCapture trace;
    EXPECT_EQ(m_pServer->SaveSettings(), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("Failed to open file to write"));
}

TEST_F(ServerTest, ADatagramTuningChangeReachesEveryUsersSession) {
    // Set before the sessions connect, so that there is room for both.
    m_pServer->SetProperty(L"MaxUserCount", vemo::VemoScopedVariant(int64_t{2}));
    std::vector<vemo::VemoInterfacePtr_T<FakeTarnSession>> sessions;
    for (int i = 0; i < 2; ++i) {
        sessions.emplace_back(new FakeTarnSession());
        // Both sessions start at 20, so a 42 read back later can only have come from the server.
        sessions.back()->SetProperty(L"DGramDecisionThreshold", vemo::VemoScopedVariant(int64_t{20}));
        ASSERT_EQ(m_pImpl->OnClientConnected(sessions.back().GetPtr()), VEMO_OK);
    }
    // Sessions were handed in directly through OnClientConnected, which works before the network
    // exists. Initialize then creates the network server, the third receiver of the change.
    ASSERT_NE(InitializeOnLoopback(), 0);
    ASSERT_EQ(m_pServer->SetProperty(L"DGramDecisionThreshold", vemo::VemoScopedVariant(int64_t{42})), VEMO_OK);
    for (auto& pSession : sessions) {
        int64_t value = 0;
        vemo::GetProperty(pSession.GetPtr(), L"DGramDecisionThreshold", &value);
        EXPECT_EQ(value, 42);
    }
    int64_t onNetwork = 0;
    ASSERT_NE(m_pImpl->GetNetworkServer(), nullptr);
    vemo::GetProperty(m_pImpl->GetNetworkServer(), L"DGramDecisionThreshold", &onNetwork);
    EXPECT_EQ(onNetwork, 42);
}

namespace {

// Notes who has gone, in order and with repeats kept, so a callback fired twice shows up as two
// entries. The names are copied into strings, as the pointers need not outlive the call.
class RecordingServerCallback : public nerin::NerinServerCallback {
public:
    void OnDisplayConnected(const char*) override {}
    void OnDisplayDisconnected(const wchar_t* name) override { displaysGone.push_back(name); }
    // Returning true admits the user; false would turn the connection down.
    bool OnUserConnecting(const char*, tarn::TarnSession*, bool) override { return true; }
    uint32_t OnUserConnected(const char*) override { return 0; }
    void OnUserDisconnected(const char* id) override {
        usersGone.push_back(id);
        // Stays true once set, so a single callback made under the lock is not hidden by later
        // ones. Only the calling thread is checked; another thread holding the lock does not
        // count.
        heldLock = heldLock || (pLock != nullptr && pLock->IsHeldByCurrentThread());
    }
    std::vector<std::wstring> displaysGone;
    std::vector<std::string> usersGone;
    // Borrowed from the server; while it is null the lock check is skipped.
    vemo::VemoCriticalSection* pLock = nullptr;
    bool heldLock = false;
};

}  // namespace

TEST_F(ServerTest, ASessionEndingTellsTheCallbacksOnceEvenWhenItsTerminateReportsBack) {
    RecordingServerCallback callback;
    callback.pLock = &m_pImpl->GetServerLock();
    m_pServer->AddCallback(&callback);
    vemo::VemoInterfacePtr_T<FakeTarnSession> pSession(new FakeTarnSession());
    ASSERT_EQ(m_pImpl->OnClientConnected(pSession.GetPtr()), VEMO_OK);
    ASSERT_TRUE(m_pImpl->AuthorizeConnecitonFromDevice(pSession.GetPtr(), "headset"));
    // The client ends: the user's shutdown terminates the session, which
    // calls OnTerminate again on this thread.
    m_pImpl->OnTerminate(pSession.GetPtr(), tarn::TARN_TERMINATE_REASON_ENDED);
    // The nested OnTerminate runs while the first is still at work. If the user were not taken out
    // of the list before its shutdown, the session would be terminated again and the name below
    // would appear twice.
    EXPECT_EQ(pSession->TerminateCount(), 1);
    EXPECT_EQ(callback.usersGone, (std::vector<std::string>{"headset"}));
    EXPECT_EQ(callback.displaysGone, (std::vector<std::wstring>{L"/hmd"}));
    // A callback may call back into the server or take locks of its own, so the server must let go
    // of its lock before telling anyone.
    EXPECT_FALSE(callback.heldLock);
    EXPECT_EQ(m_pVideo->terminations.load(), 1);
    EXPECT_EQ(m_pVideo->terminationsUnderLock.load(), 0);
    EXPECT_EQ(m_pImpl->UserCount(), 0u);
    const auto sent = pSession->SentMessages();
    // Guards the back() below, which is undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    // The last message is one leading byte, 0x05, followed by JSON text. It has to be sent before
    // the session is terminated, since nothing gets through afterwards.
    EXPECT_EQ(std::string(sent.back().data.begin(), sent.back().data.end()), "\x05{\"Message\":\"StopSensor\"}");
    // The callback lives on this stack frame while the server lives on in the fixture, so it must
    // be taken out before the test returns.
    m_pServer->RemoveCallback(&callback);
}

namespace {

// Accepts what it is told and does nothing. The test needs only its identity and its reference
// count, which show whether the server holds it.
class FakeQoS final : public vemo::VemoInterfaceBase, public vemo::VemoPropertyStorageExImpl<nerin::NerinQoS> {
public:
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** pp) override { return QueryOwnInterface(iid, pp); }
    VEMO_RESULT Start() override { return VEMO_OK; }
    VEMO_RESULT Stop() override { return VEMO_OK; }
    VEMO_RESULT Update() override { return VEMO_OK; }
    VEMO_RESULT RegisterCallback(nerin::NerinQoSCallback*) override { return VEMO_OK; }
    VEMO_RESULT UnregisterCallback(nerin::NerinQoSCallback*) override { return VEMO_OK; }
    VEMO_RESULT OnClientFpsRequest(float) override { return VEMO_OK; }
    VEMO_RESULT OnClientBitrateRequest(int64_t) override { return VEMO_OK; }
    VEMO_RESULT OnClientResolutionRequest(vemo::VemoSize) override { return VEMO_OK; }
    void OnPropertyChanged(const wchar_t*) override {}
};

}  // namespace

TEST_F(ServerTest, AnExternalQualityControllerIsHandedOutUntilCleared) {
    vemo::VemoInterfacePtr_T<nerin::NerinQoS> pQoS;
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);  // the built-in controller
    // A raw pointer, kept only to compare identities at the end; it adds no reference.
    nerin::NerinQoS* pBuiltIn = pQoS.GetPtr();
    ASSERT_NE(pBuiltIn, nullptr);
    EXPECT_EQ(m_pServer->SetQoS(pBuiltIn), VEMO_OK);  // ignored: no external one is set by it
    // Drops the reference before the pointer is filled again, so no earlier controller stays
    // referenced through it.
    pQoS = nullptr;
    vemo::VemoInterfacePtr_T<FakeQoS> pExternal(new FakeQoS());
    EXPECT_EQ(m_pServer->SetQoS(pExternal.GetPtr()), VEMO_OK);
    // Setting the same controller again must not add a second reference, or the count checked
    // below would be 3.
    EXPECT_EQ(m_pServer->SetQoS(pExternal.GetPtr()), VEMO_OK);
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
    EXPECT_EQ(pQoS.GetPtr(), pExternal.GetPtr());
    pQoS = nullptr;
    // One reference belongs to pExternal and one to the server; the one GetQoS handed out was
    // given back just above.
    EXPECT_EQ(pExternal->QueryRefCount(), 2u);
    EXPECT_EQ(m_pServer->SetQoS(nullptr), VEMO_OK);
    // Clearing gives up the server's reference, leaving only the test's own.
    EXPECT_EQ(pExternal->QueryRefCount(), 1u);
    ASSERT_EQ(m_pServer->GetQoS(&pQoS), VEMO_OK);
    EXPECT_EQ(pQoS.GetPtr(), pBuiltIn);
}

TEST_F(ServerTest, InterfaceChecksGiveTheirCodes) {
    EXPECT_EQ(m_pServer->GetVideoPipeline(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pServer->GetAudioPipeline(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pServer->SetVideoPipeline(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pServer->GetQoS(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(m_pServer->GetStorage(nullptr), VEMO_INVALID_ARG);
    vemo::VemoPropertyStorageEx* pStorage = nullptr;
    // The argument is valid this time, but SetStorage has not been called, so the answer differs
    // from the null case above.
    EXPECT_EQ(m_pServer->GetStorage(&pStorage), VEMO_NOT_INITIALIZED);
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    // No user is connected, so even index 0 is out of range.
    EXPECT_EQ(m_pServer->GetUser(0, &pUser), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(m_pServer->AddCallback(nullptr), VEMO_INVALID_ARG);
}

TEST_F(ServerTest, ReplacingAPipelineTerminatesTheOldOneAndMovesTheServersCallback) {
    vemo::VemoInterfacePtr_T<servertest::FakeVideoPipeline> pNewVideo(new servertest::FakeVideoPipeline());
    ASSERT_EQ(m_pServer->SetVideoPipeline(pNewVideo.GetPtr()), VEMO_OK);
    EXPECT_EQ(m_pVideo->terminations.load(), 1);
    // The server has several callback bases. The cast picks the very base pointer it registers
    // with the video pipeline, without which the two probes below would compare the wrong address.
    auto* pServerCallback = static_cast<nerin::NerinVideoCallback*>(m_pImpl);
    // The probes work through their refusals: removing finds nothing on the old pipeline, and
    // adding finds the server already present on the new one. Neither changes a list.
    EXPECT_EQ(m_pVideo->RemoveCallback(pServerCallback), VEMO_NOT_FOUND);
    EXPECT_EQ(pNewVideo->AddCallback(pServerCallback), VEMO_ALREADY_INITIALIZED);
    vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pCurrent;
    ASSERT_EQ(m_pServer->GetVideoPipeline(&pCurrent), VEMO_OK);
    // Converts to the interface type first, so that both sides point at the same base of the
    // object.
    EXPECT_EQ(pCurrent.GetPtr(), static_cast<nerin::NerinVideoCompositor*>(pNewVideo.GetPtr()));

    vemo::VemoInterfacePtr_T<servertest::FakeAudioPipeline> pNewAudio(new servertest::FakeAudioPipeline());
    ASSERT_EQ(m_pServer->SetAudioPipeline(pNewAudio.GetPtr()), VEMO_OK);
    EXPECT_EQ(m_pAudio->terminations.load(), 1);
    EXPECT_EQ(m_pAudio->RemoveCallback(static_cast<nerin::NerinAudioCallback*>(m_pImpl)), VEMO_NOT_FOUND);
    EXPECT_EQ(m_pServer->SetAudioPipeline(nullptr), VEMO_INVALID_ARG);
}

TEST_F(ServerTest, EveryUserComesWithAMicrophoneInput) {
    vemo::VemoInterfacePtr_T<FakeTarnSession> pSession(new FakeTarnSession());
    ASSERT_EQ(m_pImpl->OnClientConnected(pSession.GetPtr()), VEMO_OK);
    vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
    ASSERT_EQ(m_pServer->GetUser(0, &pUser), VEMO_OK);
    vemo::VemoInterfacePtr_T<nerin::NerinAudioInput> pInput;
    ASSERT_EQ(pUser->GetAudioInput(&pInput), VEMO_OK);
    EXPECT_TRUE(pInput);
    // The null check holds even though the user does have an input to hand out.
    EXPECT_EQ(pUser->GetAudioInput(nullptr), VEMO_INVALID_ARG);
}

namespace servertest {
namespace {

// The server's own management server, listening on loopback.
class ManagementServerTest : public ServerTest {
protected:
    void Customize(NerinServerImpl::Options& options) override { options.managementHost = "127.0.0.1"; }

    // One request on a connection of its own; the whole answer as text.
    static std::string Get(uint16_t port, const std::string& path) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Limits each wait for data to five seconds, so a server that accepts and then stays
        // silent fails the test and does not hang it.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string answer;
        // A refused connection leaves the answer empty, which the last check of the test relies on
        // to see that the server is gone.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // Asking the server to close after its answer is what ends the read loop; on a
            // kept-open connection the loop would sit out the timeout.
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole test process.
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char buffer[4096];
                ssize_t count = 0;
                // Ends at 0 when the peer has closed and at -1 on an error or timeout; either way,
                // what has arrived so far is returned.
                while ((count = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                    answer.append(buffer, static_cast<size_t>(count));
                }
            }
        }
        ::close(fd);
        return answer;
    }
};

TEST_F(ManagementServerTest, TheServerHandsOutItsManagementServerWhichServesItsSettingsStorage) {
    EXPECT_EQ(m_pServer->GetManagementServer(nullptr), VEMO_INVALID_ARG);
    vemo::VemoInterfacePtr pInterface;
    ASSERT_EQ(m_pServer->GetManagementServer(&pInterface), VEMO_OK);
    // The getter hands out a general interface, so the specific one has to be queried from it
    // before use.
    const auto pManagement = vemo::VemoInterfacePtr_T<nerin::NerinManagementServer>::QueryFrom(pInterface.GetPtr());
    ASSERT_TRUE(pManagement);
    // Nothing starts it: it listens once its owner's caller does.
    EXPECT_EQ(pManagement->Start(), VEMO_INVALID_ARG);  // no web root yet

    // Any storage stands for the application settings.
    vemo::VemoInterfacePtr_T<nerin::NerinControllerImpl> pStorage(new nerin::NerinControllerImpl(nullptr));
    ASSERT_EQ(m_pServer->SetStorage(pStorage.GetPtr()), VEMO_OK);
    std::filesystem::create_directories(m_Folder.File("www"));
    ASSERT_EQ(vemo::SetProperty(pManagement.GetPtr(), L"WebRoot", m_Folder.File("www").c_str()), VEMO_OK);
    uint16_t port = 0;
    // The probe is a UDP socket while HTTP runs over TCP, so its port number is only a good guess.
    // Start decides, and a candidate it refuses leads to another try, up to eight.
    for (int attempt = 0; attempt < 8 && port == 0; ++attempt) {
        tarn::test::LoopbackUdpSocket probe;
        if (!probe.Open(4)) {
            continue;
        }
        const uint16_t candidate = probe.Port();
        probe.Close();
        vemo::SetProperty(pManagement.GetPtr(), L"Port", int64_t{candidate});
        if (pManagement->Start() == VEMO_OK) {
            port = candidate;
        }
    }
    ASSERT_NE(port, 0) << "no loopback port could be bound";
    const std::string headset = Get(port, "/headset");
    // Compares just the 15 characters of the status line and leaves headers and body to the
    // searches below.
    EXPECT_EQ(headset.compare(0, 15, "HTTP/1.1 200 Ok"), 0) << headset;
    EXPECT_NE(headset.find("\"DatagramSize\""), std::string::npos) << headset;
    // The path of the settings file must not be given out over HTTP, just as it is not saved.
    EXPECT_EQ(headset.find("\"CfgPath\""), std::string::npos);
    const std::string application = Get(port, "/application");
    EXPECT_EQ(application.compare(0, 15, "HTTP/1.1 200 Ok"), 0) << application;
    EXPECT_EQ(pManagement->Stop(), VEMO_OK);
    // The same request that was answered before now finds nobody listening, so Get returns an
    // empty string.
    EXPECT_TRUE(Get(port, "/headset").empty());
}

}  // namespace
}  // namespace servertest

// The streaming server's management server over fakes of the streaming
// server, its pipelines, its quality controller and its users, asked by
// Python's http.client and curl on loopback.
#include "ManagementServerImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ManagementRig.h"
#include "StreamingServerFakes.h"
#include "StringUtils.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "WebTestSupport.h"

namespace {

using nlohmann::json;

// Sets events aside; the exit callback may stop the server from within.
class RecordingCallback final : public nerin::NerinManagementServerCallback {
public:
    // Runs on the server's serving thread when a request raises an event. The event is recorded
    // first, so it is there even when the stop below follows.
    void OnManagementEvent(int32_t event) override {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Events.push_back(event);
        }
        // The lock is already released here, so a test can call Events() while Stop runs.
        if (nerin::ManagementServerImpl* pServer = pStopOnEvent.load()) {
            pServer->Stop();
        }
    }
    std::vector<int32_t> Events() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Events;
    }
    // Null means only record. It is atomic because the test thread sets it while the serving
    // thread may read it.
    std::atomic<nerin::ManagementServerImpl*> pStopOnEvent{nullptr};

private:
    std::mutex m_Lock;
    std::vector<int32_t> m_Events;
};

// Each test gets its own folder, fake streaming server and application settings. SetUp leaves the
// management server configured but stopped, so a test chooses when to call Start(); Ask then uses
// the port that Start() left in the fixture.
class StreamingManagement : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("python3")) {
            // Skipping returns from SetUp before the server exists. TearDown still runs, which is
            // why it tests the pointer first.
            GTEST_SKIP() << "python3 is not installed";
        }
        server = new StreamingServerFake(vemo::ConvertUtf8ToUtf16(folder.File("settings.json")));
        app = new AppSettings(vemo::ConvertUtf8ToUtf16(folder.Path()));
        server->SetStorage(app);
        management().SetAppSettings(app);
        std::filesystem::create_directories(folder.File("www"));
        WriteFile(folder.File("www/index.html"), "<p>streaming</p>");
        ASSERT_EQ(vemo::SetProperty(&management(), L"WebRoot", folder.File("www").c_str()), VEMO_OK);
    }
    void TearDown() override {
        if (server) {
            management().Stop();
        }
    }

    nerin::ManagementServerImpl& management() { return server->Management(); }

    // Starts on a free port; false when none could be had.
    bool Start() {
        // The port found free can be taken before the server binds it, so a failed start is tried
        // again with a new one. A port of 0 means none was found and is never started.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreeManagementPort();
            vemo::SetProperty(&management(), L"Port", static_cast<int64_t>(port));
            if (port != 0 && management().Start() == VEMO_OK) {
                return true;
            }
        }
        return false;
    }

    HttpAnswer Ask(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::vector<std::string>& headers = {}, Client client = Client::kPython) {
        // A missing answer is reported here but does not end the test; the caller then sees status
        // 0 and an empty body.
        HttpAnswer answer = Send(client, port, method, path, body, headers);
        EXPECT_TRUE(answer.answered) << method << " " << path;
        return answer;
    }

    // Declared first and so destroyed last: the server and the settings that use its paths are
    // released before it.
    TempFolder folder;
    vemo::VemoInterfacePtr_T<StreamingServerFake> server;
    vemo::VemoInterfacePtr_T<AppSettings> app;
    uint16_t port = 0;
};

TEST_F(StreamingManagement, StartNeedsAWebRootAndADefaultResource) {
    const uint16_t free = FreeManagementPort();
    vemo::SetProperty(&management(), L"Port", static_cast<int64_t>(free));
    TraceCapture trace;
    vemo::SetProperty(&management(), L"WebRoot", "");
    EXPECT_EQ(management().Start(), VEMO_INVALID_ARG);
    EXPECT_TRUE(trace.Contains("Web root not set"));
    EXPECT_FALSE(Listening(free));
    // The web root is put back so that the next start gets past that check and reaches the one for
    // the default resource.
    vemo::SetProperty(&management(), L"WebRoot", folder.File("www").c_str());
    vemo::SetProperty(&management(), L"Default", "");
    EXPECT_EQ(management().Start(), VEMO_INVALID_ARG);
    EXPECT_TRUE(trace.Contains("Default web resource is not specified"));
    EXPECT_FALSE(Listening(free));
}

TEST_F(StreamingManagement, StartsOnceStopsAndARetryAfterAFailedStartListens) {
    ASSERT_TRUE(Start());
    EXPECT_TRUE(Listening(port));
    TraceCapture trace;
    // Starting a running server is a success that changes nothing, and the same goes for stopping
    // a stopped one below.
    EXPECT_EQ(management().Start(), VEMO_OK);
    EXPECT_TRUE(trace.Contains("Start: Web server is already running"));
    EXPECT_EQ(Ask("GET", "/").body, "<p>streaming</p>");
    EXPECT_EQ(management().Stop(), VEMO_OK);
    EXPECT_FALSE(Listening(port));
    EXPECT_EQ(management().Stop(), VEMO_OK);

    // The port is taken: the start fails, and the next one really listens.
    ManagementRig other;
    ASSERT_TRUE(other.StartEnabled());
    vemo::SetProperty(&management(), L"Port", static_cast<int64_t>(other.Port()));
    // The other rig's server holds this port, so the bind cannot succeed.
    EXPECT_EQ(management().Start(), VEMO_FAIL);
    EXPECT_TRUE(trace.Contains("Failed to start web server"));
    other.settings->StopManagementServer();
    EXPECT_EQ(management().Start(), VEMO_OK);
    // An OK from Start is no proof by itself, since a server that believes it is running returns
    // it too. The request does prove it, and it has to go to the port the other server gave up.
    port = other.Port();
    EXPECT_EQ(Ask("GET", "/headset").status, 200);
}

TEST_F(StreamingManagement, ListsTheSavedPropertiesOfEachTarget) {
    ASSERT_TRUE(Start());
    HttpAnswer answer = Ask("GET", "/headset");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.reason, "Ok");
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    EXPECT_EQ(answer.headers["cache-control"], "no-store, no-cache, must-revalidate, max-age=0");
    // The listing is not const, so [] on a missing member yields null and the comparison fails
    // instead of the lookup going wrong. It also adds that member, which is why absence is checked
    // with contains.
    json listing = json::parse(answer.body);
    EXPECT_EQ(listing["Port"]["Type"], "int64");
    EXPECT_EQ(listing["Port"]["Val"], 1235);
    EXPECT_EQ(listing["Port"]["Default"], 1235);
    EXPECT_EQ(listing["Port"]["Min"], 0);
    EXPECT_EQ(listing["Port"]["Max"], 65535);
    EXPECT_EQ(listing["Port"]["Desc"], "Port");
    EXPECT_FALSE(listing.contains("CfgPath"));  // never saved, never listed

    // Each path reads a different storage: the application settings, the quality controller and
    // the display pipeline.
    listing = json::parse(Ask("GET", "/application").body);
    EXPECT_EQ(listing["EnableManagementServer"]["Val"], false);
    EXPECT_EQ(listing["ManagementServerPort"]["Max"], 32767);
    listing = json::parse(Ask("GET", "/qos").body);
    EXPECT_EQ(listing["TargetFramerate"]["Type"], "float");
    listing = json::parse(Ask("GET", "/display").body);
    EXPECT_TRUE(listing.contains("EyeResolution"));
    // No audio pipeline: its storage cannot be served.
    answer = Ask("GET", "/audio");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "Internal Server Error - property storage is NULL");
}

TEST_F(StreamingManagement, PostsChangePropertiesAndTellWhenARestartIsNeeded) {
    ASSERT_TRUE(Start());
    // A body gives a property either as an object with Type and Val or as the bare value. Expected
    // are 204 with no text for a change that applies at once, 200 with "Restart Required" for one
    // that does not, 400 for a bad value, name or syntax, and 403 for a property closed to HTTP.
    // Port 70000 fails because the listed maximum is 65535.
    struct Case {
        std::string path;
        std::string body;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"/headset", R"({"Microphone":{"Type":"bool","Val":true}})", 204, ""},
        {"/headset", R"({"Hostname":"living-room"})", 200, "Restart Required"},
        {"/display", R"({"EyeResolution":{"width":1600,"height":1200}})", 200, "Restart Required"},
        {"/qos", R"({"TargetFramerate":90})", 204, ""},
        {"/application", R"({"PairingModeEnabled":{"Type":"bool","Val":true}})", 204, ""},
        {"/headset", R"({"Port":70000})", 400, "Property 'Port' is not valid"},
        {"/headset", R"({"NoSuchProperty":1})", 400, "Property 'NoSuchProperty' is not valid"},
        {"/headset", R"({"CfgPath":{"Type":"wstring","Val":"/tmp/x.json"}})", 403,
         "Forbidden - property 'CfgPath' cannot be set over HTTP"},
        {"/headset", R"({"LogPath":"/tmp"})", 403, "Forbidden - property 'LogPath' cannot be set over HTTP"},
        {"/headset", "{", 400, "Invalid syntax - failed to parse"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output, since all cases share the same two checks.
        SCOPED_TRACE(c.path + " " + c.body);
        const HttpAnswer answer = Ask("POST", c.path, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.text);
    }
    // A page elsewhere cannot post.
    EXPECT_EQ(Ask("POST", "/headset", R"({"Microphone":false})", {"Origin:http://attacker.example"}).status, 403);
    // The storages have no locks of their own: they are read once the serving thread has ended.
    management().Stop();
    bool microphone = false;
    ASSERT_EQ(vemo::GetProperty(server.GetPtr(), L"Microphone", &microphone), VEMO_OK);
    // Still true, so the refused post above, which carried false, changed nothing.
    EXPECT_TRUE(microphone);
    EXPECT_EQ(vemo::GetPropertyString(server.GetPtr(), L"Hostname"), "living-room");
    vemo::VemoSize eyes{};
    ASSERT_EQ(vemo::GetProperty(server->Pipeline(), L"EyeResolution", &eyes), VEMO_OK);
    EXPECT_EQ(eyes.width, 1600);
    EXPECT_EQ(eyes.height, 1200);
    bool pairing = false;
    ASSERT_EQ(vemo::GetProperty(app.GetPtr(), L"PairingModeEnabled", &pairing), VEMO_OK);
    EXPECT_TRUE(pairing);
    // The 403 must also have left the value alone, not just reported a refusal.
    EXPECT_NE(vemo::GetPropertyWString(server.GetPtr(), L"CfgPath"), L"/tmp/x.json");
}

TEST_F(StreamingManagement, SaveRestartAndExitAnswerWithAndWithoutCallbacks) {
    ASSERT_TRUE(Start());
    HttpAnswer answer = Ask("POST", "/save", {}, {}, Client::kCurl);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "Settings saved");
    EXPECT_TRUE(std::filesystem::exists(folder.File("settings.json")));
    // From here on the fake fails each save, so only the error answer is expected.
    server->failSave = true;
    answer = Ask("POST", "/save");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, "Failed to save settings");

    // With no callback registered the requests are still answered, and the reason phrase tells
    // what was asked for.
    answer = Ask("POST", "/restart", {}, {}, Client::kCurl);
    EXPECT_EQ(answer.status, 204);
    EXPECT_EQ(answer.reason, "Server restarted");
    EXPECT_EQ(Ask("POST", "/exit").reason, "Server stopped");

    RecordingCallback callback;
    ASSERT_EQ(management().RegisterCallback(&callback), VEMO_OK);
    EXPECT_EQ(management().RegisterCallback(&callback), VEMO_ALREADY_INITIALIZED);
    EXPECT_EQ(Ask("POST", "/restart").status, 204);
    EXPECT_EQ(Ask("POST", "/exit").status, 204);
    // Restart arrives as 1 and exit as 0. Each appears once, so the refused second registration
    // did not make the callback run twice, and the requests sent before registration left nothing
    // behind.
    EXPECT_EQ(callback.Events(), (std::vector<int32_t>{1, 0}));

    // A callback that stops the server on its own serving thread: answered, then closed.
    callback.pStopOnEvent = &management();
    answer = Ask("POST", "/exit");
    EXPECT_EQ(answer.status, 204);
    // The 204 can reach the client before the port is closed, because the stop is finished
    // elsewhere: a thread cannot wait for its own end. Hence the polling instead of a single
    // check.
    EXPECT_TRUE(WaitFor([&] { return !Listening(port); }));
    management().Stop();  // waits for the stop handed over
    EXPECT_EQ(callback.Events(), (std::vector<int32_t>{1, 0, 0}));
    // The callback lives on this test's stack and is gone before TearDown stops the server, so it
    // is taken out here.
    EXPECT_EQ(management().UnregisterCallback(&callback), VEMO_OK);
    EXPECT_EQ(management().UnregisterCallback(&callback), VEMO_NOT_FOUND);
}

TEST_F(StreamingManagement, UsersAndStatisticsOfEveryUser) {
    // The users are added before Start, so the list does not change while the serving thread reads
    // it. The fourth argument is the role: 0 is shown as master and 1 as viewer.
    server->users.push_back(new FakeUser("HS-1", "127.0.0.2", "Android", 0, 12.5));
    server->users.push_back(new FakeUser("HS-2", "127.0.0.3", "Linux", 1, 20.0));
    ASSERT_EQ(vemo::SetProperty(server.GetPtr(), L"Port", int64_t{1236}), VEMO_OK);
    ASSERT_TRUE(Start());
    const json users = json::parse(Ask("GET", "/users").body);
    // Comparing parsed values ignores the order of members within a user, but the order of the
    // users counts.
    EXPECT_EQ(users, json::parse(R"({"users":[{"address":"127.0.0.2","platform":"Android","role":"master"},)"
                                 R"({"address":"127.0.0.3","platform":"Linux","role":"viewer"}]})"));
    const json stats = json::parse(Ask("GET", "/stats").body);
    EXPECT_GT(stats["time"].get<int64_t>(), 1700000000);
    ASSERT_EQ(stats["stats"].size(), 2u);
    EXPECT_EQ(stats["stats"][0]["ID"], "HS-1");
    EXPECT_EQ(stats["stats"][0]["Latency"], 12.5);
    EXPECT_EQ(stats["stats"][1]["FramesSent"], 42);
    // These depend on the machine, so only their presence is checked, not their values.
    for (const char* member : {"uptime", "GpuClk", "GpuUsage", "GpuTemp", "CpuClk", "CpuTemp"}) {
        EXPECT_TRUE(stats["server"].contains(member)) << member;
    }
}

TEST_F(StreamingManagement, AReplacedControllerStaysAliveUntilTheServerStops) {
    // Declared before the controller that counts its destruction here, so the counter outlives it.
    std::atomic<int> destroyed{0};
    server->SetQoS(vemo::VemoInterfacePtr_T<nerin::NerinQoS>(new FakeQoS(&destroyed)));
    ASSERT_TRUE(Start());
    // The new controller gets no counter, so the count speaks for the replaced one alone. A
    // request in progress could still be using that one, so the swap must not destroy it.
    server->SetQoS(vemo::VemoInterfacePtr_T<nerin::NerinQoS>(new FakeQoS()));
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(Ask("GET", "/qos").status, 200);
    EXPECT_EQ(Ask("POST", "/qos", R"({"TargetFramerate":60})").status, 204);
    management().Stop();
    // Stopping ends the serving thread, and only then is the last reference to the old controller
    // dropped.
    EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(StreamingManagement, AnswersToItsOwnIdentityAndTheStorageFaces) {
    vemo::VemoInterfacePtr pServer;
    ASSERT_EQ(server->GetManagementServer(&pServer), VEMO_OK);
    // The pointer handed out must lead to both the management interface and the property storage,
    // as callers may hold nothing but the base interface.
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<nerin::NerinManagementServer>::QueryFrom(pServer.GetPtr()));
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx>::QueryFrom(pServer.GetPtr()));
    void* pOut = nullptr;
    // An interface that belongs to another object is refused, though the server knows that object.
    EXPECT_EQ(pServer->QueryInterface(nerin::NerinQoS::IID(), &pOut), VEMO_NO_INTERFACE);
    // SetUp sets only the web root, so these two values are there without the fixture's doing.
    EXPECT_EQ(vemo::GetPropertyString(&management(), L"Default"), "index.html");
    EXPECT_EQ(vemo::GetPropertyString(&management(), L"BindInterface"), "*");
}

}  // namespace

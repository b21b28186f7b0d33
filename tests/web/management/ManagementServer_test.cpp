// The driver's management server on real driver settings (over a fake
// streaming server), asked by curl and by Python's http.client on loopback.
#include "ManagementServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "HTTPSessionContext.h"
#include "ManagementRig.h"
#include "OpenVRCmdRequestHandler.h"
#include "SetPropertiesRequestHandler.h"
#include "TraceCapture.h"
#include "VemoPropertyStorage.h"
#include "WebTestSupport.h"

namespace {

using nlohmann::json;

// The names are in lower case because they serve as keys into HttpAnswer::headers. Values are
// compared as whole strings, so even the order of the cache-control directives counts.
const char* const kNoCacheHeaders[][2] = {
    {"cache-control", "no-store, no-cache, must-revalidate, max-age=0"},
    {"expires", "0"},
    {"pragma", "no-cache"},
    {"vary", "*"},
    {"connection", "close"},
};

// The value goes in as raw JSON text, so a string value needs its own quotes: Variant("string",
// R"("maybe")") gives {"Type":"string","Val":"maybe"}, while Variant("bool", "true") gives
// {"Type":"bool","Val":true}. Nothing is escaped.
std::string Variant(const char* type, const std::string& value) {
    return std::string(R"({"Type":")") + type + R"(","Val":)" + value + "}";
}

// Puts one property into the list that /setprops takes. With name A and variant V the body is
// {"Properties":[{"A":V}]}; a request that sets several properties has one object for each in the
// array.
std::string SetBody(const std::string& name, const std::string& variant) {
    return R"({"Properties":[{")" + name + R"(":)" + variant + "}]}";
}

bool HaveClient(Client client) { return HaveProgram(client == Client::kPython ? "python3" : "curl"); }

// Runs each test once per HTTP client, so an answer has to satisfy two independent parsers.
// GoogleTest makes a new fixture for each run, and with it a new rig, so properties set by one
// test do not reach the next.
class ManagementEndpoints : public ::testing::TestWithParam<Client> {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can count
    // on a client program and a listening server.
    void SetUp() override {
        if (!HaveClient(GetParam())) {
            GTEST_SKIP() << NameOf(GetParam()) << " is not installed";
        }
        ASSERT_TRUE(rig.StartEnabled()) << "no free port below 32768 on 127.0.0.1";
    }

    // A missing answer is recorded as a failure, but the test goes on with the empty result. Tests
    // in which a dropped connection is acceptable call Send directly instead.
    HttpAnswer Ask(const std::string& method, const std::string& path, const std::string& body = {},
                   const std::vector<std::string>& headers = {}) {
        HttpAnswer answer = Send(GetParam(), rig.Port(), method, path, body, headers);
        EXPECT_TRUE(answer.answered) << method << " " << path;
        return answer;
    }

    // For requests that must succeed. Parsing is told not to throw, so a body that is not JSON
    // becomes a discarded value after the status and type checks have already reported on the
    // answer.
    json AskJson(const std::string& method, const std::string& path, const std::string& body = {}) {
        HttpAnswer answer = Ask(method, path, body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.headers["content-type"], "application/json");
        return json::parse(answer.body, nullptr, false);
    }

    // Reads a boolean setting from the storage itself and not over HTTP, so a check on what a
    // request changed does not depend on /getprops.
    bool Property(const wchar_t* name) {
        bool value = false;
        EXPECT_EQ(vemo::GetProperty(rig.settings.GetPtr(), name, &value), VEMO_OK);
        return value;
    }

    ManagementRig rig;
};

// Without the name function GoogleTest would number the runs; with it a failure shows which client
// saw it.
INSTANTIATE_TEST_SUITE_P(Clients, ManagementEndpoints, ::testing::Values(Client::kPython, Client::kCurl),
                         [](const auto& info) { return info.param == Client::kPython ? "Python" : "Curl"; });

// Every refusal and its text, as the handlers give them.
TEST_P(ManagementEndpoints, ErrorAnswersCarryTheirTexts) {
    // The reason phrase is checked apart from the code because equal codes can differ in it: an
    // unknown property gives 404 "Not found", an unrouted path 404 "Not Found".
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        int status;
        const char* reason;
        std::string text;
    };
    // All cases run against one server in this order. Some texts depend on how input is read:
    // command -1 is reported as an unsigned 32-bit number, 4294967295, and parameter positions
    // count from zero, so the 5 after one good parameter is "@1". A command fails with 400 when
    // its parameters do not fit and with 500 when they fit but name an unknown headset.
    const Case cases[] = {
        {"GET", "/getprops", "", 400, "Bad Request", "Missing properties list"},
        {"GET", "/getprops?val=PairingModeEnabled&foo=1", "", 400, "Bad Request", "Invalid parameter 'foo'"},
        {"GET", "/getprops?val=NoSuchProperty", "", 404, "Not found", "Property 'NoSuchProperty' not found"},
        {"POST", "/setprops", "not json", 400, "Bad Request", "Invalid syntax - failed to parse"},
        {"POST", "/setprops", "{}", 400, "Bad Request", R"(Invalid syntax - "Properties" is missing or not an array)"},
        {"PUT", "/setprops", R"({"Properties":{}})", 400, "Bad Request",
         R"(Invalid syntax - "Properties" is missing or not an array)"},
        {"POST", "/setprops", R"({"Properties":[1]})", 400, "Bad Request",
         "Invalid syntax - Invalid syntax around Properties[0]"},
        {"POST", "/setprops", R"({"Properties":[{"VideoBitrate":5}]})", 400, "Bad Request",
         "Property 'VideoBitrate' is not a Variant"},
        {"POST", "/setprops", SetBody("NoSuchProperty", Variant("bool", "true")), 400, "Bad Request",
         "Property 'NoSuchProperty' is not valid"},
        {"POST", "/setprops", SetBody("PairingModeEnabled", Variant("string", R"("maybe")")), 400, "Bad Request",
         "Property 'PairingModeEnabled' is not valid"},
        {"PUT", "/setprops", SetBody("CfgPath", Variant("wstring", R"("/tmp/elsewhere.json")")), 403, "Forbidden",
         "Forbidden - property 'CfgPath' cannot be set over HTTP"},
        {"POST", "/setprops", SetBody("LogPath", Variant("wstring", R"("/tmp")")), 403, "Forbidden",
         "Forbidden - property 'LogPath' cannot be set over HTTP"},
        {"POST", "/exec", "[", 400, "Bad Request", "Invalid syntax - failed to parse"},
        {"POST", "/exec", R"({"Params":[]})", 400, "Bad Request", "Invalid syntax - missing the 'Cmd' tag"},
        {"POST", "/exec", R"({"Cmd":{},"Params":[]})", 400, "Bad Request", "Invalid syntax - missing the 'Cmd' tag"},
        {"POST", "/exec", R"({"Cmd":5,"Params":[]})", 400, "Bad Request", "Invalid syntax - input command 5"},
        {"POST", "/exec", R"({"Cmd":-1,"Params":[]})", 400, "Bad Request",
         "Invalid syntax - input command 4294967295"},
        {"POST", "/exec", R"({"Cmd":1})", 400, "Bad Request", "Invalid syntax - missing the 'Params' array"},
        {"POST", "/exec", R"({"Cmd":0,"Params":[{"Type":"string","Val":"a"},5]})", 400, "Bad Request",
         "Invalid syntax - input parameter @1 is not a valid Variant type"},
        {"POST", "/exec", R"({"Cmd":0,"Params":[]})", 400, "Bad Request",
         "Invalid syntax - invalid parameters passed to command 0"},
        {"POST", "/exec", R"({"Cmd":4,"Params":[{"Type":"string","Val":"a"}]})", 400, "Bad Request",
         "Invalid syntax - invalid parameters passed to command 4"},
        {"POST", "/exec", R"({"Cmd":0,"Params":[{"Type":"string","Val":"nobody"}]})", 500, "Internal Server Error",
         "Internal Server Error - command 0 failed"},
        {"POST", "/exec", R"({"Cmd":4,"Params":[{"Type":"string","Val":"nobody"},{"Type":"string","Val":"x"}]})",
         500, "Internal Server Error", "Internal Server Error - command 4 failed"},
    };
    for (const Case& c : cases) {
        // Puts method, path and body into the failure message, since the expectations below are
        // the same lines for each case.
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        HttpAnswer answer = Ask(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.reason, c.reason);
        EXPECT_EQ(answer.headers["content-type"], "text/plain");
        EXPECT_EQ(answer.body, c.text);
        for (const auto& [name, value] : kNoCacheHeaders) {
            EXPECT_EQ(answer.headers[name], value) << name;
        }
    }
    // Nothing the refusals named was changed.
    EXPECT_FALSE(Property(L"PairingModeEnabled"));
    // CfgPath is read from the streaming server's storage, which Property does not look at. The
    // check is only against the path that the refused PUT carried.
    EXPECT_NE(vemo::GetPropertyWString(rig.server.GetPtr(), L"CfgPath"), L"/tmp/elsewhere.json");
}

// Walks one server through three states: no headset, an active headset after a restart with
// another network setting, and the headset cleared again. InUse and the Headset object have to
// follow the active headset each time.
TEST_P(ManagementEndpoints, StatusTellsWhereTheServiceListensAndWhichHeadsetIsActive) {
    HttpAnswer answer = Ask("GET", "/status");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.reason, "OK");
    for (const auto& [name, value] : kNoCacheHeaders) {
        EXPECT_EQ(answer.headers[name], value) << name;
    }
    json status = json::parse(answer.body);
    // With no active headset the key itself is absent. A null value would not pass, because
    // contains is true for a key that holds null.
    EXPECT_FALSE(status.contains("Headset")) << answer.body;
    EXPECT_EQ(status["Server"]["InUse"], false);
    EXPECT_EQ(status["Server"]["Network"], "UDP");
    EXPECT_EQ(status["Server"]["Port"], 1235);
    EXPECT_TRUE(status["Server"].contains("Host"));

    // The server's storage has no lock of its own: it changes while no request is served.
    rig.settings->StopManagementServer();
    // The property holds a number while the status shows a word: 1 appears as "TCP", the value
    // before it as "UDP".
    ASSERT_EQ(vemo::SetProperty(rig.server.GetPtr(), L"Network", int64_t{1}), VEMO_OK);
    // Ask takes rig.Port() anew for each request, so the requests below reach the restarted server
    // even if its port has changed.
    ASSERT_TRUE(rig.StartEnabled());
    rig.settings->SetActiveHeadset("HS-1", "Quest");
    status = AskJson("GET", "/status");
    EXPECT_EQ(status["Server"]["InUse"], true);
    EXPECT_EQ(status["Server"]["Network"], "TCP");
    EXPECT_EQ(status["Headset"]["ID"], "HS-1");
    EXPECT_EQ(status["Headset"]["Model"], "Quest");

    rig.settings->ClearActiveHeadset(true);
    EXPECT_FALSE(AskJson("GET", "/status").contains("Headset"));
}

TEST_P(ManagementEndpoints, GetpropsReadsTheNamedPropertiesAndTheHeadsetTable) {
    // Three different keys, val, val1 and value, each name a property here, whereas a key such as
    // foo is refused with 400 in the error test. This lets a query name several properties without
    // repeating a key.
    json answer = AskJson("GET", "/getprops?val=PairingModeEnabled&val1=VideoBitrate&value=HeadsetProfile");
    EXPECT_FALSE(answer.contains("Headsets"));
    // Compares the whole object, so an extra field beside Type and Val would fail too.
    EXPECT_EQ(answer["Properties"]["PairingModeEnabled"], json::parse(R"({"Type":"bool","Val":false})"));
    EXPECT_EQ(answer["Properties"]["VideoBitrate"]["Type"], "int64");
    EXPECT_EQ(answer["Properties"]["HeadsetProfile"]["Val"], 1);

    answer = AskJson("GET", "/getprops?val=PairingModeEnabled&listSupportedHeadsets=true");
    ASSERT_TRUE(answer["Headsets"].is_array());
    ASSERT_FALSE(answer["Headsets"].empty());
    EXPECT_TRUE(answer["Headsets"][0].contains("Idx"));
    EXPECT_TRUE(answer["Headsets"][0]["Val"].is_string());
    EXPECT_TRUE(answer["Properties"].contains("PairingModeEnabled"));

    // Only the exact text "true" asks for the table.
    answer = AskJson("GET", "/getprops?listSupportedHeadsets=1");
    EXPECT_FALSE(answer.contains("Headsets"));
    // The table parameter alone counts as a valid request: it gets 200 and an empty Properties
    // object, while /getprops without any query gets 400.
    EXPECT_EQ(answer["Properties"], json::object());
}

TEST_P(ManagementEndpoints, SetpropsAppliesInOrderKeepsEarlierSetsAndRewritesTheSettingsFile) {
    // The file is removed first, so text found in it afterwards must come from this request and
    // not from an earlier save.
    std::filesystem::remove(rig.sandbox.SettingsFile());
    HttpAnswer answer = Ask("POST", "/setprops", SetBody("PairingModeEnabled", Variant("bool", "true")));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.reason, "OK");
    EXPECT_TRUE(Property(L"PairingModeEnabled"));
    // Read right after the answer, without waiting: the save has to be finished before the client
    // is told 200.
    const std::string file = ReadFile(rig.sandbox.SettingsFile());
    EXPECT_NE(file.find("PairingModeEnabled"), std::string::npos) << file;

    // The second element is out of range: the first stays set.
    answer = Ask("PUT", "/setprops",
                 R"({"Properties":[{"PairedHeadsetsOnly":{"Type":"bool","Val":true}},)"
                 R"({"VideoBitrate":{"Type":"int64","Val":1}},{"UseControllers":{"Type":"bool","Val":false}}]})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "Property 'VideoBitrate' is not valid");
    EXPECT_TRUE(Property(L"PairedHeadsetsOnly"));
    // The third element asked for false. Still true means that the list is worked through in order
    // and stops at the first refused element: the first is applied, the second refused, the third
    // not reached.
    EXPECT_TRUE(Property(L"UseControllers"));
    // The admission of the next headset reads it through the settings' property face, as here.
    EXPECT_EQ(AskJson("GET", "/getprops?val=PairedHeadsetsOnly")["Properties"]["PairedHeadsetsOnly"]["Val"], true);
}

// Probes the limit from both sides: 65536 bytes are taken by both posting paths, and one byte more
// is refused on /setprops without changing the property.
TEST_P(ManagementEndpoints, BodiesUpTo65536BytesAreReadAndLongerOnesRefused) {
    const std::string head = SetBody("PairingModeEnabled", Variant("bool", "true"));
    // Spaces after the closing brace are legal JSON whitespace, so the body grows to the exact
    // limit and still parses to the same request.
    const std::string exact = head + std::string(65536 - head.size(), ' ');
    ASSERT_EQ(exact.size(), 65536u);
    HttpAnswer answer = Ask("POST", "/setprops", exact);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(Property(L"PairingModeEnabled"));

    const std::string over = SetBody("PairingModeEnabled", Variant("bool", "false")) + std::string(65537, ' ');
    // The JSON stands whole at the front and asks for false, so a server that read only part of
    // the body would show it in the property below. Send is called directly because the connection
    // may end without an answer, which Ask would record as a failure.
    answer = Send(GetParam(), rig.Port(), "POST", "/setprops", over.substr(0, 65537));
    // The HTTP server refuses a body over the bound before any handler reads it.
    EXPECT_FALSE(answer.answered && answer.status < 400) << answer.status;
    // Still true from the first request, so the longer body had no effect.
    EXPECT_TRUE(Property(L"PairingModeEnabled"));
    const std::string command = R"({"Cmd":1,"Params":[]})";
    answer = Ask("POST", "/exec", command + std::string(65536 - command.size(), ' '));
    EXPECT_EQ(answer.status, 200) << answer.body;
}

// The steps build on each other. Two headsets are paired, listed (2), one is renamed (4), the
// active one is asked for (3), one is unpaired by its ID (0) and the rest are unpaired together
// (1). Moving a step changes what the later ones find.
TEST_P(ManagementEndpoints, ExecRunsTheCommandsOfTheTable) {
    // HS-2 is paired first on purpose: the listing below starts with HS-1, so its order is not the
    // order of pairing.
    ASSERT_TRUE(rig.settings->PairHeadset("HS-2", "Focus"));
    ASSERT_TRUE(rig.settings->PairHeadset("HS-1", "Quest"));
    json answer = AskJson("POST", "/exec", R"({"Cmd":2,"Params":[]})");
    EXPECT_EQ(answer["Cmd"], 2);
    // The list is flat, three values to a headset: ID, model, name. Two headsets give six values,
    // so index 4 is the second one's model (3 + 1) and index 2 the first one's name.
    ASSERT_EQ(answer["Results"].size(), 6u) << answer.dump();
    EXPECT_EQ(answer["Results"][0], json::parse(R"({"Type":"string","Val":"HS-1"})"));
    EXPECT_EQ(answer["Results"][4]["Val"], "Focus");

    // The command number may also arrive as a string: "4" is accepted, and the answer gives it
    // back as the number 4.
    answer = AskJson("POST", "/exec",
                     R"({"Cmd":"4","Params":[{"Type":"string","Val":"HS-1"},{"Type":"string","Val":"Desk"}]})");
    EXPECT_EQ(answer, json::parse(R"({"Cmd":4,"Results":[]})"));
    EXPECT_EQ(AskJson("POST", "/exec", R"({"Cmd":2,"Params":[]})")["Results"][2]["Val"], "Desk");

    // No active headset is an empty result with status 200, not an error.
    EXPECT_EQ(AskJson("POST", "/exec", R"({"Cmd":3,"Params":[]})")["Results"], json::array());
    rig.settings->SetActiveHeadset("HS-1", "Quest");
    answer = AskJson("POST", "/exec", R"({"Cmd":3,"Params":[]})");
    ASSERT_EQ(answer["Results"].size(), 3u);
    EXPECT_EQ(answer["Results"][0]["Val"], "HS-1");
    EXPECT_EQ(answer["Results"][1]["Val"], "Quest");

    answer = AskJson("POST", "/exec", R"({"Cmd":0,"Params":[{"Type":"string","Val":"HS-2"}]})");
    EXPECT_EQ(answer, json::parse(R"({"Cmd":0,"Results":[]})"));
    EXPECT_FALSE(rig.settings->IsHeadsetPaired("HS-2"));
    // The file of paired headsets has to be up to date once the answer is back: the unpaired ID is
    // gone from it and the other one is kept.
    EXPECT_NE(ReadFile(rig.sandbox.PairedFile()).find("HS-1"), std::string::npos);
    EXPECT_EQ(ReadFile(rig.sandbox.PairedFile()).find("HS-2"), std::string::npos);

    // Takes no ID and drops the headsets that are still paired, here HS-1.
    EXPECT_EQ(AskJson("POST", "/exec", R"({"Cmd":1,"Params":[]})"), json::parse(R"({"Cmd":1,"Results":[]})"));
    EXPECT_FALSE(rig.settings->IsHeadsetPaired("HS-1"));
}

TEST_P(ManagementEndpoints, ChangesFromAnotherOriginAreRefused) {
    // An origin is scheme, host and port together, so the server's own one includes the port this
    // rig listens on.
    const std::string own = "Origin:http://127.0.0.1:" + std::to_string(rig.Port());
    const std::string body = SetBody("PairingModeEnabled", Variant("bool", "true"));
    // Three ways to be foreign: another host, the "null" that browsers send for pages without an
    // origin of their own, and the same address with another port.
    const char* const foreign[] = {"Origin:http://attacker.example", "Origin:null",
                                   "Origin:http://127.0.0.1:1"};
    for (const char* origin : foreign) {
        for (const char* path : {"/setprops", "/exec"}) {
            SCOPED_TRACE(std::string(origin) + " " + path);
            // Each path gets a body it would otherwise accept, so a 403 can come only from the
            // Origin header and not from a syntax error.
            const HttpAnswer answer = Ask("POST", path, path == std::string("/exec") ? R"({"Cmd":1,"Params":[]})" : body,
                                          {origin});
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.body, "Forbidden - requests from another origin cannot change settings");
        }
    }
    EXPECT_FALSE(Property(L"PairingModeEnabled"));
    // Reading stays open to any page: a browser keeps the answer from a foreign one.
    EXPECT_EQ(Ask("GET", "/status", {}, {"Origin:http://attacker.example"}).status, 200);
    // The same body with the server's own origin goes through, which shows that the header is
    // compared and not refused for merely being there.
    EXPECT_EQ(Ask("POST", "/setprops", body, {own}).status, 200);
    EXPECT_TRUE(Property(L"PairingModeEnabled"));
}

// A route is method and path together. A known path asked with the wrong method gets 404 like an
// unknown one, not 405.
TEST_P(ManagementEndpoints, OtherMethodsAndPathsAreNotRouted) {
    HttpAnswer answer = Ask("DELETE", "/status");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.reason, "Not Found");
    EXPECT_EQ(Ask("GET", "/setprops").status, 404);  // the file handler: no such file
    EXPECT_EQ(Ask("GET", "/exec").status, 404);
    EXPECT_EQ(Ask("POST", "/getprops", "{}").status, 404);
}

// The listening decision.
TEST(ManagementServerStart, DisabledByDefaultNothingListensEnabledItListensOnItsPort) {
    ManagementRig rig;
    const uint16_t port = FreeManagementPort();
    ASSERT_NE(port, 0);
    // Only the port is set; the enable flag keeps its default, so the next start must leave this
    // port closed.
    ASSERT_EQ(vemo::SetProperty(rig.app.GetPtr(), L"ManagementServerPort", static_cast<int64_t>(port)), VEMO_OK);
    // A disabled server is not an error: the call gives VEMO_OK either way, and only a connection
    // attempt tells whether something listens.
    EXPECT_EQ(rig.settings->StartManagementServer(), VEMO_OK);
    EXPECT_FALSE(Listening(port));

    ASSERT_TRUE(rig.StartEnabled());
    EXPECT_TRUE(Listening(rig.Port()));
    EXPECT_EQ(rig.settings->StopManagementServer(), VEMO_OK);
    EXPECT_FALSE(Listening(rig.Port()));
    // Stopping a server that is already stopped also succeeds, so callers need not track its
    // state.
    EXPECT_EQ(rig.settings->StopManagementServer(), VEMO_OK);
}

// Builds the server directly, without the rig's settings object starting it, and leaves out one of
// its needs at a time. Start must then return false.
TEST(ManagementServerStart, StaysClosedWithoutReadableSettingsOrTheSettingsFaces) {
    ManagementRig rig;
    // Enabled here so that the refusals below come from the missing parts; with the flag off, the
    // last server would stay closed for that reason alone.
    vemo::SetProperty(rig.app.GetPtr(), L"EnableManagementServer", true);
    TraceCapture trace;
    // No application settings.
    tarn::ManagementServer withoutApp(static_cast<OpenVRCmd*>(rig.settings.GetPtr()), rig.server.GetPtr(), nullptr,
                                      rig.sandbox.ModuleFolder(), "127.0.0.1");
    EXPECT_FALSE(withoutApp.Start());
    EXPECT_TRUE(trace.Contains("appSettings is NULL"));
    // Settings whose enable flag cannot be read: the fake server has none.
    tarn::ManagementServer unreadable(static_cast<OpenVRCmd*>(rig.settings.GetPtr()), rig.server.GetPtr(),
                                      rig.server.GetPtr(), rig.sandbox.ModuleFolder(), "127.0.0.1");
    EXPECT_FALSE(unreadable.Start());
    // Something without a property storage as the headset settings.
    tarn::ManagementServer faceless(nullptr, rig.server.GetPtr(), rig.app.GetPtr(), rig.sandbox.ModuleFolder(),
                                    "127.0.0.1");
    // The application settings are readable and enabled this time, so the start gets as far as the
    // headset settings. A null there is reported in the same words as an object without the
    // interface.
    EXPECT_FALSE(faceless.Start());
    EXPECT_TRUE(trace.Contains("Headset does not implement VemoPropertyStorageEx"));
}

TEST(ManagementServerStart, ABusyPortFailsTheStartAndARestartListensAgain) {
    ManagementRig first;
    ASSERT_TRUE(first.StartEnabled());
    ManagementRig second;
    vemo::SetProperty(second.app.GetPtr(), L"EnableManagementServer", true);
    // Points the second server at the port that the first one holds.
    vemo::SetProperty(second.app.GetPtr(), L"ManagementServerPort", static_cast<int64_t>(first.Port()));
    // VEMO_OK comes back although the port is taken, so the result alone does not show whether the
    // server listens.
    EXPECT_EQ(second.settings->StartManagementServer(), VEMO_OK);
    first.settings->StopManagementServer();
    // Nobody listens once the first server stops: the second one did not get the port and does not
    // try again by itself.
    EXPECT_FALSE(Listening(first.Port()));
    // A fresh start call is what takes the freed port.
    second.settings->StartManagementServer();
    EXPECT_TRUE(Listening(first.Port()));
}

TEST(ManagementServerMonitor, AnExternalEditOfThePairedFileShowsWithinTwoSeconds) {
    if (!HaveProgram("python3")) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Uses the monitor's own default interval, because the two-second limit only means something
    // at the pace the driver really uses.
    ManagementRig rig({}, SettingsFileMonitor::kDefaultIntervalMs);
    ASSERT_TRUE(rig.StartEnabled());
    // Asks the running server for its paired list, so the answer covers the whole way from file to
    // monitor to settings to HTTP.
    const auto paired = [&] {
        const HttpAnswer answer = Send(Client::kPython, rig.Port(), "POST", "/exec", R"({"Cmd":2,"Params":[]})");
        return answer.body.find("HS-EXTERNAL") != std::string::npos;
    };
    // The ID must be absent before the edit, or the wait below would succeed at once and prove
    // nothing.
    ASSERT_FALSE(paired());
    const auto start = std::chrono::steady_clock::now();
    WriteFile(rig.sandbox.PairedFile(), R"({"Headsets": [{"ID": "HS-EXTERNAL", "Type": "Quest"}]})");
    EXPECT_TRUE(WaitFor(paired, std::chrono::milliseconds(2000)));
    // Half a second more than the wait itself, as room for the file write and a last request that
    // was already under way.
    EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// The handlers' own bound, which the HTTP server's refusal hides from clients.
TEST(ManagementHandlers, ABodyDeclaredLongerThan65536BytesIsRejected) {
    ManagementRig rig;
    const vemo::VemoInterfacePtr_T<tarn::WebServer::RequestHandler> handlers[] = {
        new tarn::SetPropertiesRequestHandler(static_cast<OpenVRCmd*>(rig.settings.GetPtr())),
        new tarn::OpenVRCmdRequestHandler(static_cast<OpenVRCmd*>(rig.settings.GetPtr())),
    };
    for (const auto& pHandler : handlers) {
        // The last accepted and the first refused length, tried on both handlers.
        for (const int64_t length : {int64_t{65536}, int64_t{65537}}) {
            vemo::VemoInterfacePtr_T<tarn::WebServerImpl::HTTPSessionContext> pContext =
                new tarn::WebServerImpl::HTTPSessionContext(pHandler, "x", {}, {});
            // Only the declared length is large: the piece handed over below has 37 bytes. The
            // refusal therefore has to rest on the declaration, before the data itself has grown
            // past the limit.
            pContext->SetRequestContent("application/json", length);
            // One body serves both handlers: each finds the keys it needs and is not disturbed by
            // those of the other.
            const std::string piece = R"({"Cmd":1,"Params":[],"Properties":[]})";
            // The handler is called without a server around it, so its answer can be read from the
            // context as soon as the call returns.
            pHandler->OnBody(pContext, reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
            const std::string body(reinterpret_cast<const char*>(pContext->GetResponseBody()),
                                   pContext->GetResponseBodySize());
            if (length > 65536) {
                EXPECT_EQ(pContext->GetStatusCode(), 400);
                EXPECT_EQ(body, "Message is too large - rejected");
            } else {
                EXPECT_EQ(pContext->GetStatusCode(), 200) << body;
            }
        }
    }
}

}  // namespace

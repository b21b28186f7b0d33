/*
 * Tests the web server from the outside, by writing raw bytes to loopback connections and reading
 * back the answers. Most cases share a fixture that starts a server with a few routes, whose
 * recording handlers keep the requests they saw and count closed sessions. Session time is moved
 * by hand, so a case must first make sure that the server has read its bytes, mostly by watching
 * the trace, and only then advance the clock. The cases go from keep-alive, parsing and body
 * framing through routing, files and the response head to time-outs, full places and stopping.
 */
#include "WebServerImpl.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "HTTPMethod.h"
#include "HTTPServerSessionImpl.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "WebServerFactory.h"
#include "WebTestSupport.h"

namespace {

using tarn::HTTP_METHOD_DELETE;
using tarn::HTTP_METHOD_GET;
using tarn::HTTP_METHOD_HEAD;
using tarn::HTTP_METHOD_POST;
typedef vemo::VemoInterfacePtr_T<RecordingHandler> HandlerPtr;

// Builds a complete head. Each line in headers must bring its own CRLF, because only the blank
// line that ends the head is added after them; a body is appended by the caller.
std::string Request(const std::string& method, const std::string& resource, const std::string& headers = "") {
    return method + " " + resource + " HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}

const std::string kKeepAlive = "Connection: keep-alive\r\n";

// The server listens on loopback with a clock of the test's, so head time-outs need no waiting.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tarn::HTTPServerImpl::Options options;
        options.clock = m_Ticks.Clock();
        options.host = "127.0.0.1";
        m_pServer = new tarn::WebServerImpl(options);
        ASSERT_TRUE(m_pServer->RegisterHandler("status", HTTP_METHOD_GET, m_pStatus));
        // The same handler serves both POST routes. Its answer names the handler and the path, as
        // in "post:status" or "post:command", so a case can tell the routes apart.
        ASSERT_TRUE(m_pServer->RegisterHandler("status", HTTP_METHOD_POST, m_pPost));
        ASSERT_TRUE(m_pServer->RegisterHandler("command", HTTP_METHOD_POST, m_pPost));
        ASSERT_TRUE(m_pServer->Start(0));
        m_Port = m_pServer->GetPort();
        ASSERT_NE(m_Port, 0);
    }
    // Also runs after cases that stopped the server themselves, so Stop has to accept a second
    // call.
    void TearDown() override { m_pServer->Stop(); }

    // Uses a new connection for each request, so nothing from an earlier exchange, such as
    // keep-alive, carries over.
    ClientResponse Ask(const std::string& request) {
        RawClient client(m_Port);
        EXPECT_TRUE(client.Send(request));
        return client.Read();
    }

    // Fills every place with a connection kept alive after one request, oldest first.
    std::vector<std::unique_ptr<RawClient>> FillWithIdleConnections() {
        std::vector<std::unique_ptr<RawClient>> idle;
        for (size_t i = 0; i < tarn::HTTPServerImpl::kMaxSessions; ++i) {
            idle.push_back(std::make_unique<RawClient>(m_Port));
            EXPECT_TRUE(idle.back()->Send(Request("GET", "/status", kKeepAlive)));
            EXPECT_EQ(idle.back()->Read().status, 200) << i;
            // Gives each connection its own last-used time; with equal times it would be open
            // which one is the longest idle.
            m_Ticks.Advance(0.01);
        }
        return idle;
    }

    FakeTicks m_Ticks;
    HandlerPtr m_pStatus = new RecordingHandler("status");
    HandlerPtr m_pPost = new RecordingHandler("post");
    vemo::VemoInterfacePtr_T<tarn::WebServerImpl> m_pServer;
    uint16_t m_Port = 0;
};

TEST_F(WebServerTest, KeepAliveIsSetOnlyByTheExactValueAndLastsUntilClose) {
    {
        RawClient client(m_Port);
        ASSERT_TRUE(client.Send(Request("GET", "/status")));
        const ClientResponse response = client.Read();
        EXPECT_NE(response.head.find("\r\nConnection: close\r\n"), std::string::npos) << response.head;
        EXPECT_TRUE(client.ClosedByServer());
    }
    {
        RawClient client(m_Port);
        // Differs from the accepted value only in its capitals, and is still answered with a
        // close.
        ASSERT_TRUE(client.Send(Request("GET", "/status", "Connection: Keep-Alive\r\n")));
        EXPECT_NE(client.Read().head.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(client.ClosedByServer());
    }
    RawClient client(m_Port);
    ASSERT_TRUE(client.Send(Request("GET", "/status", kKeepAlive)));
    ClientResponse response = client.Read();
    EXPECT_NE(response.head.find("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=1, max=20\r\n"),
              std::string::npos)
        << response.head;
    // No header on the next request: the connection stays kept alive.
    ASSERT_TRUE(client.Send(Request("GET", "/status")));
    response = client.Read();
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << response.head;
    // An explicit close ends the kept-alive state that the request before it, without the header,
    // had left in place.
    ASSERT_TRUE(client.Send(Request("GET", "/status", "Connection: close\r\n")));
    EXPECT_NE(client.Read().head.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(WebServerTest, AHeadThatCannotBeReadClosesTheConnectionWithoutAnAnswer) {
    // In turn: a method in lower case, a doubled space, a header line without a colon, a header
    // with a blank value, and a target of more than 9000 characters.
    const std::string heads[] = {
        "get /status HTTP/1.1\r\n\r\n",
        "GET  /status HTTP/1.1\r\n\r\n",
        "GET /status HTTP/1.1\r\nHost x\r\n\r\n",
        "GET /status HTTP/1.1\r\nHost:  \r\n\r\n",
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& head : heads) {
        SCOPED_TRACE(head.substr(0, 40));
        RawClient client(m_Port);
        // The bad head follows a good keep-alive request in the same write. The first 200 shows
        // that the connection worked and would have stayed open, so the close is due to the second
        // head.
        ASSERT_TRUE(client.Send(Request("GET", "/status", kKeepAlive) + head));
        EXPECT_EQ(client.Read().status, 200);  // the request before it is answered
        // An incomplete read means that no answer came, not even an error status.
        EXPECT_FALSE(client.Read(std::chrono::seconds(2)).complete);
        EXPECT_TRUE(client.ClosedByServer());
    }
}

TEST_F(WebServerTest, EmptyLinesBeforeARequestAreSkippedAndNeverReplayTheLastOne) {
    TraceCapture trace;
    RawClient client(m_Port);
    // The two CRLFs between the requests are two empty lines, each of which the server reads as a
    // heading of its own.
    ASSERT_TRUE(client.Send(Request("GET", "/status?n=1", kKeepAlive) + "\r\n\r\n" + Request("GET", "/status?n=2", "Connection: close\r\n")));
    EXPECT_EQ(client.Read().status, 200);
    EXPECT_EQ(client.Read().status, 200);
    EXPECT_TRUE(client.ClosedByServer());
    const std::vector<SeenRequest> seen = m_pStatus->Seen();
    ASSERT_EQ(seen.size(), 2u);
    // A replay of the first request would show "1" here, or a third entry in the list.
    EXPECT_EQ(seen[1].query.at("n"), "2");
    // Both empty lines are logged under the same message number, so skipping a line does not use
    // one up.
    EXPECT_EQ(trace.Count("msg 1 received an empty request heading"), 2u) << trace.Log();
}

TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrder) {
    RawClient client(m_Port);
    // All three requests arrive in one write, so the server must keep what it read past the first
    // head and go on from there. The routes alternate so that a swapped answer would show in the
    // body.
    ASSERT_TRUE(client.Send(Request("GET", "/status?n=1", kKeepAlive) + Request("POST", "/command", kKeepAlive) +
                            Request("GET", "/status?n=3", "Connection: close\r\n")));
    EXPECT_EQ(client.Read().body, "status:status");
    EXPECT_EQ(client.Read().body, "post:command");
    EXPECT_EQ(client.Read().body, "status:status");
    EXPECT_TRUE(client.ClosedByServer());
    const std::vector<SeenRequest> seen = m_pStatus->Seen();
    // The middle request went to the other handler, which leaves n=1 and n=3 here.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].query.at("n"), "1");
    EXPECT_EQ(seen[1].query.at("n"), "3");
}

TEST_F(WebServerTest, BodiesReachTheHandlerWholeWhetherEmptyOrSplitAcrossWrites) {
    TraceCapture trace;
    // A declared length of 0 is a complete body, so the handler must be called without waiting for
    // more bytes.
    EXPECT_EQ(Ask(Request("POST", "/command", "Content-Length: 0\r\n")).status, 200);
    ASSERT_EQ(m_pPost->Seen().size(), 1u);
    EXPECT_EQ(m_pPost->Seen()[0].body, "");

    RawClient client(m_Port);
    // The declared 11 bytes are the 5 of "hello" and the 6 of " world"; the request is complete
    // only with the second write.
    ASSERT_TRUE(client.Send(Request("POST", "/command", "Content-Length: 11\r\nContent-Type: text/plain\r\n") + "hello"));
    ASSERT_TRUE(trace.WaitFor("request read successfully"));
    ASSERT_TRUE(client.Send(" world"));
    const ClientResponse response = client.Read();
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(m_pPost->Seen().size(), 2u);
    EXPECT_EQ(m_pPost->Seen()[1].body, "hello world");
    // The handler finds header names in lower case, whatever the client sent.
    EXPECT_EQ(m_pPost->Seen()[1].headers.at("content-type"), "text/plain");
}

TEST_F(WebServerTest, FramingThatCannotStayInStepClosesTheConnectionAfterTheAnswer) {
    // Each request asks for keep-alive, so a close in the answer is the server's decision: where
    // the body's end is in doubt, or a body is left unread, the next bytes could be taken for a
    // new head.
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // The over-long case sends no body at all, so its 413 must come from the declared length
    // alone. The GET is answered normally by its route, and only the connection is given up.
    const Case cases[] = {
        {"transfer-encoding", Request("POST", "/command", kKeepAlive + "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n",
         400},
        {"non-numeric length", Request("POST", "/command", kKeepAlive + "Content-Length: 4x\r\n") + "abcd", 400},
        {"conflicting lengths",
         Request("POST", "/command", kKeepAlive + "Content-Length: 4\r\nContent-Length: 40\r\n") + "abcd", 400},
        {"declared length over the bound", Request("POST", "/command", kKeepAlive + "Content-Length: 65537\r\n"), 413},
        {"body on a GET", Request("GET", "/status", kKeepAlive + "Content-Length: 4\r\n") + "abcd", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(m_Port);
        ASSERT_TRUE(client.Send(c.request));
        const ClientResponse response = client.Read();
        EXPECT_EQ(response.status, c.status);
        EXPECT_NE(response.head.find("\r\nConnection: close\r\n"), std::string::npos) << response.head;
        EXPECT_TRUE(client.ClosedByServer());
    }
    EXPECT_TRUE(m_pPost->Seen().empty());  // a refused request never reaches its handler
}

TEST_F(WebServerTest, APeerThatClosesMidBodyEndsItsSession) {
    TraceCapture trace;
    {
        RawClient client(m_Port);
        // Sends 10 of the 100 declared bytes, which leaves the session waiting for the other 90.
        ASSERT_TRUE(client.Send(Request("POST", "/command", "Content-Length: 100\r\n") + "only ten b"));
        // The client may go away only after the head has been read; before that no handler would
        // be tied to the session, and none could be told of its end.
        ASSERT_TRUE(trace.WaitFor("request read successfully"));
    }
    EXPECT_TRUE(WaitFor([&] { return m_pPost->Closed() == 1; }));
    // A new request shows that the broken session did not hold up the server.
    EXPECT_EQ(Ask(Request("GET", "/status")).status, 200);
}

TEST_F(WebServerTest, RoutesMatchPathAndMethodExactlyAndTheFirstRegistrationStays) {
    HandlerPtr pLater = new RecordingHandler("later");
    // Path and method together make the key: this pair is taken and is refused, while the POST
    // route on the same path stands beside it.
    EXPECT_FALSE(m_pServer->RegisterHandler("status", HTTP_METHOD_GET, pLater));
    EXPECT_EQ(Ask(Request("GET", "/status")).body, "status:status");
    EXPECT_EQ(Ask(Request("POST", "/status")).body, "post:status");
    EXPECT_EQ(Ask(Request("GET", "/status?x=1&z=2")).body, "status:status");
    const SeenRequest seen = m_pStatus->Seen().back();
    EXPECT_EQ(seen.query, (std::map<std::string, std::string>{{"x", "1"}, {"z", "2"}}));
    EXPECT_EQ(seen.headers.at("host"), "test");
    // %61 is "a", so the path is decoded before it is matched. The query value is decoded twice:
    // "a%2520b" becomes "a%20b" and then "a b", as checked below.
    EXPECT_EQ(Ask(Request("GET", "/st%61tus?q=a%2520b")).body, "status:status");
    HandlerPtr pBlank = new RecordingHandler("blank");
    ASSERT_TRUE(m_pServer->RegisterHandler("a b+c", HTTP_METHOD_GET, pBlank));
    // In a path %20 becomes a blank but "+" stays a plus sign, so the decoded path equals the
    // registered "a b+c".
    EXPECT_EQ(Ask(Request("GET", "/a%20b+c")).body, "blank:a b+c");
    EXPECT_EQ(m_pStatus->Seen().back().query.at("q"), "a b");  // decoded once more

    // Without a web root, every request without a route is the empty 404.
    for (const std::string& request :
         {Request("GET", "/Status"), Request("GET", "/status/"), Request("GET", "/command"),
          Request("HEAD", "/status2"), Request("DELETE", "/status")}) {
        // In turn: a capital letter, a trailing slash, a path with only a POST route, an unknown
        // path, and a method that the path has no route for. None may fall back to a near match.
        const ClientResponse response = Ask(request);
        EXPECT_EQ(response.status, 404) << request;
        EXPECT_NE(response.head.find(" 404 Not Found\r\n"), std::string::npos);
        EXPECT_NE(response.head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
        EXPECT_EQ(response.head.find("Content-Type"), std::string::npos) << response.head;
    }
    EXPECT_EQ(pLater->Seen().size(), 0u);
}

TEST_F(WebServerTest, WithAWebRootOnlyGetsWithoutARouteReachTheFiles) {
    TempFolder root;
    // The file has the same name as the POST-only route, so a GET for it has no route and goes on
    // to the files.
    std::ofstream(root.File("command")) << "a file";
    std::ofstream(root.File("index.html")) << "<p>home</p>";
    m_pServer->SetWebRoot(root.Path().c_str(), "index.html", nullptr);

    ClientResponse response = Ask(Request("GET", "/command"));  // a POST-only route
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "a file");
    // A name without an extension gets the general binary type.
    EXPECT_NE(response.head.find("\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
    response = Ask(Request("GET", "/"));
    EXPECT_EQ(response.body, "<p>home</p>");
    EXPECT_NE(response.head.find("\r\nContent-Type: text/html\r\n"), std::string::npos);
    EXPECT_EQ(Ask(Request("GET", "/missing.txt")).status, 404);
    // The file exists, so these 404s show that the method alone keeps the request away from the
    // files.
    for (const char* method : {"HEAD", "DELETE"}) {
        response = Ask(Request(method, "/command"));
        EXPECT_EQ(response.status, 404) << method;
        EXPECT_TRUE(response.body.empty());
    }
}

// A page and then a route on one kept connection, as a browser asks: the
// file handler lets the finished transfer's context go (the leak checker of
// the sanitizer tree sees one that stays).
TEST_F(WebServerTest, AFileThenARouteOnOneConnectionLeavesNothingBehind) {
    TempFolder root;
    std::ofstream(root.File("index.html")) << "<p>home</p>";
    m_pServer->SetWebRoot(root.Path().c_str(), "index.html", nullptr);
    RawClient client(m_Port);
    ASSERT_TRUE(client.Send(Request("GET", "/", kKeepAlive)));
    EXPECT_EQ(client.Read().body, "<p>home</p>");
    ASSERT_TRUE(client.Send(Request("GET", "/status", kKeepAlive)));
    EXPECT_EQ(client.Read().status, 200);
    // Stops while the connection is still kept alive, so the session must also be released when it
    // ends between requests.
    m_pServer->Stop();
    EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(WebServerTest, ResponseHeadCarriesItsFieldsInOrder) {
    // Formats heads directly, without a connection, and passes the date in as text so that the
    // whole head can be compared.
    tarn::HTTPServerSessionImpl::ResponseImpl response;
    response.SetStatus(200, "OK");
    response.AddHeader("Pragma", "no-cache");
    response.AddHeader("Cache-Control", "old");
    // A second value for the same name replaces the first, so "old" must not appear in the result.
    response.AddHeader("Cache-Control", "no-store");
    // The CR and LF are dropped from the value, which leaves "aInjected: yes" on one line instead
    // of starting a header of its own.
    response.AddHeader("X-Split", "a\r\nInjected: yes");
    response.SetContent(2, "application/json");
    EXPECT_EQ(tarn::HTTPServerSessionImpl::FormatResponseHead(response, true, "DATE"),
              "HTTP/1.1 200 OK\r\nDate: DATE\r\nCache-Control: no-store\r\nPragma: no-cache\r\n"
              "X-Split: aInjected: yes\r\nContent-Length: 2\r\nContent-Type: application/json\r\n"
              "Connection: keep-alive\r\nKeep-Alive: timeout=1, max=20\r\n\r\n");

    tarn::HTTPServerSessionImpl::ResponseImpl empty;
    empty.SetStatus(404, "Not Found");
    // With a length of 0 the content type is left out of the head, even though one is given here.
    empty.SetContent(0, "plain/text");
    EXPECT_EQ(tarn::HTTPServerSessionImpl::FormatResponseHead(empty, false, "DATE"),
              "HTTP/1.1 404 Not Found\r\nDate: DATE\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

    tarn::HTTPServerSessionImpl::ResponseImpl own;
    own.SetStatus(200, "OK");
    // A Connection header set on the response takes the place of the server's own. The call below
    // passes true for keep-alive, yet neither the keep-alive value nor the Keep-Alive line is
    // written.
    own.AddHeader("Connection", "upgrade");
    EXPECT_EQ(tarn::HTTPServerSessionImpl::FormatResponseHead(own, true, "DATE"),
              "HTTP/1.1 200 OK\r\nDate: DATE\r\nConnection: upgrade\r\nContent-Length: 0\r\n\r\n");

    const ClientResponse live = Ask(Request("GET", "/status"));
    EXPECT_EQ(live.head.rfind("HTTP/1.1 200 OK\r\nDate: ", 0), 0u) << live.head;
    // 13 is the length of the body "status:status": 6 + 1 + 6.
    EXPECT_NE(live.head.find("\r\nContent-Length: 13\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"),
              std::string::npos)
        << live.head;
}

TEST_F(WebServerTest, ADrippedHeadIsClosedAfterTenSecondsWhileOthersAreServed) {
    TraceCapture trace;
    const std::string head = Request("GET", "/status");
    RawClient dripper(m_Port);
    size_t sent = 0;
    // One byte each 0.9 s of the session clock: never a 1 s gap, but past 10 s in all.
    for (; sent < 12; ++sent) {
        const size_t before = trace.Count("received data");
        ASSERT_TRUE(dripper.Send(head.substr(sent, 1)));
        // Each byte must be read at its own clock time; if the clock ran ahead, the server could
        // see a gap of 1.8 s and close the connection for stalling.
        ASSERT_TRUE(WaitFor([&] { return trace.Count("received data") > before; }));
        if (sent == 5) {
            EXPECT_EQ(Ask(Request("GET", "/status")).status, 200);  // served meanwhile
        }
        m_Ticks.Advance(0.9);
    }
    EXPECT_FALSE(dripper.ClosedByServer(std::chrono::milliseconds(200)));  // 12 bytes in 9.9 s still went on
    // The clock stands at 12 x 0.9 = 10.8 s, but time is checked only when the reading thread
    // makes a pass. This 13th byte causes one, and the head is found to be over its 10 s.
    dripper.Send(head.substr(sent, 1));
    EXPECT_TRUE(dripper.ClosedByServer());
    EXPECT_TRUE(trace.Contains("request head not received in time")) << trace.Log();
    // The one request seen is the one sent meanwhile; the dripped head never became a request.
    EXPECT_EQ(m_pStatus->Seen().size(), 1u);
}

TEST_F(WebServerTest, AHeadThatStallsForASecondIsClosedByTheNextSweep) {
    RawClient staller(m_Port);
    ASSERT_TRUE(staller.Send("GET /status HT"));
    RawClient steady(m_Port);
    ASSERT_TRUE(steady.Send(Request("GET", "/status", kKeepAlive)));
    EXPECT_EQ(steady.Read().status, 200);
    // The test clock has not moved, so waiting in real time must not count as a stall.
    EXPECT_FALSE(staller.ClosedByServer(std::chrono::milliseconds(100)));
    // Just over the 1 s that a head may go without a new byte. The steady connection has been
    // quiet for as long, but it has no half-read head and is still answered below.
    m_Ticks.Advance(1.1);
    // Any pass of the reading thread sweeps.
    ASSERT_TRUE(steady.Send(Request("GET", "/status", kKeepAlive)));
    EXPECT_EQ(steady.Read().status, 200);
    EXPECT_TRUE(staller.ClosedByServer());
}

TEST_F(WebServerTest, WhenAllPlacesAreTakenTheLongestIdleKeptAliveConnectionMakesRoom) {
    std::vector<std::unique_ptr<RawClient>> idle = FillWithIdleConnections();
    // The second oldest becomes the most recent.
    ASSERT_TRUE(idle[1]->Send(Request("GET", "/status")));
    EXPECT_EQ(idle[1]->Read().status, 200);
    const auto start = std::chrono::steady_clock::now();
    // Every place is taken, so this newcomer can be served only if one of the idle connections is
    // closed for it.
    const ClientResponse response = Ask(Request("GET", "/status"));
    EXPECT_EQ(response.status, 200);
    // Measured in real time, as the newcomer must not have to wait for some time-out to free a
    // place.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(idle[0]->ClosedByServer());
    // Only one connection has to go for one newcomer, so the others must still be open.
    for (size_t i = 2; i < idle.size(); ++i) {
        EXPECT_FALSE(idle[i]->ClosedByServer(std::chrono::milliseconds(1))) << i;
    }
}

TEST_F(WebServerTest, ANewConnectionIsRefusedWhileEveryPlaceIsMidRequestAndServedOnceHeadsRunOut) {
    TraceCapture trace;
    std::vector<std::unique_ptr<RawClient>> busy;
    for (size_t i = 0; i < tarn::HTTPServerImpl::kMaxSessions; ++i) {
        busy.push_back(std::make_unique<RawClient>(m_Port));
        // An unfinished head keeps the session in the middle of a request, so it does not count as
        // idle and cannot be closed to make room.
        ASSERT_TRUE(busy.back()->Send("GET /sta"));
    }
    // Waits until every place holds a head that has been started; until then the newcomer might
    // still find room.
    ASSERT_TRUE(WaitFor([&] { return trace.Count("received data") >= tarn::HTTPServerImpl::kMaxSessions; }));
    {
        RawClient refused(m_Port);
        // The server may close the connection before these bytes are written, so a failed send is
        // not an error here.
        refused.Send(Request("GET", "/status"));
        EXPECT_FALSE(refused.Read(std::chrono::seconds(2)).complete) << trace.Log();
    }
    m_Ticks.Advance(1.1);  // the heads stall: the next newcomer finds their places free
    EXPECT_EQ(Ask(Request("GET", "/status")).status, 200);
    for (const auto& pClient : busy) {
        EXPECT_TRUE(pClient->ClosedByServer());
    }
}

TEST_F(WebServerTest, StopClosesEveryConnectionAndTellsTheHandlers) {
    RawClient client(m_Port);
    ASSERT_TRUE(client.Send(Request("GET", "/status", kKeepAlive)));
    EXPECT_EQ(client.Read().status, 200);
    m_pServer->Stop();
    EXPECT_TRUE(client.ClosedByServer());
    // Read without waiting: the handler must have been told by the time Stop returns.
    EXPECT_EQ(m_pStatus->Closed(), 1);
    EXPECT_EQ(m_pServer->GetPort(), 0);
    // The server can be started again and keeps its routes. Port 0 may give a different port this
    // time, so m_Port has to be read again before Ask uses it.
    ASSERT_TRUE(m_pServer->Start(0));
    m_Port = m_pServer->GetPort();
    EXPECT_EQ(Ask(Request("GET", "/status")).status, 200);
}

}  // namespace

namespace {

TEST(WebServerFactoryTest, MadeWithOneReference) {
    // The factory hands its single reference to the caller, so a plain pointer is used and
    // released by hand at the end.
    tarn::WebServer* pServer = tarn::CreateWebServer();
    ASSERT_NE(pServer, nullptr);
    HandlerPtr pHandler = new RecordingHandler("h");
    EXPECT_TRUE(pServer->RegisterHandler("status", tarn::HTTP_METHOD_GET, pHandler));
    // A count of 0 shows that there was only that one reference and that registering a handler
    // added none to the server.
    EXPECT_EQ(pServer->Release(), 0u);
}

}  // namespace

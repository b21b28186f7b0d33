// The web server against real clients on loopback: curl and Python's
// http.client. Head time-outs run on the sessions' test clock; the cases
// that time a real client (a newcomer answered within 1 s) are bounded and
// take well under a second each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include "HTTPMethod.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "WebServerImpl.h"
#include "WebTestSupport.h"

namespace {

typedef vemo::VemoInterfacePtr_T<RecordingHandler> HandlerPtr;

// Starts a server with one GET route on a system-chosen port for each case. Session time comes
// from m_Ticks and moves only when a case advances it, while the client programs run in real time.
class WebServerClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("python3")) {
            GTEST_SKIP() << "python3 is not installed";
        }
        tarn::HTTPServerImpl::Options options;
        options.clock = m_Ticks.Clock();
        options.host = "127.0.0.1";
        m_pServer = new tarn::WebServerImpl(options);
        ASSERT_TRUE(m_pServer->RegisterHandler("status", tarn::HTTP_METHOD_GET, m_pStatus));
        ASSERT_TRUE(m_pServer->Start(0));
        m_Port = std::to_string(m_pServer->GetPort());
    }
    void TearDown() override {
        // TearDown also runs when SetUp skipped the case, and then no server was made.
        if (m_pServer) {
            m_pServer->Stop();
        }
    }

    // Runs one command of the client script and returns its output. A result other than 0 fails
    // the case but still returns the output, so callers can go on to search it.
    std::string Python(const std::vector<std::string>& args, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::vector<std::string> argv = {"python3", ProgramFolder() + "/http_clients.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        EXPECT_EQ(RunProgram(argv, &output, bound), 0) << output;
        return output;
    }

    // curl's status code and body, or an empty code when no answer came.
    std::string Curl(const std::vector<std::string>& args, std::string* pBody = nullptr) {
        // The -w format puts a newline and the status code after the body, so the last newline
        // divides the two even when the body has newlines of its own: "home\n200" gives "home" and
        // "200".
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "5", "-o", "-", "-w", "\n%{http_code}"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        RunProgram(argv, &output);
        const size_t last = output.rfind('\n');
        if (pBody != nullptr) {
            *pBody = last == std::string::npos ? output : output.substr(0, last);
        }
        return last == std::string::npos ? output : output.substr(last + 1);
    }

    std::string Url(const std::string& path) { return "http://127.0.0.1:" + m_Port + path; }
    // Asks with a fresh client process, so a true result means that a new connection was accepted
    // and answered.
    bool Answered() { return Python({"get", m_Port, "/status"}).find("status=200") != std::string::npos; }

    // Declared ahead of the server so that it is destroyed after it, as the server's clock is
    // taken from here.
    FakeTicks m_Ticks;
    HandlerPtr m_pStatus = new RecordingHandler("status");
    vemo::VemoInterfacePtr_T<tarn::WebServerImpl> m_pServer;
    std::string m_Port;
};

TEST_F(WebServerClientsTest, AMegabyteHeaderLineIsClosedUnreadAndOthersAreStillServed) {
    if (!HaveProgram("curl")) {
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
    }
    // The header is 1,048,576 bytes long. The check is only that no 200 comes back, since the
    // client may see the close in more than one way.
    const std::string python = Python({"big-header", m_Port, std::to_string(1 << 20)});
    EXPECT_EQ(python.find("status=200"), std::string::npos) << python;
    TempFolder folder;
    std::ofstream(folder.File("header")) << "X-Big: " << std::string(1 << 20, 'a') << "\n";
    // With "@" curl reads the header from a file; a megabyte is more than Linux takes as a single
    // program argument.
    EXPECT_NE(Curl({"-H", "@" + folder.File("header"), Url("/status")}), "200");
    std::string body;
    EXPECT_EQ(Curl({Url("/status")}, &body), "200");
    EXPECT_EQ(body, "status:status");
    EXPECT_TRUE(Answered());
}

TEST_F(WebServerClientsTest, AClientThatResetsBeforeReadingLeavesTheServerServing) {
    TraceCapture trace;
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(Python({"reset", m_Port}).find("reset=1"), std::string::npos);
    }
    // Each of the three reset connections must end in one close told to the handler.
    EXPECT_TRUE(WaitFor([&] { return m_pStatus->Closed() == 3; })) << trace.Log();
    EXPECT_TRUE(Answered());
}

TEST_F(WebServerClientsTest, AClientIsServedWhileAnotherDripsItsHead) {
    TraceCapture trace;
    RawClient dripper(m_Port.empty() ? 0 : static_cast<uint16_t>(std::stoi(m_Port)));
    const std::string head = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
    // The 13th byte goes out at 12 x 0.9 = 10.8 s of the test clock. No gap reaches 1 s, so it is
    // the 10 s allowed for the whole head that ends the connection.
    for (size_t sent = 0; sent < 13; ++sent) {
        const size_t before = trace.Count("received data");
        ASSERT_TRUE(dripper.Send(head.substr(sent, 1)));
        // The clock may move only after the server has read the byte; otherwise two steps could
        // run together into a gap of 1.8 s and the stall limit would close the connection instead.
        ASSERT_TRUE(WaitFor([&] { return trace.Count("received data") > before; }));
        if (sent % 4 == 0) {
            EXPECT_TRUE(Answered()) << sent;
        }
        m_Ticks.Advance(0.9);
    }
    EXPECT_TRUE(dripper.ClosedByServer());
    EXPECT_TRUE(trace.Contains("request head not received in time"));
}

TEST_F(WebServerClientsTest, TwentyIdleKeptAliveConnectionsLetANewClientInWithinASecond) {
    const std::string output = Python({"idle-then-new", m_Port, "20"});
    ASSERT_NE(output.find("status=200 seconds="), std::string::npos) << output;
    // 8 is the length of "seconds=", so "seconds=0.05" is read as 0.05.
    EXPECT_LT(std::stod(output.substr(output.find("seconds=") + 8)), 1.0) << output;
}

TEST_F(WebServerClientsTest, TwentyDrippingHeadsHoldANewClientOffUntilTheirTimeRunsOut) {
    TraceCapture trace;
    const uint16_t port = static_cast<uint16_t>(std::stoi(m_Port));
    std::vector<std::unique_ptr<RawClient>> drippers;
    for (int i = 0; i < 20; ++i) {
        drippers.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(drippers.back()->Send("G"));
    }
    // All twenty first bytes must be read before the clock moves, so that every head starts at the
    // same tick and runs out at the same time.
    ASSERT_TRUE(WaitFor([&] { return trace.Count("received data") >= 20; }, std::chrono::seconds(30)));
    const int64_t start = m_Ticks.Now();
    // The newcomer keeps asking in real time while the drip goes on by the test clock.
    std::future<std::string> newcomer = std::async(std::launch::async, [&] {
        std::vector<std::string> argv = {"python3", ProgramFolder() + "/http_clients.py", "retry-get", m_Port, "60"};
        std::string output;
        RunProgram(argv, &output, std::chrono::seconds(90));
        return output;
    });
    // Follows the "G" already sent. The loop sends at most 14 of these characters, which ends
    // inside the request line, so no dripped head can become a request.
    const std::string rest = "ET /status HTTP/1.1\r\nHost: x\r\n\r\n";
    double answeredAt = -1;
    for (size_t step = 0; step < 14 && answeredAt < 0; ++step) {
        m_Ticks.Advance(0.9);
        for (auto& pDripper : drippers) {
            // The result is ignored because the server closes these connections once their time is
            // up.
            pDripper->Send(rest.substr(step, 1));
        }
        const double elapsed = static_cast<double>(m_Ticks.Now() - start) / vemo::kVemoTicksPerSecond;
        // Up to the 9.0 s step a short wait is enough, as no answer is expected. From 9.9 s on,
        // the wait is long enough for a real retry to get through before the clock moves again, so
        // the answer is put down to the right step.
        if (newcomer.wait_for(std::chrono::milliseconds(elapsed < 9.5 ? 100 : 3000)) == std::future_status::ready) {
            answeredAt = elapsed;
        }
    }
    const std::string output = newcomer.get();
    EXPECT_NE(output.find("status=200"), std::string::npos) << output;
    EXPECT_GT(answeredAt, 9.0) << output << trace.Log();  // refused while every place was taken
    // Steps are 0.9 s apart, so only 9.9 and 10.8 lie within the two bounds.
    EXPECT_LE(answeredAt, 11.0) << output;
    EXPECT_TRUE(m_pStatus->Seen().size() == 1u);  // no dripped head was ever handled
}

TEST_F(WebServerClientsTest, NoPathLeadsOutOfTheWebRoot) {
    if (!HaveProgram("curl")) {
        GTEST_SKIP() << "curl is not installed (scripts/setup.sh installs it)";
    }
    TempFolder folder;
    const std::string root = folder.File("www");
    std::filesystem::create_directories(root + "/dir");
    std::ofstream(folder.File("canary.txt")) << "CANARY";
    std::ofstream(root + "/index.html") << "home";
    // The first link leads out of the root and must not be followed; the second stays inside and
    // must be served.
    std::filesystem::create_symlink("../canary.txt", root + "/out");
    std::filesystem::create_symlink("index.html", root + "/in");
    // Opening a FIFO for reading normally blocks until a writer comes, so a server that did so
    // would hang on this path.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    m_pServer->SetWebRoot(root.c_str(), "index.html", nullptr);

    // The encoded forms test how often the path is decoded: %2e%2e is ".." after one pass, while
    // %252e%252e is "%2e%2e" after one and ".." only after two. %2f is a slash, %5c a backslash
    // and %00 a null byte.
    const char* paths[] = {"/../canary.txt",   "/%2e%2e/canary.txt", "/%252e%252e/canary.txt", "//etc/passwd",
                           "/%2fetc%2fpasswd", "/..%5ccanary.txt",   "/..\\canary.txt",        "/index.html%00",
                           "/out",             "/fifo",              "/dir",                   "/dir/../../canary.txt",
                           "/./index.html"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string python = Python({"get", m_Port, path});
        EXPECT_EQ(python.find("CANARY"), std::string::npos) << python;
        EXPECT_EQ(python.find("status=200"), std::string::npos) << python;
        std::string body;
        // Without --path-as-is curl would resolve the dot segments itself and the server would
        // never see them.
        EXPECT_NE(Curl({"--path-as-is", Url(path)}, &body), "200");
        EXPECT_EQ(body.find("CANARY"), std::string::npos);
    }
    // These requests must succeed, which shows that the refusals above do not come from a root
    // that serves nothing.
    EXPECT_NE(Python({"get", m_Port, "/in"}).find("status=200 body=home"), std::string::npos);
    EXPECT_NE(Python({"get", m_Port, "/"}).find("status=200 body=home"), std::string::npos);
    std::string body;
    EXPECT_EQ(Curl({Url("/index.html")}, &body), "200");
    EXPECT_EQ(body, "home");
}

}  // namespace

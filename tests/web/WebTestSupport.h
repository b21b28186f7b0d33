#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "HighPrecisionClock.h"
#include "HTTPServerImpl.h"
#include "WebServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

// A clock the test moves; the sessions of a server read it.
class FakeTicks {
public:
    void Advance(double seconds) {
        m_Ticks.fetch_add(static_cast<int64_t>(seconds * static_cast<double>(vemo::kVemoTicksPerSecond)));
    }
    int64_t Now() const { return m_Ticks.load(); }
    tarn::HTTPServerSessionImpl::Clock Clock() {
        return [this] { return m_Ticks.load(); };
    }

private:
    std::atomic<int64_t> m_Ticks{1000 * vemo::kVemoTicksPerSecond};
};

// One request as a handler saw it.
struct SeenRequest {
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Records what reaches it and answers 200 with "<name>:<path>" as text.
class RecordingHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    explicit RecordingHandler(std::string name) : m_Name(std::move(name)) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override;
    void OnBody(tarn::WebServer::SessionContext* pContext, const uint8_t* pData, size_t size) override;
    void OnSessionClosed(tarn::WebServer::SessionContext*) override { ++m_Closed; }

    std::vector<SeenRequest> Seen();
    int Closed() const { return m_Closed.load(); }

private:
    std::string m_Name;
    std::mutex m_Lock;
    std::vector<SeenRequest> m_Seen;
    std::atomic<int> m_Closed{0};
};

struct ClientResponse {
    bool complete = false;  // a whole head and body arrived
    int status = 0;
    std::string head;
    std::string body;
};

// A raw TCP client on loopback with bounded waits.
class RawClient {
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    bool Send(const std::string& text);
    // Reads one response (head and Content-Length body) within the bound.
    ClientResponse Read(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // True when the server closed (or reset) the connection within the bound.
    bool ClosedByServer(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Closes with a reset instead of an orderly end.
    void Reset();

private:
    int m_Fd = -1;
    std::string m_Pending;
};

// Runs a program with an argument vector (no shell), its output captured,
// killed when it outlives the bound. Returns its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* pOutput,
               std::chrono::seconds bound = std::chrono::seconds(30));

// Whether a program can be run from PATH.
bool HaveProgram(const std::string& name);

// The folder of the running test program (the clients' script sits there).
std::string ProgramFolder();

// Polls until the condition holds or the bound passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(5));

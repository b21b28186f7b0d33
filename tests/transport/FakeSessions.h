#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SecondsClock.h"
#include "WaitUntil.h"
#include "Server.h"
#include "Session.h"
#include "VemoLock.h"

// A settable SecondsClock for the life of the object.
class FakeSecondsClock {
public:
    explicit FakeSecondsClock(int64_t start = 1000000);
    ~FakeSecondsClock();
    void Advance(int64_t seconds) { s_Now.fetch_add(seconds); }
    int64_t Now() const { return s_Now.load(); }

private:
    static int64_t Read() { return s_Now.load(); }
    static std::atomic<int64_t> s_Now;
};

// Counts what the servers and the sweep call on a session.
struct SessionCalls {
    std::atomic<int> timeouts{0};
    std::atomic<int> closes{0};
    std::atomic<int> idles{0};
    std::atomic<int> data{0};
    std::atomic<int> terminates{0};
    std::atomic<int> destroyed{0};
};

// The counted base and the calls every fake session records, over the
// session kind Face.
template <class Face>
class FakeSession : public Face, public vemo::VemoInterfaceBase {
public:
    template <class Source>
    FakeSession(Source&& source, SessionCalls& calls) : Face(std::forward<Source>(source)), m_Calls(calls) {}
    ~FakeSession() override { ++m_Calls.destroyed; }

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VEMO_INVALID_ARG;
        }
        if (iid == vemo::VemoInterface::IID() || iid == Comm::Session::IID() || iid == Face::IID()) {
            *ppInterface = static_cast<Face*>(this);
            Acquire();
            return VEMO_OK;
        }
        return VEMO_NO_INTERFACE;
    }

    void Terminate() override {
        ++m_Calls.terminates;
        Face::Terminate();
    }
    Comm::ServerResult OnTimeout() override {
        ++m_Calls.timeouts;
        return Comm::SERVER_OK;
    }
    Comm::ServerResult OnClosed() override {
        ++m_Calls.closes;
        return Comm::SERVER_OK;
    }

protected:
    SessionCalls& m_Calls;
    std::mutex m_Lock;
};

class FakeDatagramSession : public FakeSession<Comm::DatagramServerSession> {
public:
    using FakeSession::FakeSession;

    Comm::ServerResult ProcessIdle() override {
        ++m_Calls.idles;
        return Comm::SERVER_OK;
    }
    uint32_t OnDataAvailable(const uint8_t* pData, uint32_t size, const Comm::Socket::Address& peer) override;
    Comm::TransportResult SendTo(const uint8_t*, uint32_t) override { return Comm::SOCKET_OK; }

    // The datagrams handed to the session, as text.
    std::vector<std::string> Received();

private:
    std::vector<std::string> m_Received;
};

class FakeStreamSession : public FakeSession<Comm::StreamServerSession> {
public:
    using FakeSession::FakeSession;

    // Reads what is there; a closed peer ends the connection.
    uint32_t OnDataAvailable() override;
    std::string Received();

private:
    std::string m_Received;
};

// A server whose every new peer gets a fake session it keeps hold of.
template <class ServerT, class FakeT>
class RecordingServer : public ServerT {
public:
    using ServerT::ServerT;
    // The sessions count into m_Calls: they go before it does.
    ~RecordingServer() override {
        vemo::VemoLock lock(this->m_SessionLock);
        for (const Comm::SessionPtr& pSession : this->m_Sessions) {
            pSession->Terminate();
        }
        this->m_Sessions.clear();
    }

    std::atomic<int> created{0};

    // The session made for the n-th new peer (0-based), once made.
    vemo::VemoInterfacePtr_T<FakeT> Session(size_t n) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return n < m_Made.size() ? m_Made[n] : nullptr;
    }
    SessionCalls& Calls(size_t n) {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls[n];
    }

protected:
    // The new session with one reference for the caller.
    template <class Source>
    Comm::Session* Make(Source&& source) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.emplace_back();
        m_Made.emplace_back(new FakeT(std::forward<Source>(source), m_Calls.back()));
        ++created;
        m_Made.back()->Acquire();
        return m_Made.back().GetPtr();
    }

private:
    std::mutex m_Lock;
    std::deque<SessionCalls> m_Calls;  // stable addresses
    std::vector<vemo::VemoInterfacePtr_T<FakeT>> m_Made;
};

// Runs a server's loop on a thread of its own for the life of the object.
class ServerThread {
public:
    explicit ServerThread(Comm::Server& server);
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Shuts the server down and returns what its loop returned.
    uint32_t Stop();

private:
    Comm::Server& m_Server;
    std::atomic<uint32_t> m_Result{0xffffffffu};
    std::thread m_Thread;
};

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "SecondsClock.h"
#include "Session.h"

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

class FakeDatagramSession : public Comm::DatagramServerSession, public vemo::VemoInterfaceBase {
public:
    FakeDatagramSession(const Comm::Socket::Address& peer, SessionCalls& calls)
        : DatagramServerSession(peer), m_Calls(calls) {}
    ~FakeDatagramSession() override { ++m_Calls.destroyed; }

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    void Terminate() override {
        ++m_Calls.terminates;
        DatagramServerSession::Terminate();
    }
    uint32_t OnTimeout() override {
        ++m_Calls.timeouts;
        return 0;
    }
    uint32_t OnClosed() override {
        ++m_Calls.closes;
        return 0;
    }
    uint32_t ProcessIdle() override {
        ++m_Calls.idles;
        return 0;
    }
    uint32_t OnDataAvailable(const uint8_t* pData, uint32_t size, const Comm::Socket::Address& peer) override;
    uint32_t SendTo(const uint8_t*, uint32_t) override { return 0; }

    // The datagrams handed to the session, as text.
    std::vector<std::string> Received();

private:
    SessionCalls& m_Calls;
    std::mutex m_Lock;
    std::vector<std::string> m_Received;
};

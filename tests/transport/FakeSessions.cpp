#include "FakeSessions.h"

std::atomic<int64_t> FakeSecondsClock::s_Now{0};

FakeSecondsClock::FakeSecondsClock(int64_t start) {
    s_Now.store(start);
    Comm::SecondsClock::SetSource(&FakeSecondsClock::Read);
}

FakeSecondsClock::~FakeSecondsClock() { Comm::SecondsClock::SetSource(nullptr); }

uint32_t FakeDatagramSession::OnDataAvailable(const uint8_t* pData, uint32_t size, const Comm::Socket::Address&) {
    ++m_Calls.data;
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Received.emplace_back(reinterpret_cast<const char*>(pData), size);
    return 0;
}

std::vector<std::string> FakeDatagramSession::Received() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Received;
}

uint32_t FakeStreamSession::OnDataAvailable() {
    ++m_Calls.data;
    char buffer[256];
    size_t received = 0;
    const uint32_t result = m_pSocket->Receive(buffer, sizeof(buffer), &received);
    if (result != 0) {
        return kConnectionEnded;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Received.append(buffer, received);
    return 0;
}

std::string FakeStreamSession::Received() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Received;
}

ServerThread::ServerThread(Comm::Server& server)
    : m_Server(server), m_Thread([this] { m_Result.store(m_Server.Start()); }) {
    WaitUntil([this] { return m_Server.IsRunning(); });
}

ServerThread::~ServerThread() {
    if (m_Thread.joinable()) {
        Stop();
    }
}

uint32_t ServerThread::Stop() {
    m_Server.Shutdown();
    m_Thread.join();
    return m_Result.load();
}

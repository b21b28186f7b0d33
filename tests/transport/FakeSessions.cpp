#include "FakeSessions.h"

std::atomic<int64_t> FakeSecondsClock::s_Now{0};

FakeSecondsClock::FakeSecondsClock(int64_t start) {
    s_Now.store(start);
    Comm::SecondsClock::SetSource(&FakeSecondsClock::Read);
}

FakeSecondsClock::~FakeSecondsClock() { Comm::SecondsClock::SetSource(nullptr); }

VEMO_RESULT FakeDatagramSession::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    if (iid == vemo::VemoInterface::IID() || iid == Comm::Session::IID() ||
        iid == Comm::DatagramServerSession::IID()) {
        *ppInterface = static_cast<Comm::DatagramServerSession*>(this);
        Acquire();
        return VEMO_OK;
    }
    return VEMO_NO_INTERFACE;
}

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

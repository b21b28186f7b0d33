#include "Selector.h"

#include <gtest/gtest.h>

#include <chrono>

#include "DatagramSocket.h"
#include "TraceCapture.h"
#include "WakeEvent.h"

namespace {

using Comm::DatagramSocket;
using Comm::Socket;
typedef vemo::VemoInterfacePtr_T<DatagramSocket> DatagramSocketPtr;

class SelectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& pSocket : m_Sockets) {
            pSocket = new DatagramSocket();
            ASSERT_EQ(pSocket->Bind(Socket::IPv4Address(std::string("127.0.0.1"), 0)), Comm::SOCKET_OK);
        }
    }

    void SendTo(DatagramSocket& to) {
        Socket::Address local;
        ASSERT_EQ(to.GetLocalAddress(local), 0u);
        const uint8_t byte = 0;
        size_t sent = 0;
        ASSERT_EQ(m_Sockets[0]->SendTo(&byte, 1, local, &sent), 0u);
    }

    DatagramSocketPtr m_Sockets[3];
};

TEST_F(SelectorTest, ReportsTheReadySocketsOnly) {
    Comm::Selector selector;
    selector.AddReadableSocket(m_Sockets[1]);
    selector.AddReadableSocket(m_Sockets[2]);
    selector.AddReadableSocket(m_Sockets[2]);  // held once
    EXPECT_EQ(selector.GetReadableSockets().size(), 2u);

    Comm::SocketSet ready;
    EXPECT_EQ(selector.Select(0, &ready), Comm::SELECT_TIMEOUT);
    EXPECT_TRUE(ready.empty());

    SendTo(*m_Sockets[2]);
    EXPECT_EQ(selector.Select(5000, &ready), Comm::SELECT_READY);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready.begin()->GetPtr(), static_cast<Socket*>(m_Sockets[2].GetPtr()));
}

TEST_F(SelectorTest, ClosedSocketsAreLeftOutAndNullIsRefused) {
    TraceCapture trace;
    Comm::Selector selector;
    selector.AddReadableSocket(nullptr);
    EXPECT_TRUE(trace.Contains("Error [Comm::Selector] AddReadableSocket - NULL pointer to socket")) << trace.Log();
    selector.AddReadableSocket(m_Sockets[1]);
    m_Sockets[1]->Close();
    EXPECT_EQ(selector.Select(0, nullptr), Comm::SELECT_TIMEOUT);
}

TEST_F(SelectorTest, WakeEndsAnUnlimitedWaitAtOnce) {
    Comm::WakeEvent wake;
    Comm::Selector selector;
    selector.SetWakeEvent(&wake);
    selector.AddReadableSocket(m_Sockets[1]);
    wake.Signal();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(selector.Select(-1, nullptr), Comm::SELECT_WOKEN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    wake.Reset();
    EXPECT_EQ(selector.Select(0, nullptr), Comm::SELECT_TIMEOUT);
}

TEST_F(SelectorTest, WritableSockets) {
    Comm::Selector selector;
    selector.AddWritableSocket(m_Sockets[1]);
    Comm::SocketSet ready;
    EXPECT_EQ(selector.SelectWritable(5000, &ready), Comm::SELECT_READY);
    EXPECT_EQ(ready.size(), 1u);
}

}  // namespace

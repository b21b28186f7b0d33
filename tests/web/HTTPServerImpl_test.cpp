/*
 * Runs the connection-level server on real loopback sockets, with a callback object in the place
 * of the layer above it. One case follows the codes that Start and Stop return as the server goes
 * from stopped to running and back. The other follows connections to their end, whether the server
 * closes them after an answer, refuses them or is stopped. The callback counters are atomic
 * because the test thread reads them while the server is running.
 */
#include "HTTPServerImpl.h"

#include <gtest/gtest.h>

#include <atomic>

#include "HTTPServerResponse.h"
#include "WebTestSupport.h"

namespace {

// Answers every request with 204 and counts connects and disconnects; refuses
// every connection when told to.
class CountingCallbacks final : public tarn::HTTPServer::OnClientConnectCallback,
                                public tarn::HTTPServer::Session::SessionDataCallback {
public:
    tarn::HTTPServer::Session::SessionDataCallback* OnClientConnected(tarn::HTTPServer::Session*) override {
        ++connected;
        // The count goes up before the decision, so a refused connection counts as connected as
        // well. Returning null is the refusal.
        return refuse ? nullptr : this;
    }
    void OnClientDisconnected(tarn::HTTPServer::Session*) override { ++disconnected; }
    void OnRequest(tarn::HTTPServer::Session*, int32_t, const char*, const char*, const char* const*) override {}
    void OnRequestBody(tarn::HTTPServer::Session*, uint64_t) override {}
    std::span<uint8_t> GetReceiveBuffer(tarn::HTTPServer::Session*, uint64_t) override { return {}; }
    void OnBodyData(tarn::HTTPServer::Session*, uint8_t*, size_t) override {}
    void OnBodyComplete(tarn::HTTPServer::Session*) override {}
    void OnResponse(tarn::HTTPServer::Session*, tarn::HTTPServer::Session::Response* pResponse) override {
        pResponse->SetStatus(204, "No Content");
    }
    std::span<const uint8_t> ReadResponseBody(tarn::HTTPServer::Session*, uint64_t) override { return {}; }

    std::atomic<bool> refuse{false};
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
};

tarn::HTTPServerImpl::Options Loopback() {
    tarn::HTTPServerImpl::Options options;
    options.host = "127.0.0.1";
    return options;
}

TEST(HTTPServerImplTest, StartAndStopAnswerTheirCodes) {
    CountingCallbacks callbacks;
    vemo::VemoInterfacePtr_T<tarn::HTTPServerImpl> pServer = new tarn::HTTPServerImpl(Loopback());
    EXPECT_EQ(pServer->Stop(), tarn::HTTPServerImpl::kNotRunning);
    // Port 0 lets the system choose a free port, which GetPort then reports.
    ASSERT_EQ(pServer->Start(0, &callbacks), VEMO_OK);
    EXPECT_EQ(pServer->Start(0, &callbacks), tarn::HTTPServerImpl::kAlreadyRunning);

    vemo::VemoInterfacePtr_T<tarn::HTTPServerImpl> pSecond = new tarn::HTTPServerImpl(Loopback());
    // The first server still holds this port, so this check has to come before it is stopped.
    EXPECT_EQ(pSecond->Start(pServer->GetPort(), &callbacks), tarn::HTTPServerImpl::kBindFailed);

    EXPECT_EQ(pServer->Stop(), VEMO_OK);
    EXPECT_EQ(pServer->Stop(), tarn::HTTPServerImpl::kNotRunning);
}

TEST(HTTPServerImplTest, EveryConnectionIsToldOnceOnItsEndAndARefusedOneIsDroppedAtOnce) {
    CountingCallbacks callbacks;
    vemo::VemoInterfacePtr_T<tarn::HTTPServerImpl> pServer = new tarn::HTTPServerImpl(Loopback());
    ASSERT_EQ(pServer->Start(0, &callbacks), VEMO_OK);
    {
        RawClient client(pServer->GetPort());
        ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
        const ClientResponse response = client.Read();
        EXPECT_EQ(response.status, 204);
        EXPECT_TRUE(client.ClosedByServer());
    }
    // The client can see the close before the disconnect is counted, so the test waits for the
    // count.
    EXPECT_TRUE(WaitFor([&] { return callbacks.disconnected == 1; }));

    callbacks.refuse = true;
    RawClient refused(pServer->GetPort());
    // The result is ignored because the server may have dropped the connection before the bytes go
    // out.
    refused.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(refused.ClosedByServer());
    EXPECT_EQ(callbacks.connected, 2);
    EXPECT_EQ(callbacks.disconnected, 1);  // a refused connection never had a session

    callbacks.refuse = false;
    RawClient kept(pServer->GetPort());
    ASSERT_TRUE(kept.Send("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    EXPECT_EQ(kept.Read().status, 204);
    EXPECT_EQ(pServer->Stop(), VEMO_OK);  // ends the kept connection too
    EXPECT_TRUE(kept.ClosedByServer());
    // Three connections were opened, but only the first and the kept one had sessions. The count
    // is read without waiting, so Stop must have told the callbacks before it returned.
    EXPECT_EQ(callbacks.disconnected, 2);
}

}  // namespace

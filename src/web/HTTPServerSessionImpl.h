#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "HTTPRequestParser.h"
#include "HTTPServer.h"
#include "HTTPServerConnectCallback.h"
#include "HTTPServerResponse.h"
#include "HTTPServerSession.h"
#include "HTTPServerSessionDataCallback.h"
#include "HighPrecisionClock.h"
#include "Session.h"
#include "VemoCriticalSection.h"

namespace tarn {

// One HTTP connection. It reads what the socket holds without waiting, so a
// slow client never holds up the stream server's single reading thread, and
// it ends a request head that stalls or takes too long by its own clock.
class HTTPServerSessionImpl : public HTTPServer::Session,
                              public Comm::StreamServerSession,
                              public vemo::VemoInterfaceBase {
public:
    VEMO_DECLARE_IID(0x7e05b4a8, 0x3d61, 0x4c9f, 0x92, 0x1b, 0x4a, 0xe6, 0x0d, 0x85, 0x37, 0xc0)

    // 100 ns ticks, monotonic.
    typedef std::function<int64_t()> Clock;

    // A head must be whole within 10 s of its first byte; the transport's
    // idle sweep alone never ends one dripped a byte at a time.
    static constexpr int64_t kHeadDeadlineTicks = 10 * vemo::kVemoTicksPerSecond;
    // A head that gets no byte for 1 s is given up.
    static constexpr int64_t kByteGapTicks = 1 * vemo::kVemoTicksPerSecond;
    // A send that finds no room for this long fails, so a client that never
    // reads cannot hold the reading thread.
    static constexpr int32_t kSendTimeoutSeconds = 1;
    // A first body chunk up to this size is sent with the head.
    static constexpr size_t kSendWithHeadBytes = 16 * 1024;
    enum State : int32_t { kReadRequest = 1, kReadBody = 2, kSendResponse = 3 };

    class ResponseImpl final : public HTTPServer::Session::Response {
    public:
        void SetStatus(int32_t code, const char* text) override;
        void AddHeader(const char* name, const char* value) override;
        void SetContent(uint64_t length, const char* type) override;

        int32_t m_Status = 0;
        std::string m_StatusText;
        std::map<std::string, std::string> m_Headers;
        uint64_t m_ContentLength = 0;
        std::string m_ContentType;
    };

    HTTPServerSessionImpl(Comm::StreamSocket* pSocket, HTTPServer::OnClientConnectCallback* pConnectCallback,
                          uint32_t receiveBufferBytes, Clock clock);
    ~HTTPServerSessionImpl() override;

    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override;

    uint64_t GetSessionId() const override;
    void SetDataCallback(HTTPServer::Session::SessionDataCallback* pCallback);

    uint32_t OnDataAvailable() override;
    Comm::ServerResult OnTimeout() override;
    Comm::ServerResult OnClosed() override;
    // Also true once a head in progress has stalled or run out of time.
    bool IsTerminated() override;

    // True when it waits between requests of a kept-alive connection; the
    // time of its last answer in *pSinceTicks.
    bool IsIdleBetweenRequests(int64_t* pSinceTicks);

    // The response head as written: status line, Date, the headers in name
    // order, Content-Length, Content-Type with a body, Connection.
    static std::string FormatResponseHead(const ResponseImpl& response, bool keepAlive, const std::string& date);

private:
    // Runs the bytes received through the states; 0 or 13 (close).
    uint32_t Process(size_t size);
    // State 1 has a whole head.
    uint32_t OnRequestRead();
    // False when the response could not be sent.
    bool SendResponse();
    bool SendRefusal(int32_t status);
    // bodyStart: the first body bytes, sent in the same call.
    bool SendHead(const ResponseImpl& response, bool keepAlive, std::span<const uint8_t> bodyStart);
    bool HeadOverdue(int64_t now) const;
    uint32_t Closed();

    vemo::VemoCriticalSection m_Lock;
    HTTPServer::OnClientConnectCallback* m_pConnectCallback;
    HTTPServer::Session::SessionDataCallback* m_pDataCallback = nullptr;
    Clock m_Clock;
    std::vector<uint8_t> m_Input;
    HTTPRequestParser m_Parser;

    int32_t m_State = kReadRequest;
    bool m_KeepAlive = false;
    bool m_CloseAfterAnswer = false;
    int32_t m_MessageCount = -1;
    uint64_t m_RemainingBody = 0;
    int64_t m_HeadStartTicks = 0;
    int64_t m_LastByteTicks = 0;
    int64_t m_LastAnswerTicks = 0;
    uint32_t m_Answered = 0;
    bool m_Overdue = false;
};

}  // namespace tarn

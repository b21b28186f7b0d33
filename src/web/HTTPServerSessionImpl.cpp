/*
 * Carries one connection through its requests: bytes received go to the parser, then the body to
 * the data callback, then the response back to the socket. OnDataAvailable makes one receive that
 * does not wait, and Process runs those bytes through the three states, so one buffer may hold
 * part of a request or several. What is unfinished stays in the members until the next call.
 * m_Lock covers all of this, because the overdue and idle questions may come from another thread.
 * A result of 0 keeps the connection and kClose ends it.
 */
#include "HTTPServerSessionImpl.h"

#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "TraceAdapter.h"
#include "VemoLock.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"HTTPServerSessionImpl";
// The result that tells the stream server to end this connection; 0 keeps it.
constexpr uint32_t kClose = Comm::StreamServerSession::kConnectionEnded;
constexpr const char* kKeepAliveLine = "Keep-Alive: timeout=1, max=20";

// The traces print ids with %llu, which needs exactly this type; uint64_t may be another one of
// the same size.
typedef unsigned long long TraceId;

// Header texts never carry a line break into the head.
std::string HeaderText(const char* text) {
    // Null gives an empty text, and "a\r\nb" gives "ab", so a value cannot start a header line of
    // its own.
    std::string kept;
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n') {
            kept.push_back(*p);
        }
    }
    return kept;
}

// "%c %Z" of the local time in the global locale.
std::string CurrentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the tm given to it, so a call on another thread cannot overwrite the
    // result.
    localtime_r(&now, &local);
    std::ostringstream out;
    out.imbue(std::locale());
    out << std::put_time(&local, "%c %Z");
    return out.str();
}

// Serves as both the reason phrase and the body of a refusal; any status but 413 gets the general
// text.
const char* RefusalText(int32_t status) { return status == 413 ? "Payload Too Large" : "Bad Request"; }

}  // namespace

void HTTPServerSessionImpl::ResponseImpl::SetStatus(int32_t code, const char* text) {
    m_Status = code;
    m_StatusText = HeaderText(text);
}

void HTTPServerSessionImpl::ResponseImpl::AddHeader(const char* name, const char* value) {
    // A name set twice keeps its last value. Names are compared with case, so "Connection" must be
    // spelled just so for FormatResponseHead to find it.
    m_Headers[HeaderText(name)] = HeaderText(value);
}

void HTTPServerSessionImpl::ResponseImpl::SetContent(uint64_t length, const char* type) {
    // The length is a promise: it goes out in the head before the body is read, and SendResponse
    // fails if the body falls short of it.
    m_ContentLength = length;
    m_ContentType = HeaderText(type);
}

// An empty clock is replaced, since calling an empty function would throw. The input buffer has at
// least one byte: a receive into none would return 0 bytes, which OnDataAvailable takes for a
// closed connection.
HTTPServerSessionImpl::HTTPServerSessionImpl(Comm::StreamSocket* pSocket,
                                             HTTPServer::OnClientConnectCallback* pConnectCallback,
                                             uint32_t receiveBufferBytes, Clock clock)
    : Comm::StreamServerSession(pSocket),
      m_pConnectCallback(pConnectCallback),
      m_Clock(clock ? std::move(clock) : Clock(vemo::HighPrecisionClock)),
      m_Input(receiveBufferBytes > 0 ? receiveBufferBytes : 1) {
    if (m_pSocket) {
        m_pSocket->SetSendTimeout(kSendTimeoutSeconds);
        // A body's last short segment must not wait for the client's acknowledgement.
        const int32_t on = 1;
        m_pSocket->SetSocketOpt(Comm::PosixSocketApi::kLevelTcp, Comm::PosixSocketApi::kOptionTcpNoDelay, &on,
                                sizeof(on));
    }
}

HTTPServerSessionImpl::~HTTPServerSessionImpl() = default;

VEMO_RESULT HTTPServerSessionImpl::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // The class has several bases at different addresses, so each id must get the pointer cast to
    // its own base. An unknown id leaves *ppInterface as it was.
    if (iid == vemo::VemoInterface::IID() || iid == Comm::Session::IID() ||
        iid == Comm::StreamServerSession::IID()) {
        *ppInterface = static_cast<Comm::StreamServerSession*>(this);
    } else if (iid == IID()) {
        *ppInterface = this;
    } else {
        return VEMO_NO_INTERFACE;
    }
    // The caller gets a reference of its own and must release it.
    Acquire();
    return VEMO_OK;
}

uint64_t HTTPServerSessionImpl::GetSessionId() const {
    // The address of the session serves as its id: unique among live sessions, but a later session
    // may get it again.
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<const HTTPServer::Session*>(this)));
}

void HTTPServerSessionImpl::SetDataCallback(HTTPServer::Session::SessionDataCallback* pCallback) {
    vemo::VemoLock lock(m_Lock);
    m_pDataCallback = pCallback;
}

// Needs m_Lock held. Both limits count only while a head is partly read, so neither a quiet
// kept-alive connection nor a slow body is overdue here. A byte every half second passes the gap
// test but fails the deadline once more than 10 s have gone by. Both comparisons are strict:
// exactly 10 s is still in time.
bool HTTPServerSessionImpl::HeadOverdue(int64_t now) const {
    return m_State == kReadRequest && m_Parser.InProgress() &&
           (now - m_HeadStartTicks > kHeadDeadlineTicks || now - m_LastByteTicks > kByteGapTicks);
}

bool HTTPServerSessionImpl::IsTerminated() {
    if (Comm::StreamServerSession::IsTerminated()) {
        return true;
    }
    vemo::VemoLock lock(m_Lock);
    // The verdict is kept in m_Overdue: it is traced once, and bytes that arrive later cannot
    // revive the session, as OnDataAvailable closes it on that flag.
    if (!m_Overdue && HeadOverdue(m_Clock())) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d - request head not received in time",
                     static_cast<TraceId>(GetSessionId()), m_MessageCount);
        m_Overdue = true;
    }
    return m_Overdue;
}

bool HTTPServerSessionImpl::IsIdleBetweenRequests(int64_t* pSinceTicks) {
    vemo::VemoLock lock(m_Lock);
    // All four must hold: waiting for a request, kept alive, answered at least once, and no byte
    // of the next head taken. A new connection that has sent nothing is therefore not idle in this
    // sense.
    if (m_State != kReadRequest || !m_KeepAlive || m_Answered == 0 || m_Parser.GetHeadBytes() != 0) {
        return false;
    }
    if (pSinceTicks != nullptr) {
        *pSinceTicks = m_LastAnswerTicks;
    }
    return true;
}

Comm::ServerResult HTTPServerSessionImpl::OnTimeout() {
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu timed out", static_cast<TraceId>(GetSessionId()));
    // Timeout and close both report the same disconnect to the connect callback; only the trace
    // differs.
    if (m_pConnectCallback != nullptr) {
        m_pConnectCallback->OnClientDisconnected(this);
    }
    return Comm::SERVER_OK;
}

Comm::ServerResult HTTPServerSessionImpl::OnClosed() {
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu closed", static_cast<TraceId>(GetSessionId()));
    if (m_pConnectCallback != nullptr) {
        m_pConnectCallback->OnClientDisconnected(this);
    }
    return Comm::SERVER_OK;
}

uint32_t HTTPServerSessionImpl::Closed() {
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu - connection closed",
                 static_cast<TraceId>(GetSessionId()));
    // Nothing is closed here: the caller must pass this result up for the connection to end.
    return kClose;
}

uint32_t HTTPServerSessionImpl::OnDataAvailable() {
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu received data",
                 static_cast<TraceId>(GetSessionId()));
    // Held until the bytes are fully processed, so the data callbacks run and the response is sent
    // under it. IsTerminated and IsIdleBetweenRequests wait meanwhile and never see a request half
    // handled.
    vemo::VemoLock lock(m_Lock);
    vemo::VemoInterfacePtr_T<Comm::StreamSocket> pSocket;
    GetSocket(&pSocket);
    if (m_pDataCallback == nullptr || !pSocket || m_Overdue) {
        return Closed();
    }
    size_t received = 0;
    const uint32_t result =
        pSocket->Receive(m_Input.data(), m_Input.size(), &received, Comm::PosixSocketApi::kFlagDontWait);
    // Woken with nothing to read: the session stays as it is and waits for the next call.
    if (result == Comm::SOCKET_WOULD_BLOCK) {
        return 0;
    }
    if (result != Comm::SOCKET_OK || received == 0) {
        // Closed, reset or failed: whatever was under way, the session ends
        // rather than being woken again by a socket that stays readable.
        return Closed();
    }
    return Process(received);
}

uint32_t HTTPServerSessionImpl::Process(size_t size) {
    // One reading of the clock serves all the bytes of this receive, so a head that begins and
    // ends within them is never overdue.
    const int64_t now = m_Clock();
    const uint8_t* pData = m_Input.data();
    size_t used = 0;
    while (true) {
        // The states follow one another in a single pass, and the loop then returns here for a
        // next request already in the buffer. With 300 bytes holding two requests of 150, both are
        // answered in order before the call returns.
        if (m_State == kReadRequest) {
            if (used == size) {
                break;
            }
            // The first byte of a head starts its time. Skipped empty lines count as head bytes,
            // so they start it too.
            if (m_Parser.GetHeadBytes() == 0) {
                m_HeadStartTicks = now;
            } else if (HeadOverdue(now)) {
                VEMO_TRACE_E(kScope,
                             L"tarn::HTTPServerSessionImpl: Session %llu msg %d - request head not received in time",
                             static_cast<TraceId>(GetSessionId()), m_MessageCount);
                return Closed();
            }
            // Set only after the overdue test; set before it, the gap would always be 0.
            m_LastByteTicks = now;
            size_t taken = 0;
            const HTTPRequestParser::Status status = m_Parser.Feed(pData + used, size - used, &taken);
            used += taken;
            // OnRequestRead has not counted the coming request yet, hence the plus one in the
            // trace.
            for (size_t skipped = m_Parser.TakeSkippedEmptyLines(); skipped > 0; --skipped) {
                VEMO_TRACE_E(kScope,
                             L"tarn::HTTPServerSessionImpl::ReadRequestType: Session %llu msg %d received an empty "
                             L"request heading",
                             static_cast<TraceId>(GetSessionId()), m_MessageCount + 1);
            }
            if (status == HTTPRequestParser::Status::NeedMore) {
                break;
            }
            // Reached for a complete head and for a failed one; OnRequestRead tells them apart by
            // the parser's failure.
            const uint32_t read = OnRequestRead();
            if (read != 0) {
                return read;
            }
        }
        if (m_State == kReadBody) {
            while (m_RemainingBody > 0 && used < size) {
                // The callback may offer less room than there is data, so this repeats. With 100
                // bytes to come, 60 at hand and a buffer of 40, it copies 40, then 20, and leaves
                // 40 for the next receive.
                std::span<uint8_t> buffer = m_pDataCallback->GetReceiveBuffer(this, m_RemainingBody);
                size_t count = static_cast<size_t>(std::min<uint64_t>(m_RemainingBody, size - used));
                if (!buffer.empty()) {
                    count = std::min(count, buffer.size());
                    std::copy(pData + used, pData + used + count, buffer.data());
                    m_pDataCallback->OnBodyData(this, buffer.data(), count);
                }
                // Bytes are counted even when the callback gave no buffer. They are dropped, but
                // must be passed over or the rest of the body would be read as the next request.
                used += count;
                m_RemainingBody -= count;
            }
            // The state stays kReadBody, so the next receive goes on with this body.
            if (m_RemainingBody > 0) {
                break;
            }
            VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d - request body read successfully",
                         static_cast<TraceId>(GetSessionId()), m_MessageCount);
            // Called only for a request that had a body; one without goes from its head straight
            // to the response.
            m_pDataCallback->OnBodyComplete(this);
            m_State = kSendResponse;
        }
        if (m_State == kSendResponse) {
            VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d - sending response",
                         static_cast<TraceId>(GetSessionId()), m_MessageCount);
            const bool sent = SendResponse();
            m_State = kReadRequest;
            // Only now, after the response: until here the texts handed to OnRequest still belong
            // to the parser's current request.
            m_Parser.Reset();
            ++m_Answered;
            // This is the time the bytes were received, not when the send ended.
            // ReleaseSessionForNewcomer compares it to find the connection idle longest.
            m_LastAnswerTicks = now;
            // Bytes left in the buffer are dropped with the connection, so a request behind this
            // one gets no answer.
            if (!sent || !m_KeepAlive || m_CloseAfterAnswer) {
                return kClose;
            }
        }
    }
    return 0;
}

uint32_t HTTPServerSessionImpl::OnRequestRead() {
    const TraceId id = static_cast<TraceId>(GetSessionId());
    // Counting starts at -1, so the first request is message 0 in the traces.
    ++m_MessageCount;
    // Checked before anything else is read from the parser, as a failed head may be only partly
    // filled in. Each failure ends the connection without a response: where the next request would
    // begin is unknown.
    switch (m_Parser.GetFailure()) {
        case HTTPRequestParser::Failure::None:
            break;
        case HTTPRequestParser::Failure::InvalidHeading:
            VEMO_TRACE_E(kScope,
                         L"tarn::HTTPServerSessionImpl::ReadRequestType: Session %llu msg %d received an invalid "
                         L"request heading format",
                         id, m_MessageCount);
            return Closed();
        case HTTPRequestParser::Failure::InvalidType:
            VEMO_TRACE_E(kScope,
                         L"tarn::HTTPServerSessionImpl::ReadRequestType: Session %llu msg %d received an invalid "
                         L"request type",
                         id, m_MessageCount);
            return Closed();
        case HTTPRequestParser::Failure::LineTooLong:
            VEMO_TRACE_E(kScope,
                         L"tarn::HTTPServerSessionImpl::ReadRequestType: Session %llu msg %d failed to read request "
                         L"heading: longer than %d bytes",
                         id, m_MessageCount, static_cast<int32_t>(HTTPRequestParser::kMaxRequestLineBytes));
            return Closed();
        case HTTPRequestParser::Failure::InvalidHeader:
        case HTTPRequestParser::Failure::HeadTooLong:
        case HTTPRequestParser::Failure::TooManyHeaders:
            VEMO_TRACE_E(kScope,
                         L"tarn::HTTPServerSessionImpl::ReadRequestHeaders: Session %llu msg %d failed to read request "
                         L"header",
                         id, m_MessageCount);
            return Closed();
    }
    VEMO_TRACE_D(kScope,
                 L"tarn::HTTPServerSessionImpl::ReadRequestType: Session %llu msg %d received %S request for "
                 L"resource %S",
                 id, m_MessageCount, m_Parser.GetMethodText().c_str(), m_Parser.GetResource().c_str());
    const std::map<std::string, std::string>& headers = m_Parser.GetHeaders();
    const auto connection = headers.find("connection");
    // The choice outlasts the request: without this header, or with another value, the one made by
    // an earlier request stands. It starts as false, so a client must ask for keep-alive once.
    if (connection != headers.end()) {
        if (connection->second == "keep-alive") {
            m_KeepAlive = true;
        } else if (connection->second == "close") {
            m_KeepAlive = false;
        }
    }
    const HTTPRequestParser::Framing framing = m_Parser.GetFraming();
    m_CloseAfterAnswer = framing.closeAfterAnswer;
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d - request read successfully", id,
                 m_MessageCount);
    // Decided before OnRequest, so the data callback never hears of a refused request. The
    // connection ends whether or not the refusal could be sent, and a declared body is not read.
    if (framing.refusedStatus != 0) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d - request refused with %d", id,
                     m_MessageCount, framing.refusedStatus);
        SendRefusal(framing.refusedStatus);
        return kClose;
    }
    std::vector<const char*> list;
    // Names and values alternate and two nulls end the list: two headers make six entries. The
    // pointers lead into the parser's map, but the array itself lives only until this method
    // returns, so a callback that needs it later must copy it.
    list.reserve(headers.size() * 2 + 2);
    for (const auto& [name, value] : headers) {
        list.push_back(name.c_str());
        list.push_back(value.c_str());
    }
    list.push_back(nullptr);
    list.push_back(nullptr);
    m_RemainingBody = framing.bodyBytes;
    // Process goes on from this state once this returns: to the body if one was declared,
    // otherwise directly to the response.
    m_State = m_RemainingBody > 0 ? kReadBody : kSendResponse;
    m_pDataCallback->OnRequest(this, m_Parser.GetMethod(), m_Parser.GetResource().c_str(),
                               m_Parser.GetVersion().c_str(), list.data());
    if (m_State == kReadBody) {
        // Comes after OnRequest, so the callback knows the request before it learns the size of
        // its body.
        m_pDataCallback->OnRequestBody(this, m_RemainingBody);
    }
    return 0;
}

std::string HTTPServerSessionImpl::FormatResponseHead(const ResponseImpl& response, bool keepAlive,
                                                      const std::string& date) {
    std::string head = "HTTP/1.1 " + std::to_string(response.m_Status) + " " + response.m_StatusText + "\r\n";
    head += "Date: " + date + "\r\n";
    for (const auto& [name, value] : response.m_Headers) {
        head += name + ": " + value + "\r\n";
    }
    // Written even for 0: on a connection that stays open, the client finds the end of the
    // response by this number.
    head += "Content-Length: " + std::to_string(response.m_ContentLength) + "\r\n";
    if (response.m_ContentLength != 0 && !response.m_ContentType.empty()) {
        head += "Content-Type: " + response.m_ContentType + "\r\n";
    }
    // A Connection header set by the data callback replaces the whole default, the Keep-Alive line
    // included.
    if (response.m_Headers.count("Connection") == 0) {
        head += keepAlive ? std::string("Connection: keep-alive\r\n") + kKeepAliveLine + "\r\n"
                          : std::string("Connection: close\r\n");
    }
    head += "\r\n";
    return head;
}

bool HTTPServerSessionImpl::SendHead(const ResponseImpl& response, bool keepAlive,
                                     std::span<const uint8_t> bodyStart) {
    const TraceId id = static_cast<TraceId>(GetSessionId());
    std::string head = FormatResponseHead(response, keepAlive, CurrentDate());
    // Traced before the body bytes are added, so the trace shows the head alone.
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu msg %d sending HTTP response headers: \n%S", id,
                 m_MessageCount, head.c_str());
    // A small body goes out with its head: sent apart, it would wait for the
    // client's delayed acknowledgement of the head (40 ms here).
    head.append(reinterpret_cast<const char*>(bodyStart.data()), bodyStart.size());
    size_t sent = 0;
    if (!m_pSocket || m_pSocket->SendAll(head.data(), head.size(), &sent) != Comm::SOCKET_OK) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerSessionImpl: Session %llu failed to send HTTP response header", id);
        return false;
    }
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu - response headers sent", id);
    return true;
}

bool HTTPServerSessionImpl::SendRefusal(int32_t status) {
    // The text must outlive the span made from it below; SendHead copies the bytes into its own
    // string before sending. For 413 this gives a Content-Length of 17.
    const std::string body = RefusalText(status);
    ResponseImpl response;
    response.SetStatus(status, body.c_str());
    response.SetContent(body.size(), "text/plain");
    // False writes "Connection: close", which matches the kClose that OnRequestRead returns next.
    return SendHead(response, false,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

bool HTTPServerSessionImpl::SendResponse() {
    const TraceId id = static_cast<TraceId>(GetSessionId());
    ResponseImpl response;
    // The callback fills in status, headers and length first; its body is asked for only after
    // that, piece by piece.
    m_pDataCallback->OnResponse(this, &response);
    // The head must announce what Process will do after the answer, and Process tests the same two
    // flags.
    const bool keepAlive = m_KeepAlive && !m_CloseAfterAnswer;
    // With no body declared, none of the body callbacks is called.
    if (response.m_ContentLength == 0) {
        return SendHead(response, keepAlive, {});
    }
    m_pDataCallback->OnResponseBodyStart(this);
    uint64_t remaining = response.m_ContentLength;
    std::span<const uint8_t> chunk = m_pDataCallback->ReadResponseBody(this, remaining);
    // Cut to the declared length: bytes beyond it would be taken by the client for the start of
    // the next response.
    chunk = chunk.first(static_cast<size_t>(std::min<uint64_t>(chunk.size(), remaining)));
    // For a body of 40000 bytes in chunks of 10000, the first goes with the head and the loop
    // sends the other three. With chunks of 20000, above the 16384 limit, the head goes alone and
    // the loop sends both.
    const bool together = chunk.size() <= kSendWithHeadBytes;
    if (!SendHead(response, keepAlive, together ? chunk : std::span<const uint8_t>())) {
        // OnResponseBodyStart was called, so the end is reported on this path too.
        m_pDataCallback->OnResponseBodyEnd(this);
        return false;
    }
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu - sending response body", id);
    bool sentAll = true;
    if (together) {
        // The first chunk has gone out with the head, so the loop needs a fresh one. A larger
        // chunk skips this and is still unsent when the loop begins.
        remaining -= chunk.size();
        chunk = remaining > 0 ? m_pDataCallback->ReadResponseBody(this, remaining) : std::span<const uint8_t>();
    }
    while (remaining > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), remaining));
        size_t sent = 0;
        // An empty chunk while bytes are still owed counts as a failure. The head has already
        // promised the full length, so the only way left to show the client that the body is short
        // is to end the connection.
        if (count == 0 || m_pSocket->SendAll(chunk.data(), count, &sent) != Comm::SOCKET_OK) {
            VEMO_TRACE_E(kScope, L"tarn::HTTPServerSessionImpl: Session %llu failed to send HTTP response body", id);
            sentAll = false;
            break;
        }
        remaining -= count;
        // Nothing is asked of the callback once the declared length is reached.
        if (remaining > 0) {
            chunk = m_pDataCallback->ReadResponseBody(this, remaining);
        }
    }
    // Called after success and failure alike, so the callback can let go of what it holds for the
    // body.
    m_pDataCallback->OnResponseBodyEnd(this);
    if (!sentAll) {
        VEMO_TRACE_E(kScope, L"tarn::HTTPServerSessionImpl: Session %llu - response body was not sent, result=%d", id,
                     5);
        // False makes Process end the connection even if the client asked for keep-alive, since
        // the peer would wait for the missing bytes or take a later response for them.
        return false;
    }
    VEMO_TRACE_D(kScope, L"tarn::HTTPServerSessionImpl: Session %llu - response body sent", id);
    return true;
}

}  // namespace tarn

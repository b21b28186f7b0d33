#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tarn {

// Reads one request head (request line and header lines) from bytes as they
// arrive, within fixed bounds, and says how the body that follows is framed.
// Knows nothing of sockets or time, so a fuzzer drives it directly.
class HTTPRequestParser {
public:
    // Bounds on what one client makes the server hold: a long line or head
    // closes the connection before it is read to its end.
    static constexpr size_t kMaxRequestLineBytes = 8 * 1024;
    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    static constexpr size_t kMaxHeaderCount = 100;
    // The largest body a request may declare.
    static constexpr uint64_t kMaxBodyBytes = 65536;

    enum class Status { NeedMore, Complete, Failed };
    enum class Failure {
        None,
        InvalidHeading,  // not three parts split at single blanks (6)
        InvalidType,     // an unknown method text (7)
        InvalidHeader,   // a header line without ':' or without a value (7)
        LineTooLong,
        HeadTooLong,
        TooManyHeaders,
    };

    // How the request's body is framed.
    struct Framing {
        uint64_t bodyBytes = 0;
        // The connection cannot stay in step with the peer after this request.
        bool closeAfterAnswer = false;
        // Nonzero: the request is refused with this status and never handled.
        int32_t refusedStatus = 0;
    };

    // Takes bytes up to the end of the head; *pConsumed tells how many, the
    // rest belong to the body or the next request.
    Status Feed(const uint8_t* pData, size_t size, size_t* pConsumed);
    // Ready for the next request on the connection.
    void Reset();

    // Bytes of the head taken so far (empty lines before the request line included).
    size_t GetHeadBytes() const { return m_HeadBytes; }
    bool InProgress() const { return m_HeadBytes != 0 && m_Status == Status::NeedMore; }
    Failure GetFailure() const { return m_Failure; }
    // Empty lines skipped before the request line, since the last call.
    size_t TakeSkippedEmptyLines() { return std::exchange(m_SkippedEmptyLines, 0); }

    int32_t GetMethod() const { return m_Method; }
    const std::string& GetMethodText() const { return m_MethodText; }
    // Percent-decoded.
    const std::string& GetResource() const { return m_Resource; }
    const std::string& GetVersion() const { return m_Version; }
    // Lower-case names; a repeated name keeps its last value.
    const std::map<std::string, std::string>& GetHeaders() const { return m_Headers; }
    Framing GetFraming() const;

    // Each "%" and two hex digits becomes that byte; everything else, "+"
    // included, stays as it is.
    static std::string PercentDecode(std::string_view text);
    // -1 for a text that is not a method.
    static int32_t MethodCode(std::string_view text);

private:
    Status Fail(Failure failure);
    // A whole line without its CR LF.
    Status OnLine();
    Status OnRequestLine();
    Status OnHeaderLine();

    Status m_Status = Status::NeedMore;
    Failure m_Failure = Failure::None;
    std::string m_Line;
    bool m_PendingCR = false;
    bool m_HaveRequestLine = false;
    size_t m_HeadBytes = 0;
    size_t m_HeaderCount = 0;
    size_t m_SkippedEmptyLines = 0;

    int32_t m_Method = 0;
    std::string m_MethodText;
    std::string m_Resource;
    std::string m_Version;
    std::map<std::string, std::string> m_Headers;
    // Every "content-length" seen, to catch two that differ.
    size_t m_ContentLengthCount = 0;
    bool m_ContentLengthsDiffer = false;
};

}  // namespace tarn

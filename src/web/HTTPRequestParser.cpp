#include "HTTPRequestParser.h"

#include <array>
#include <vector>

#include "HTTPMethod.h"

namespace tarn {

namespace {

constexpr std::array<std::string_view, 8> kMethodTexts = {"OPTIONS", "GET",    "HEAD",  "POST",
                                                          "PUT",     "DELETE", "TRACE", "CONNECT"};
constexpr int32_t kBadRequest = 400;
constexpr int32_t kPayloadTooLarge = 413;

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Lower case by the C locale: only A to Z change.
std::string LowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Decimal digits only, no sign, no blanks, and no overflow.
bool ParseLength(const std::string& text, uint64_t* pValue) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *pValue = value;
    return true;
}

}  // namespace

int32_t HTTPRequestParser::MethodCode(std::string_view text) {
    for (size_t i = 0; i < kMethodTexts.size(); ++i) {
        if (kMethodTexts[i] == text) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

std::string HTTPRequestParser::PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

void HTTPRequestParser::Reset() {
    m_Status = Status::NeedMore;
    m_Failure = Failure::None;
    m_Line.clear();
    m_PendingCR = false;
    m_HaveRequestLine = false;
    m_HeadBytes = 0;
    m_HeaderCount = 0;
    m_SkippedEmptyLines = 0;
    m_Headers.clear();
    m_ContentLengthCount = 0;
    m_ContentLengthsDiffer = false;
    // Method, resource and version stay until the next request line replaces them.
}

HTTPRequestParser::Status HTTPRequestParser::Fail(Failure failure) {
    m_Failure = failure;
    m_Status = Status::Failed;
    return m_Status;
}

HTTPRequestParser::Status HTTPRequestParser::Feed(const uint8_t* pData, size_t size, size_t* pConsumed) {
    size_t used = 0;
    while (m_Status == Status::NeedMore && used < size) {
        const char c = static_cast<char>(pData[used++]);
        if (++m_HeadBytes > kMaxHeadBytes) {
            Fail(Failure::HeadTooLong);
            break;
        }
        if (m_PendingCR) {
            m_PendingCR = false;
            if (c == '\n') {
                OnLine();
                continue;
            }
            m_Line.push_back('\r');  // a CR inside a line is kept
        }
        if (c == '\r') {
            m_PendingCR = true;
        } else {
            m_Line.push_back(c);
        }
        if (!m_HaveRequestLine && m_Line.size() > kMaxRequestLineBytes) {
            Fail(Failure::LineTooLong);
        }
    }
    if (pConsumed != nullptr) {
        *pConsumed = used;
    }
    return m_Status;
}

HTTPRequestParser::Status HTTPRequestParser::OnLine() {
    if (!m_HaveRequestLine) {
        // Empty lines before a request line are skipped.
        if (!m_Line.empty()) {
            OnRequestLine();
        } else {
            ++m_SkippedEmptyLines;
        }
    } else if (m_Line.empty()) {
        m_Status = Status::Complete;
    } else {
        OnHeaderLine();
    }
    m_Line.clear();
    return m_Status;
}

HTTPRequestParser::Status HTTPRequestParser::OnRequestLine() {
    std::vector<std::string_view> parts;
    const std::string_view line(m_Line);
    size_t start = 0;
    while (true) {
        const size_t blank = line.find(' ', start);
        parts.push_back(line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start));
        if (blank == std::string_view::npos || parts.size() > 3) {
            break;
        }
        start = blank + 1;
    }
    if (parts.size() != 3) {
        return Fail(Failure::InvalidHeading);
    }
    const int32_t method = MethodCode(parts[0]);
    if (method < 0) {
        return Fail(Failure::InvalidType);
    }
    m_Method = method;
    m_MethodText.assign(parts[0]);
    m_Resource = PercentDecode(parts[1]);
    m_Version.assign(parts[2]);
    m_HaveRequestLine = true;
    return m_Status;
}

HTTPRequestParser::Status HTTPRequestParser::OnHeaderLine() {
    if (++m_HeaderCount > kMaxHeaderCount) {
        return Fail(Failure::TooManyHeaders);
    }
    const size_t colon = m_Line.find(':');
    if (colon == std::string::npos) {
        return Fail(Failure::InvalidHeader);
    }
    const size_t valueStart = m_Line.find_first_not_of(" \t", colon + 1);
    if (valueStart == std::string::npos) {
        return Fail(Failure::InvalidHeader);
    }
    const std::string name = LowerCase(std::string_view(m_Line).substr(0, colon));
    std::string value = m_Line.substr(valueStart);
    if (name == "content-length") {
        const auto earlier = m_Headers.find(name);
        if (earlier != m_Headers.end() && earlier->second != value) {
            m_ContentLengthsDiffer = true;
        }
        ++m_ContentLengthCount;
    }
    m_Headers[name] = std::move(value);
    return m_Status;
}

HTTPRequestParser::Framing HTTPRequestParser::GetFraming() const {
    Framing framing;
    const auto refuse = [&framing](int32_t status) {
        framing.refusedStatus = status;
        framing.closeAfterAnswer = true;
        framing.bodyBytes = 0;
        return framing;
    };
    // No chunked bodies here: the end of one could not be found.
    if (m_Headers.count("transfer-encoding") != 0) {
        return refuse(kBadRequest);
    }
    // The resource goes on as a NUL-ended text: one holding a NUL (from
    // "%00") would name something else than the request did.
    if (m_Resource.find('\0') != std::string::npos) {
        return refuse(kBadRequest);
    }
    const auto length = m_Headers.find("content-length");
    if (length == m_Headers.end()) {
        return framing;
    }
    uint64_t declared = 0;
    if (m_ContentLengthsDiffer || !ParseLength(length->second, &declared)) {
        return refuse(kBadRequest);
    }
    if (m_Method == HTTP_METHOD_POST || m_Method == HTTP_METHOD_PUT) {
        if (declared > kMaxBodyBytes) {
            return refuse(kPayloadTooLarge);
        }
        framing.bodyBytes = declared;
    } else if (declared != 0) {
        // Not read: its bytes would be taken for the next request.
        framing.closeAfterAnswer = true;
    }
    return framing;
}

}  // namespace tarn

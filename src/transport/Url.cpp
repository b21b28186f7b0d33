#include "Url.h"

#include <cctype>
#include <cstring>

#include "TraceAdapter.h"

namespace Comm {

namespace {

constexpr const char* kSchemeSeparator = "://";
constexpr const char* kForbiddenHostChars = ",:\"'{}[]()<>!@#$%^&*";
constexpr long kMaxPort = 65535;

// Leading decimal digits with an optional sign, as atoi reads them; saturates
// instead of overflowing.
long ReadLeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value < 1000000000L) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return negative ? -value : value;
}

}  // namespace

UrlResult Url::Init(const std::string& url, const std::string& defaultProtocol, uint16_t defaultPort) {
    if (url.empty()) {
        return URL_INVALID;
    }

    const size_t scheme = url.find(kSchemeSeparator);
    protocol = scheme != std::string::npos ? url.substr(0, scheme) : defaultProtocol;
    for (char& c : protocol) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const size_t hostStart = scheme != std::string::npos ? scheme + std::strlen(kSchemeSeparator) : 0;

    const size_t lastColon = url.rfind(':');
    const bool hasPort = lastColon != std::string::npos && lastColon != scheme;
    if (!hasPort) {
        port = defaultPort;
        portText = std::to_string(defaultPort);
    } else if (lastColon + 1 == url.size()) {
        ReportError(L"Url::Init()", url, URL_INVALID_PORT);
        return URL_INVALID_PORT;
    } else {
        portText = url.substr(lastColon + 1);
        const long value = ReadLeadingInteger(portText);
        // Above 65535 would silently become another port in 16 bits.
        if (value < 1 || value > kMaxPort) {
            ReportError(L"Url::Init()", url, URL_INVALID_PORT);
            return URL_INVALID_PORT;
        }
        port = static_cast<uint16_t>(value);
    }

    const size_t hostEnd = (hasPort && lastColon >= hostStart) ? lastColon : url.size();
    const std::string hostText = url.substr(hostStart, hostEnd - hostStart);
    if (!hostText.empty() && hostText[0] == '*' && (hostText.size() == 1 || hostEnd == url.size())) {
        host.assign(1, '*');
        return URL_OK;
    }
    host = hostText;
    if (host.find_first_of(kForbiddenHostChars) != std::string::npos) {
        ReportError(L"Url::Init()", url, URL_INVALID_HOST);
        return URL_INVALID_HOST;
    }
    return URL_OK;
}

std::string Url::ToString() const { return protocol + kSchemeSeparator + host + ":" + portText; }

const wchar_t* Url::ResultText(uint32_t result) {
    switch (result) {
        case URL_OK:
            return L"Success";
        case URL_INVALID:
            return L"Invalid URL";
        case URL_INVALID_PROTOCOL:
            return L"Invalid protocol";
        case URL_INVALID_HOST:
            return L"Invalid host";
        case URL_INVALID_PORT:
            return L"Invalid port";
        default:
            return L"Unknown error";
    }
}

void Url::ReportError(const wchar_t* caller, const std::string& url, uint32_t result) {
    VEMO_TRACE_E(L"Url", L"%s URL: '%S', error: %s", caller, url.c_str(), ResultText(result));
}

}  // namespace Comm

#pragma once

#include <cstdint>
#include <string>

namespace Comm {

enum UrlResult : uint32_t {
    URL_OK = 0,
    URL_INVALID = 1,
    URL_INVALID_PROTOCOL = 2,
    URL_INVALID_HOST = 3,
    URL_INVALID_PORT = 4,
};

// Which protocol, host and port a server binds to, as "proto://host:port".
struct Url {
    std::string protocol;  // upper-cased
    std::string host;      // name, dotted address or "*" for every local address
    std::string portText;  // as written, or the default port in decimal
    uint16_t port = 0;

    // Fields are only partly filled after a failure.
    UrlResult Init(const std::string& url, const std::string& defaultProtocol, uint16_t defaultPort);
    std::string ToString() const;

    static const wchar_t* ResultText(uint32_t result);
    static void ReportError(const wchar_t* caller, const std::string& url, uint32_t result);
};

}  // namespace Comm

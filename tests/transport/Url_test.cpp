#include "Url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "TraceCapture.h"

namespace {

using Comm::Url;

struct UrlCase {
    const char* url;
    const char* defaultProtocol;
    uint16_t defaultPort;
    uint32_t result;
    const char* protocol = "";
    const char* host = "";
    const char* portText = "";
    uint16_t port = 0;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << "'" << c.url << "' (" << c.defaultProtocol << ", " << c.defaultPort << ") -> " << c.result;
}

// "udp://a@b:80" -> "udp_a_at_b_80"; the index keeps the names unique.
std::string CaseName(const ::testing::TestParamInfo<UrlCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    const std::string url = info.param.url;
    if (url.empty()) {
        return name + "empty";
    }
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (url.compare(i, 3, "://") == 0) {
            name += "_";
            i += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (c == '*') {
            name += "star";
        } else if (c == '@') {
            name += "_at_";
        } else {
            name += "_";
        }
    }
    return name;
}

class UrlInitTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlInitTest, ParsesFieldsOrRefuses) {
    const UrlCase& c = GetParam();
    Url url;
    ASSERT_EQ(url.Init(c.url, c.defaultProtocol, c.defaultPort), c.result) << c.url;
    if (c.result != Comm::URL_OK) {
        return;
    }
    EXPECT_EQ(url.protocol, c.protocol);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.portText, c.portText);
    EXPECT_EQ(url.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlInitTest,
    ::testing::Values(UrlCase{"udp://*:1235", "udp", 1, 0, "UDP", "*", "1235", 1235},
                      UrlCase{"*", "tcp", 8080, 0, "TCP", "*", "8080", 8080},
                      UrlCase{"UDP://host", "udp", 1235, 0, "UDP", "host", "1235", 1235},
                      UrlCase{"tcp://192.168.1.5:80", "udp", 1, 0, "TCP", "192.168.1.5", "80", 80},
                      UrlCase{"localhost:99", "udp", 1, 0, "UDP", "localhost", "99", 99},
                      UrlCase{"udp://:80", "udp", 1, 0, "UDP", "", "80", 80},
                      UrlCase{"udp://*all", "udp", 7, 0, "UDP", "*", "7", 7},
                      UrlCase{"udp://h:12x", "udp", 1, 0, "UDP", "h", "12x", 12},
                      UrlCase{"udp://h:65535", "udp", 1, 0, "UDP", "h", "65535", 65535},
                      UrlCase{"", "udp", 1, 1},
                      UrlCase{"udp://host:", "udp", 1, 4},
                      UrlCase{"udp://host:abc", "udp", 1, 4},
                      UrlCase{"udp://host:0", "udp", 1, 4},
                      UrlCase{"udp://host:-5", "udp", 1, 4},
                      // Refused rather than bound to 70000 mod 65536.
                      UrlCase{"udp://host:70000", "udp", 1, 4},
                      UrlCase{"udp://host:99999999999999", "udp", 1, 4},
                      UrlCase{"udp://a@b:80", "udp", 1, 3},
                      UrlCase{"udp://a:b:80", "udp", 1, 3},
                      UrlCase{"udp://a(b)", "udp", 1, 3},
                      // The port is checked before the host.
                      UrlCase{"udp://a@b:0", "udp", 1, 4}),
    CaseName);

TEST(UrlTest, ToStringJoinsProtocolHostAndPortText) {
    Url url;
    ASSERT_EQ(url.Init("udp://10.0.0.1:1235", "udp", 1), Comm::URL_OK);
    EXPECT_EQ(url.ToString(), "UDP://10.0.0.1:1235");
    ASSERT_EQ(url.Init("*", "tcp", 8080), Comm::URL_OK);
    EXPECT_EQ(url.ToString(), "TCP://*:8080");
}

TEST(UrlTest, ResultTexts) {
    EXPECT_STREQ(Url::ResultText(1), L"Invalid URL");
    EXPECT_STREQ(Url::ResultText(2), L"Invalid protocol");
    EXPECT_STREQ(Url::ResultText(3), L"Invalid host");
    EXPECT_STREQ(Url::ResultText(4), L"Invalid port");
    EXPECT_STREQ(Url::ResultText(5), L"Unknown error");
}

TEST(UrlTest, HostAndPortFailuresAreReportedEmptyUrlIsNot) {
    TraceCapture trace;
    Url url;
    url.Init("", "udp", 1);
    EXPECT_EQ(trace.Log(), "");
    url.Init("udp://a@b:80", "udp", 1);
    EXPECT_TRUE(trace.Contains("Error [Url] Url::Init() URL: 'udp://a@b:80', error: Invalid host")) << trace.Log();
    url.Init("udp://host:0", "udp", 1);
    EXPECT_TRUE(trace.Contains("Error [Url] Url::Init() URL: 'udp://host:0', error: Invalid port")) << trace.Log();
}

}  // namespace

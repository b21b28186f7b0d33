#include "PosixSocketApi.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TransportResult.h"

namespace {

using Comm::PosixSocketApi;

TEST(PosixSocketApiTest, TranslatesSystemAndResolverErrors) {
    struct Case {
        int error;
        uint32_t code;
    };
    const Case cases[] = {
        {EAFNOSUPPORT, Comm::SOCKET_AF_NOT_SUPPORTED},
        {EPROTOTYPE, Comm::SOCKET_PROTOCOL_NOT_SUPPORTED},
        {EINVAL, Comm::SOCKET_INVALID_ARGUMENT},
        {EADDRNOTAVAIL, Comm::SOCKET_INVALID_ADDRESS},
        {EADDRINUSE, Comm::SOCKET_IN_USE},
        {EMFILE, Comm::SOCKET_NO_MORE_HANDLES},
        {EACCES, Comm::SOCKET_ACCESS_DENIED},
        {ENOTCONN, Comm::SOCKET_NOT_CONNECTED},
        {EAGAIN, Comm::SOCKET_WOULD_BLOCK},
        {EMSGSIZE, Comm::SOCKET_MESSAGE_TOO_BIG},
        {EHOSTUNREACH, Comm::SOCKET_DESTINATION_UNREACHABLE},
        {ECONNABORTED, Comm::SOCKET_CONNECTION_ABORTED},
        {ECONNRESET, Comm::SOCKET_CONNECTION_RESET},
        {EPIPE, Comm::SOCKET_CONNECTION_RESET},
        {ETIMEDOUT, Comm::SOCKET_CONNECTION_TIMEOUT},
        {EAI_SERVICE, Comm::SOCKET_INVALID_ARGUMENT},
        {EAI_NONAME, Comm::SOCKET_INVALID_ADDRESS},
        {EAI_MEMORY, Comm::SOCKET_NO_BUFFER_SPACE},
        // Not in the table: a refused connection, and no error at all.
        {ECONNREFUSED, Comm::SOCKET_UNKNOWN_ERROR},
        {0, Comm::SOCKET_UNKNOWN_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PosixSocketApi::TranslateError(c.error), c.code) << c.error;
        // Only an error the table does not name is told to the caller as unknown.
        bool known = false;
        PosixSocketApi::TranslateError(c.error, &known);
        EXPECT_EQ(known, c.error != ECONNREFUSED) << c.error;
    }
}

TEST(PosixSocketApiTest, TimeoutValueSplitsMilliseconds) {
    const PosixSocketApi::TimeoutValue value = PosixSocketApi::MakeTimeout(5250);
    EXPECT_EQ(value.seconds, 5);
    EXPECT_EQ(value.microseconds, 250000);
}

class PosixSocketApiSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Handle = PosixSocketApi::Open(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_GE(m_Handle, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(PosixSocketApi::Bind(m_Handle, &address, sizeof(address)), 0);
    }
    void TearDown() override {
        if (m_Handle >= 0) {
            PosixSocketApi::Close(m_Handle);
        }
    }

    PosixSocketApi::Handle m_Handle = -1;
};

TEST_F(PosixSocketApiSocketTest, BlockingReceiveThatRunsOutItsTimeoutIsATimeout) {
    const PosixSocketApi::TimeoutValue timeout = PosixSocketApi::MakeTimeout(50);
    ASSERT_EQ(PosixSocketApi::SetOption(m_Handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
    uint8_t buffer[16];
    EXPECT_EQ(PosixSocketApi::Receive(m_Handle, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(PosixSocketApi::LastError(), ETIMEDOUT);

    // A non-blocking read with nothing queued stays "would block".
    ASSERT_EQ(PosixSocketApi::SetNonBlocking(m_Handle, true), 0);
    EXPECT_EQ(PosixSocketApi::Receive(m_Handle, buffer, sizeof(buffer), 0), -1);
    EXPECT_EQ(PosixSocketApi::LastError(), EAGAIN);
}

TEST_F(PosixSocketApiSocketTest, SocketsAreCloseOnExec) {
    EXPECT_NE(fcntl(m_Handle, F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PosixSocketApiSocketTest, WaitEndsAtOnceWhenWoken) {
    const PosixSocketApi::Handle wake = PosixSocketApi::OpenWake();
    ASSERT_GE(wake, 0);
    PosixSocketApi::WaitEntry entry{m_Handle, false};
    bool woken = false;
    EXPECT_EQ(PosixSocketApi::Wait(&entry, 1, false, wake, 0, &woken), 0);
    EXPECT_FALSE(woken);

    PosixSocketApi::SignalWake(wake);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PosixSocketApi::Wait(&entry, 1, false, wake, 10000, &woken), 0);
    EXPECT_TRUE(woken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(entry.ready);

    // The wake stays signalled until it is reset.
    EXPECT_EQ(PosixSocketApi::Wait(&entry, 1, false, wake, 0, &woken), 0);
    EXPECT_TRUE(woken);
    PosixSocketApi::ResetWake(wake);
    EXPECT_EQ(PosixSocketApi::Wait(&entry, 1, false, wake, 0, &woken), 0);
    EXPECT_FALSE(woken);
    PosixSocketApi::Close(wake);
}

TEST_F(PosixSocketApiSocketTest, WaitMarksTheReadyHandles) {
    sockaddr_in self{};
    uint32_t length = sizeof(self);
    ASSERT_EQ(PosixSocketApi::LocalAddress(m_Handle, &self, &length), 0);
    const uint8_t byte = 7;
    ASSERT_EQ(PosixSocketApi::SendTo(m_Handle, &byte, 1, 0, &self, sizeof(self)), 1);
    PosixSocketApi::WaitEntry entries[] = {{m_Handle, false}};
    EXPECT_EQ(PosixSocketApi::Wait(entries, 1, false, PosixSocketApi::kInvalidHandle, 5000, nullptr), 1);
    EXPECT_TRUE(entries[0].ready);
}

}  // namespace

/*
 * Runs datagram and stream sockets against the real system over loopback and checks result codes,
 * byte counts, peer addresses and trace lines. Sockets are bound to port 0, and LocalPort() then
 * asks which port the system chose, so the tests need no fixed port. WaitReadable() stands before
 * most reads that expect something, because a datagram, an error or a connection may take a moment
 * to arrive. The two fixtures build a fresh pair of datagram sockets, or a listener with both ends
 * of a connection, for each test. A TraceCapture has to exist before the calls whose lines it is
 * asked about.
 */
#include "Socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DatagramSocket.h"
#include "SecondsClock.h"
#include "StreamSocket.h"
#include "TraceCapture.h"

namespace {

using Comm::DatagramSocket;
using Comm::Socket;
using Comm::StreamSocket;
using Comm::PosixSocketApi;
// These holders count references: a socket held by one alone shows a count of 1, which the tests
// check after construction and after Accept(), where a higher count would mean a reference that is
// not given back.
typedef vemo::VemoInterfacePtr_T<DatagramSocket> DatagramSocketPtr;
typedef vemo::VemoInterfacePtr_T<StreamSocket> StreamSocketPtr;

// Upper bound in milliseconds for waits that normally end much sooner; it is reached only when the
// expected event does not come, so its length costs nothing in a passing run.
constexpr int32_t kBoundMs = 5000;

// Port 0 leaves the choice to the system. The std::string picks the constructor that takes a host.
Socket::IPv4Address Loopback(uint16_t port) { return Socket::IPv4Address(std::string("127.0.0.1"), port); }

// Gives the port the socket really has, which after a bind to port 0 can be learned only by
// asking. A failure is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value.
uint16_t LocalPort(const Socket& socket) {
    Socket::Address local;
    EXPECT_EQ(socket.GetLocalAddress(local), Comm::SOCKET_OK);
    return local.GetPort();
}

// The third argument chooses the direction: false waits until there is something to read, true
// until there is room to write. Wait() returns the number of ready entries, so 1 means ready and a
// time-out gives false. A pending error also counts as readable, and the tests with a closed peer
// port depend on that.
bool WaitReadable(const Socket& socket) {
    PosixSocketApi::WaitEntry entry{socket.GetHandle(), false};
    return PosixSocketApi::Wait(&entry, 1, false, PosixSocketApi::kInvalidHandle, kBoundMs, nullptr) == 1;
}

// --- socket basics -------------------------------------------------------

TEST(SocketTest, OpenCloseAndClosedSocketResults) {
    TraceCapture trace;
    DatagramSocketPtr socket(new DatagramSocket());
    ASSERT_TRUE(socket->IsOpen());
    EXPECT_EQ(socket->GetType(), PosixSocketApi::kTypeDatagram);
    EXPECT_EQ(socket->GetProtocol(), PosixSocketApi::kProtocolUdp);
    // The constructor has already opened the socket, so an explicit Open() is refused and the
    // first handle stays in use.
    EXPECT_EQ(socket->Open(), Comm::SOCKET_ALREADY_OPEN);
    EXPECT_TRUE(trace.Contains("Error [Comm::Socket] Open() err=Socket is already open")) << trace.Log();

    EXPECT_EQ(socket->Close(), Comm::SOCKET_OK);
    EXPECT_EQ(socket->Close(), Comm::SOCKET_NOT_OPEN);
    // No wait for room on a closed socket: it fails at once.
    EXPECT_EQ(socket->WaitWritable(5), Comm::SOCKET_NOT_OPEN);
    uint8_t byte = 0;
    // The odd starting value shows that a failing call still sets the count: 99 has to become 0.
    size_t count = 99;
    EXPECT_EQ(socket->Send(&byte, 1, &count), Comm::SOCKET_NOT_OPEN);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(socket->Bind(Loopback(0)), Comm::SOCKET_NOT_OPEN);
    EXPECT_EQ(socket->SendTo(&byte, 1, Loopback(9), &count), Comm::SOCKET_NOT_OPEN);
    EXPECT_EQ(socket->ReceiveFrom(&byte, 1, nullptr, &count), Comm::SOCKET_NOT_OPEN);
    EXPECT_EQ(socket->SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionBroadcast, &count, 4),
              Comm::SOCKET_NOT_OPEN);
    EXPECT_TRUE(trace.Contains("Error [Comm::Socket] Bind() err=Socket not open")) << trace.Log();
    EXPECT_TRUE(trace.Contains("Error [Comm::Socket] SetSocketOpt() err=Socket not open ")) << trace.Log();
    EXPECT_TRUE(trace.Contains("Error [Comm::DatagramSocket] SendTo() err=Socket not open")) << trace.Log();

    // Close() is not final: the same object opens again and can be bound like a new one.
    EXPECT_EQ(socket->Open(), Comm::SOCKET_OK);
    EXPECT_EQ(socket->Bind(Loopback(0)), Comm::SOCKET_OK);
}

TEST(SocketTest, DefaultTimeoutsBoundSendsAndReceives) {
    DatagramSocketPtr socket(new DatagramSocket());
    ASSERT_EQ(socket->Bind(Loopback(0)), Comm::SOCKET_OK);
    EXPECT_EQ(socket->GetSendTimeout(), 0);
    // This sets two kinds of limit: the object's own send timeout, in seconds, and the send and
    // receive timeouts of the system socket, which are read back below.
    socket->SetDefaultTimeouts();
    EXPECT_EQ(socket->GetSendTimeout(), 5);
    PosixSocketApi::TimeoutValue value{};
    uint32_t length = sizeof(value);
    ASSERT_EQ(PosixSocketApi::GetOption(socket->GetHandle(), PosixSocketApi::kLevelSocket,
                                        PosixSocketApi::kOptionReceiveTimeout, &value, &length),
              0);
    EXPECT_EQ(value.seconds, 5);
    EXPECT_EQ(value.microseconds, 0);
    ASSERT_EQ(PosixSocketApi::GetOption(socket->GetHandle(), PosixSocketApi::kLevelSocket,
                                        PosixSocketApi::kOptionSendTimeout, &value, &length),
              0);
    EXPECT_EQ(value.seconds, 5);
}

TEST(SocketTest, InterfaceIdentities) {
    StreamSocketPtr stream(new StreamSocket());
    DatagramSocketPtr datagram(new DatagramSocket());
    // QueryFrom() asks the object itself for an interface and gives an empty holder if it has
    // none. Both classes are a Socket, but neither passes for the other.
    EXPECT_TRUE(vemo::VemoInterfacePtr_T<Socket>::QueryFrom(stream.GetPtr()));
    EXPECT_TRUE(StreamSocketPtr::QueryFrom(stream.GetPtr()));
    EXPECT_FALSE(DatagramSocketPtr::QueryFrom(stream.GetPtr()));
    EXPECT_TRUE(DatagramSocketPtr::QueryFrom(datagram.GetPtr()));
    EXPECT_TRUE(vemo::VemoInterfacePtr::QueryFrom(datagram.GetPtr()));
    EXPECT_FALSE(StreamSocketPtr::QueryFrom(datagram.GetPtr()));
    // The holders made by the queries were temporaries and gave back their references at the end
    // of their statements, so only stream is left.
    EXPECT_EQ(stream->QueryRefCount(), 1u);
}

TEST(SocketTest, BindByUrl) {
    TraceCapture trace;
    DatagramSocketPtr any(new DatagramSocket());
    Comm::Url url;
    ASSERT_EQ(url.Init("udp://*:0", "udp", 1), Comm::URL_INVALID_PORT);  // port 0 is no URL port
    // Init() accepts no port 0, so a URL that asks for a free port has its fields filled in by
    // hand.
    url.protocol = "UDP";
    url.host = "*";
    url.portText = "0";
    url.port = 0;
    EXPECT_EQ(any->Bind(url), Comm::SOCKET_OK);
    Socket::Address local;
    ASSERT_EQ(any->GetLocalAddress(local), Comm::SOCKET_OK);
    // rfind() with position 0 tests for a prefix. The port after the colon is chosen by the system
    // and cannot be compared.
    EXPECT_EQ(Socket::IPv4Address(local).ToString().rfind("0.0.0.0:", 0), 0u);

    DatagramSocketPtr named(new DatagramSocket());
    url.host = "localhost";
    EXPECT_EQ(named->Bind(url), Comm::SOCKET_OK);
    ASSERT_EQ(named->GetLocalAddress(local), Comm::SOCKET_OK);
    EXPECT_EQ(Socket::IPv4Address(local).ToString().rfind("127.0.0.1:", 0), 0u);

    // A name that resolves to no IPv4 address is no success.
    DatagramSocketPtr v6(new DatagramSocket());
    // An IPv6 literal has no IPv4 form, so the lookup fails and nothing is bound. That leaves v6
    // free for the two failing binds that follow.
    url.host = "::1";
    EXPECT_EQ(v6->Bind(url), Comm::SOCKET_INVALID_ADDRESS);

    url.host = "localhost";
    // The port text goes to getaddrinfo() as a service name, so it need not be a number. An
    // unknown service gives SOCKET_INVALID_ARGUMENT, while an unusable host gives
    // SOCKET_INVALID_ADDRESS.
    url.portText = "no-such-service-name";
    EXPECT_EQ(v6->Bind(url), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_TRUE(trace.Contains("Bind() getaddrinfo() failed url=UDP://localhost:no-such-service-name err=Invalid "
                               "argument"))
        << trace.Log();

    // With both texts empty the URL is refused with a message of its own instead of the
    // getaddrinfo() one; the trace prints it as "://localhost:".
    url.portText.clear();
    url.protocol.clear();
    EXPECT_EQ(v6->Bind(url), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_TRUE(trace.Contains("Bind() invalid port or protocol url=://localhost: err=Invalid argument"))
        << trace.Log();

    // The port is taken.
    DatagramSocketPtr clash(new DatagramSocket());
    // This needs named to be still open, since it is the socket that holds the port.
    EXPECT_EQ(clash->Bind(Loopback(LocalPort(*named))), Comm::SOCKET_IN_USE);
    EXPECT_TRUE(trace.Contains("Bind()  bind() failed err=In use")) << trace.Log();
}

// --- datagrams ------------------------------------------------------------

class DatagramSocketTest : public ::testing::Test {
protected:
    // Runs anew before each test of the fixture. A failed ASSERT here makes the test body be
    // skipped, so the bodies may rely on two bound sockets.
    void SetUp() override {
        m_pReceiver = new DatagramSocket();
        m_pSender = new DatagramSocket();
        ASSERT_EQ(m_pReceiver->Bind(Loopback(0)), Comm::SOCKET_OK);
        ASSERT_EQ(m_pSender->Bind(Loopback(0)), Comm::SOCKET_OK);
        m_ReceiverPort = LocalPort(*m_pReceiver);
    }

    DatagramSocketPtr m_pReceiver;
    DatagramSocketPtr m_pSender;
    uint16_t m_ReceiverPort = 0;
};

TEST_F(DatagramSocketTest, SendToAndReceiveFromCarryTheSender) {
    const char text[] = "hello";
    size_t sent = 0;
    // sizeof(text) is 6, the five letters and the closing zero. The zero travels along, so the
    // receiver can compare the buffer as a string.
    ASSERT_EQ(m_pSender->SendTo(text, sizeof(text), Loopback(m_ReceiverPort), &sent), Comm::SOCKET_OK);
    EXPECT_EQ(sent, sizeof(text));

    ASSERT_TRUE(WaitReadable(*m_pReceiver));
    char buffer[64] = {};
    Socket::Address from;
    size_t received = 0;
    ASSERT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), &from, &received), Comm::SOCKET_OK);
    EXPECT_EQ(received, sizeof(text));
    EXPECT_STREQ(buffer, "hello");
    // The address reported is that of the sending socket, which has a known port only because
    // SetUp() bound it too.
    EXPECT_EQ(Socket::IPv4Address(from).ToString(), "127.0.0.1:" + std::to_string(LocalPort(*m_pSender)));
}

TEST_F(DatagramSocketTest, BadArgumentsAreRefused) {
    TraceCapture trace;
    uint8_t byte = 1;
    // The count starts at 5, and the check after the calls sees what the last of them, a receive
    // into a buffer of size 0, left there.
    size_t count = 5;
    EXPECT_EQ(m_pSender->SendTo(nullptr, 1, Loopback(m_ReceiverPort), &count), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_EQ(m_pSender->SendTo(&byte, 0, Loopback(m_ReceiverPort), &count), Comm::SOCKET_INVALID_ARGUMENT);
    // A default address has no valid family, so it is turned down as an argument.
    EXPECT_EQ(m_pSender->SendTo(&byte, 1, Socket::Address(), &count), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_EQ(m_pReceiver->ReceiveFrom(nullptr, 1, nullptr, &count), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_EQ(m_pReceiver->ReceiveFrom(&byte, 0, nullptr, &count), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(trace.Contains("SendTo() buffer is NULL err=Invalid argument")) << trace.Log();
    EXPECT_TRUE(trace.Contains("SendTo() buffer size is 0 err=Invalid argument")) << trace.Log();
    EXPECT_TRUE(trace.Contains("SendTo() invalid address family err=Invalid argument")) << trace.Log();
    EXPECT_TRUE(trace.Contains("ReceiveFrom() buffer is NULL err=Invalid argument")) << trace.Log();
    EXPECT_TRUE(trace.Contains("ReceiveFrom() buffer size is 0 err=Invalid argument")) << trace.Log();
}

// Anyone can send empty datagrams: each is dropped without an error line,
// so a stranger cannot flood the log at line rate.
TEST_F(DatagramSocketTest, ZeroLengthDatagramsGiveUnknownErrorWithoutAnErrorLine) {
    TraceCapture trace;
    const uint8_t nothing = 0;
    Socket::Address to = Loopback(m_ReceiverPort);
    for (int n = 0; n < 20; ++n) {
        // The system call wrapper is used directly because DatagramSocket::SendTo() refuses a size
        // of 0. UDP itself allows a datagram without data.
        ASSERT_EQ(PosixSocketApi::SendTo(m_pSender->GetHandle(), &nothing, 0, 0, to.GetData(), to.GetLength()), 0);
        ASSERT_TRUE(WaitReadable(*m_pReceiver));
        uint8_t buffer[8];
        size_t received = 7;
        // The datagram is taken off the queue although the result is an error. A caller that loops
        // on receive must therefore go on after SOCKET_UNKNOWN_ERROR and not treat the socket as
        // dead.
        EXPECT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), nullptr, &received), Comm::SOCKET_UNKNOWN_ERROR);
        EXPECT_EQ(received, 0u);
    }
    EXPECT_FALSE(trace.Contains("recvfrom() failed")) << trace.Log();
}

// The same receive error again within a second writes no second line.
TEST_F(DatagramSocketTest, RepeatedReceiveErrorsAreTracedOncePerSecondPerCause) {
    DatagramSocketPtr gone(new DatagramSocket());
    ASSERT_EQ(gone->Bind(Loopback(0)), Comm::SOCKET_OK);
    const uint16_t gonePort = LocalPort(*gone);
    // Binding and then closing yields a port where nobody listens. A datagram sent there on
    // loopback is answered with a "port unreachable" message, which turns up as an error on the
    // sending socket.
    gone->Close();
    TraceCapture trace;
    const uint8_t byte = 1;
    for (int n = 0; n < 3; ++n) {
        size_t sent = 0;
        m_pReceiver->SendTo(&byte, 1, Loopback(gonePort), &sent);
        uint8_t buffer[8];
        size_t received = 0;
        Socket::Address from;
        // With kFlagDontWait a round whose error has not arrived yet returns at once; a blocking
        // receive could hang here. The results are ignored, since only the number of trace lines
        // matters.
        m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), &from, &received, PosixSocketApi::kFlagDontWait);
    }
    EXPECT_LE(trace.Count("recvfrom() failed"), 1u) << trace.Log();
}

TEST_F(DatagramSocketTest, ClosedPeerPortComesBackAsResetWithThePeer) {
    DatagramSocketPtr gone(new DatagramSocket());
    ASSERT_EQ(gone->Bind(Loopback(0)), Comm::SOCKET_OK);
    const uint16_t gonePort = LocalPort(*gone);
    gone->Close();

    const uint8_t byte = 0;
    size_t sent = 0;
    ASSERT_EQ(m_pReceiver->SendTo(&byte, 1, Loopback(gonePort), &sent), Comm::SOCKET_OK);
    // No data is on its way. The error that comes back for the unreachable port is what makes the
    // socket readable.
    ASSERT_TRUE(WaitReadable(*m_pReceiver));
    uint8_t buffer[8];
    Socket::Address from;
    size_t received = 0;
    EXPECT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), &from, &received), Comm::SOCKET_CONNECTION_RESET);
    // On a reset, from names the peer that could not be reached. A socket that serves many peers
    // learns from it which one is gone.
    EXPECT_EQ(Socket::IPv4Address(from).ToString(), "127.0.0.1:" + std::to_string(gonePort));

    // The error is consumed: the socket sends and receives as before.
    ASSERT_EQ(m_pSender->SendTo(&byte, 1, Loopback(m_ReceiverPort), &sent), Comm::SOCKET_OK);
    ASSERT_TRUE(WaitReadable(*m_pReceiver));
    EXPECT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), &from, &received), Comm::SOCKET_OK);
    EXPECT_EQ(Socket::IPv4Address(from).GetPort(), LocalPort(*m_pSender));
}

TEST_F(DatagramSocketTest, PendingErrorOfOnePeerDoesNotFailASendToAnother) {
    DatagramSocketPtr gone(new DatagramSocket());
    ASSERT_EQ(gone->Bind(Loopback(0)), Comm::SOCKET_OK);
    const uint16_t gonePort = LocalPort(*gone);
    gone->Close();
    const uint8_t byte = 3;
    size_t sent = 0;
    ASSERT_EQ(m_pReceiver->SendTo(&byte, 1, Loopback(gonePort), &sent), Comm::SOCKET_OK);
    // Give the error time to arrive; its arrival shows as readiness.
    ASSERT_TRUE(WaitReadable(*m_pReceiver));
    // The pending error belongs to gonePort but sits on the socket as a whole. The send to another
    // peer has to succeed all the same, and the read on m_pSender proves that the byte really went
    // out.
    EXPECT_EQ(m_pReceiver->SendTo(&byte, 1, Loopback(LocalPort(*m_pSender)), &sent), Comm::SOCKET_OK);
    ASSERT_TRUE(WaitReadable(*m_pSender));
    uint8_t buffer[4];
    size_t received = 0;
    EXPECT_EQ(m_pSender->ReceiveFrom(buffer, sizeof(buffer), nullptr, &received), Comm::SOCKET_OK);

    // The error that the send stepped over is still reported, without blocking.
    Socket::Address from;
    EXPECT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), &from, &received), Comm::SOCKET_CONNECTION_RESET);
    EXPECT_EQ(Socket::IPv4Address(from).GetPort(), gonePort);
}

TEST_F(DatagramSocketTest, BlockingReceiveTimesOut) {
    // Nothing is sent in this test, so only the 50 ms limit on the system socket ends the receive.
    // It must come back as a time-out and not as an unknown error.
    const PosixSocketApi::TimeoutValue timeout = PosixSocketApi::MakeTimeout(50);
    ASSERT_EQ(m_pReceiver->SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionReceiveTimeout,
                                        &timeout, sizeof(timeout)),
              Comm::SOCKET_OK);
    uint8_t buffer[4];
    size_t received = 0;
    EXPECT_EQ(m_pReceiver->ReceiveFrom(buffer, sizeof(buffer), nullptr, &received),
              Comm::SOCKET_CONNECTION_TIMEOUT);
}

// A clock that moves only when the test adds to it, so "within the same second" does not depend on
// how fast the machine is.
int64_t g_FakeSeconds = 1000;
int64_t FakeSeconds() { return g_FakeSeconds; }

TEST(DatagramSocketBroadcastTest, ListIsRefreshedAtMostOnceASecond) {
    TraceCapture trace;
    // The time source is shared by the whole process, so it has to be put back at the end. The
    // checks are EXPECT and not ASSERT, so a failed one does not return before that line.
    Comm::SecondsClock::SetSource(&FakeSeconds);
    // The time goes from 1000 to 1100. If the test is repeated in one process it starts at 1101
    // and goes to 1201, so the first refresh is again not within a second of the last one.
    g_FakeSeconds += 100;
    EXPECT_EQ(DatagramSocket::RefreshBroadcastAddresses(), 1);
    // The return value is 1 whether or not the list was rebuilt, so the trace lines tell the two
    // apart. Their number depends on the machine's interfaces, so later counts are compared with
    // this one: no more within the same second, twice as many one second later.
    const size_t once = trace.Count("Added broadcast interface");
    // The loopback interface is 127.0.0.1/8.
    EXPECT_TRUE(trace.Contains("Added broadcast interface lo, address Family(IPv4), Address(127.255.255.255:0)"))
        << trace.Log();
    EXPECT_EQ(DatagramSocket::RefreshBroadcastAddresses(), 1);
    EXPECT_EQ(trace.Count("Added broadcast interface"), once);
    g_FakeSeconds += 1;
    EXPECT_EQ(DatagramSocket::RefreshBroadcastAddresses(), 1);
    EXPECT_EQ(trace.Count("Added broadcast interface"), 2 * once);
    Comm::SecondsClock::SetSource(nullptr);
}

// --- streams --------------------------------------------------------------

class StreamSocketTest : public ::testing::Test {
protected:
    // One thread is enough for both ends: the system completes the connection from the listen
    // queue, so Connect() returns before Accept() is called. The wait in between keeps Accept()
    // from running ahead of the connection.
    void SetUp() override {
        m_pListener = new StreamSocket();
        ASSERT_EQ(m_pListener->Bind(Loopback(0)), Comm::SOCKET_OK);
        ASSERT_EQ(m_pListener->Listen(4), Comm::SOCKET_OK);
        m_pClient = new StreamSocket();
        ASSERT_EQ(m_pClient->Connect(Loopback(LocalPort(*m_pListener))), Comm::SOCKET_OK);
        ASSERT_TRUE(WaitReadable(*m_pListener));
        ASSERT_EQ(m_pListener->Accept(&m_pServer), Comm::SOCKET_OK);
        ASSERT_TRUE(m_pServer);
    }

    // Shrinks both buffers so a peer that never reads blocks the sender soon.
    void UseSmallBuffers() {
        const int small = 4096;
        // These are the two buffers on the way from m_pServer to m_pClient, so a test that uses
        // them must send in that direction. The system may adjust the sizes; they need only be
        // tiny beside the 8 MiB that is sent.
        m_pServer->SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionSendBuffer, &small,
                                sizeof(small));
        m_pClient->SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionReceiveBuffer, &small,
                                sizeof(small));
    }

    StreamSocketPtr m_pListener;
    StreamSocketPtr m_pClient;
    StreamSocketPtr m_pServer;
};

TEST_F(StreamSocketTest, AcceptedSocketKnowsItsPeer) {
    ASSERT_NE(m_pServer->GetPeerAddress(), nullptr);
    EXPECT_EQ(m_pServer->GetPeerAddress()->ToString(), "127.0.0.1:" + std::to_string(LocalPort(*m_pClient)));
    ASSERT_NE(m_pClient->GetPeerAddress(), nullptr);
    EXPECT_EQ(m_pClient->GetPeerAddress()->GetPort(), LocalPort(*m_pListener));
    EXPECT_EQ(m_pServer->GetSendTimeout(), 0);
    // Accept() hands over its one reference to the holder and keeps none.
    EXPECT_EQ(m_pServer->QueryRefCount(), 1u);
    m_pServer->Close();
    // Close() also drops the peer address, so callers must be ready for null and must not keep the
    // pointer across a close.
    EXPECT_EQ(m_pServer->GetPeerAddress(), nullptr);
}

TEST_F(StreamSocketTest, WholeBuffersBothWays) {
    std::vector<uint8_t> data(300000);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats only after 256 bytes, as 7 is odd, so bytes lost or swapped within a
        // block show in the comparison. Byte 37, for example, is 259 cut to 3.
        data[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> got(data.size());
    size_t received = 0;
    // The reader needs its own thread: 300000 bytes may be more than the socket buffers hold, and
    // SendAll() would then wait for room that nobody makes. The results are compared only after
    // join(), when the thread no longer writes to them.
    std::thread reader([&] { EXPECT_EQ(m_pServer->ReceiveAll(got.data(), got.size(), &received), 0u); });
    size_t sent = 0;
    EXPECT_EQ(m_pClient->SendAll(data.data(), data.size(), &sent), Comm::SOCKET_OK);
    reader.join();
    EXPECT_EQ(sent, data.size());
    EXPECT_EQ(received, data.size());
    EXPECT_EQ(got, data);
}

TEST_F(StreamSocketTest, EmptyWholeBufferGivesUnknownError) {
    uint8_t byte = 0;
    size_t count = 4;
    // A size of 0 is no success for the whole-buffer calls, and its code differs from the
    // SOCKET_INVALID_ARGUMENT of Send(). A caller with nothing to transfer has to leave out the
    // call.
    EXPECT_EQ(m_pClient->SendAll(&byte, 0, &count), Comm::SOCKET_UNKNOWN_ERROR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_pClient->ReceiveAll(&byte, 0, &count), Comm::SOCKET_UNKNOWN_ERROR);
    EXPECT_EQ(m_pClient->Send(&byte, 0, &count), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_EQ(m_pClient->Receive(nullptr, 1, &count), Comm::SOCKET_INVALID_ARGUMENT);
}

TEST_F(StreamSocketTest, PeerCloseEndsReceiving) {
    TraceCapture trace;
    const uint8_t two[2] = {1, 2};
    size_t sent = 0;
    ASSERT_EQ(m_pClient->Send(two, 2, &sent), Comm::SOCKET_OK);
    m_pClient->Close();
    uint8_t buffer[8];
    size_t received = 0;
    // What was sent before the close is still read; then the close shows.
    EXPECT_EQ(m_pServer->ReceiveAll(buffer, sizeof(buffer), &received), Comm::SOCKET_CONNECTION_CLOSED);
    // On failure the count still tells how much of the buffer is filled: here 2 of the 8 bytes
    // asked for.
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(m_pServer->Receive(buffer, sizeof(buffer), &received), Comm::SOCKET_CONNECTION_CLOSED);
    // The line has the level Debug, not Error, as a peer that closes is part of normal use.
    EXPECT_TRUE(trace.Contains("Debug [Comm::Socket] Receive() - connection was closed by peer")) << trace.Log();
}

TEST_F(StreamSocketTest, SendToAPeerThatNeverReadsTimesOut) {
    UseSmallBuffers();
    // As the sessions set it up: a bounded wait for room, and a bounded send.
    m_pServer->SetSendTimeout(1);
    // There are two limits: 1 second for the wait until there is room, set above, and 200 ms for a
    // single send inside the system.
    const PosixSocketApi::TimeoutValue timeout = PosixSocketApi::MakeTimeout(200);
    ASSERT_EQ(m_pServer->SetSocketOpt(PosixSocketApi::kLevelSocket, PosixSocketApi::kOptionSendTimeout, &timeout,
                                      sizeof(timeout)),
              Comm::SOCKET_OK);
    std::vector<uint8_t> data(8 * 1024 * 1024);
    size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pServer->SendAll(data.data(), data.size(), &sent), Comm::SOCKET_CONNECTION_TIMEOUT);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
    // The wait for room has to last its full second. Ending after the 200 ms send limit would fail
    // here, while 900 leaves 100 ms for inexact timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(StreamSocketTest, ACloseEndsASendWaitingForRoomAndFailsIt) {
    UseSmallBuffers();
    // Thirty seconds is far beyond the 5 seconds allowed below, so a quick end can come only from
    // the close and not from this time-out.
    m_pServer->SetSendTimeout(30);
    std::vector<uint8_t> data(8 * 1024 * 1024);
    size_t sent = 0;
    // The result is written by the sender thread, hence atomic. The plain variable sent is read
    // only after join().
    std::atomic<uint32_t> result{Comm::SOCKET_OK};
    std::thread sender([&] { result = m_pServer->SendAll(data.data(), data.size(), &sent); });
    // The sender has filled the buffers once the socket is no longer writable.
    PosixSocketApi::WaitEntry entry{m_pServer->GetHandle(), false};
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // A timeout of 0 makes Wait() a mere poll. It gives 1 while there is room, so the loop goes on
    // until the buffers are full or kBoundMs has passed.
    while (PosixSocketApi::Wait(&entry, 1, true, PosixSocketApi::kInvalidHandle, 0, nullptr) == 1 &&
           std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pServer->Close(), Comm::SOCKET_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sender.join();
    // Which error comes out depends on where the send stood when the socket was closed, so only
    // success is ruled out.
    EXPECT_NE(result.load(), Comm::SOCKET_OK);
    EXPECT_LT(sent, data.size());
    EXPECT_FALSE(m_pServer->IsOpen());
}

TEST_F(StreamSocketTest, SendAfterThePeerResetFailsWithoutASignal) {
    m_pClient->Close();
    const uint8_t byte = 1;
    size_t sent = 0;
    uint32_t result = Comm::SOCKET_OK;
    // The first send may still be taken; the peer's reset fails a later one.
    for (int i = 0; i < 100 && result == Comm::SOCKET_OK; ++i) {
        result = m_pServer->Send(&byte, 1, &sent);
        if (result == Comm::SOCKET_OK) {
            // The pause gives the peer's reset time to arrive. With 100 rounds of 5 ms the loop
            // ends after about half a second at the latest if no error comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Writing to a reset connection raises SIGPIPE by default, which would end the whole test
    // process, so reaching this line is part of the test.
    EXPECT_EQ(result, Comm::SOCKET_CONNECTION_RESET);
}

TEST(StreamSocketConnectTest, ConnectResultsAndUnknownErrors) {
    TraceCapture trace;
    StreamSocketPtr closed(new StreamSocket());
    ASSERT_EQ(closed->Bind(Loopback(0)), Comm::SOCKET_OK);
    const uint16_t port = LocalPort(*closed);
    // The port was free a moment ago and has no listener, so a connect to it is refused.
    closed->Close();  // nothing listens there now

    StreamSocketPtr client(new StreamSocket());
    // A refused connection has no entry of its own.
    EXPECT_EQ(client->Connect(Loopback(port)), Comm::SOCKET_UNKNOWN_ERROR);
    // 111 is ECONNREFUSED on Linux; the number differs on other systems.
    EXPECT_TRUE(trace.Contains("Unknown error code (111) - debug me")) << trace.Log();

    Comm::Url url;
    ASSERT_EQ(url.Init("tcp://127.0.0.1:80", "tcp", 1), Comm::URL_OK);
    // Starting from a valid URL, one field at a time is emptied, so each refusal has a single
    // cause.
    url.host.clear();
    EXPECT_EQ(client->Connect(url), Comm::SOCKET_INVALID_ARGUMENT);
    url.host = "127.0.0.1";
    url.portText.clear();
    EXPECT_EQ(client->Connect(url), Comm::SOCKET_INVALID_ARGUMENT);
    EXPECT_TRUE(trace.Contains("Connect() invalid port or protocol url=TCP://127.0.0.1: err=Invalid argument"))
        << trace.Log();

    StreamSocketPtr listener(new StreamSocket());
    ASSERT_EQ(listener->Bind(Loopback(0)), Comm::SOCKET_OK);
    ASSERT_EQ(listener->Listen(1), Comm::SOCKET_OK);
    // Only the text is replaced, while url.port was set from the 80 in the URL. A connect that
    // reaches the listener has therefore used portText.
    url.portText = std::to_string(LocalPort(*listener));
    // A name with no IPv4 address connects nowhere and says so.
    url.host = "::1";
    EXPECT_EQ(client->Connect(url), Comm::SOCKET_INVALID_ADDRESS);
    EXPECT_EQ(client->GetPeerAddress(), nullptr);
    url.host = "localhost";
    // The same client has failed four times by now: refused, no host, no port and no IPv4 address.
    // A failed Connect() must leave it fit for another try.
    EXPECT_EQ(client->Connect(url), Comm::SOCKET_OK);
    ASSERT_NE(client->GetPeerAddress(), nullptr);
    EXPECT_EQ(client->GetPeerAddress()->ToString(), "127.0.0.1:" + url.portText);
}

}  // namespace

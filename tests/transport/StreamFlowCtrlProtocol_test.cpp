/*
 * Tests the framing of messages on a byte stream: a 7-byte header with body length, channel and
 * counter, followed by the body. Frames go in at one end of a socketpair, either through
 * SendFrame() or built by hand, and ReadAndProcess() takes them out at the other. The reading
 * object keeps its place in a frame from call to call, so a test can cut a frame wherever it likes
 * and watch the result of each call. Once the place in the stream is lost, reading must go on
 * failing. The outgoing counter is shared by the whole process, which two tests have to allow for.
 */
#include "StreamFlowCtrlProtocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include "TraceCapture.h"

using tarn::StreamFlowCtrlProtocol;
using Bytes = std::vector<uint8_t>;
using StreamSocketPtr = vemo::VemoInterfacePtr_T<Comm::StreamSocket>;

namespace {

// A connected pair of stream sockets (a socketpair), writer and reader.
class StreamFlowCtrlProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A socketpair is connected from the start, so there is no port, listener or wait. Each
        // handle passes to one StreamSocket, through which it is later closed.
        int handles[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles), 0);
        writer = new Comm::StreamSocket(handles[0], Comm::Socket::Address());
        reader = new Comm::StreamSocket(handles[1], Comm::Socket::Address());
    }

    // Writing and reading take place on the same thread, so what is written must fit into the
    // socket buffer; a larger amount would block here with nobody reading.
    void Write(const Bytes& bytes) {
        size_t sent = 0;
        ASSERT_EQ(writer->SendAll(bytes.data(), bytes.size(), &sent), Comm::SOCKET_OK);
    }
    // A frame with a chosen counter, as a peer would write it.
    static Bytes Frame(const Bytes& body, uint8_t channel, uint16_t counter) {
        // The numbers go out with the high byte first, and the length counts the body alone. A
        // body of 3000 bytes on channel 2 with counter 5 starts 00 00 0B B8 02 00 05.
        Bytes frame = {static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                       static_cast<uint8_t>(body.size() >> 8),  static_cast<uint8_t>(body.size()),
                       channel, static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }
    static Bytes Body(size_t size, uint8_t seed) {
        Bytes body(size);
        for (size_t i = 0; i < size; ++i) {
            // The bytes depend on both place and seed, so shifted data or the body of another
            // frame does not compare equal: seed 1 gives 1, 14, 27 and so on.
            body[i] = static_cast<uint8_t>(seed + i * 13);
        }
        return body;
    }
    // One call may end with just part of a body. It then leaves complete false, and the next call
    // on the same protocol object goes on from there.
    uint32_t Read(bool& complete) { return protocol.ReadAndProcess(reader.GetPtr(), &complete); }
    // Makes a copy, because the next frame may overwrite the body. It is meaningful only after a
    // read that set complete.
    Bytes Received() const { return Bytes(protocol.GetBody(), protocol.GetBody() + protocol.GetLength()); }
    void SetReceiveTimeout(uint32_t ms) {
        const auto timeout = Comm::PosixSocketApi::MakeTimeout(ms);
        ASSERT_EQ(reader->SetSocketOpt(Comm::PosixSocketApi::kLevelSocket, Comm::PosixSocketApi::kOptionReceiveTimeout,
                                       &timeout, sizeof timeout),
                  Comm::SOCKET_OK);
    }

    StreamSocketPtr writer;
    StreamSocketPtr reader;
    StreamFlowCtrlProtocol protocol;
};

TEST_F(StreamFlowCtrlProtocolTest, GoldenHeader) {
    // Bring the shared counter to 299.
    uint8_t scratch[StreamFlowCtrlProtocol::kHeaderSize];
    StreamFlowCtrlProtocol::WriteHeader(scratch, 0, 0);
    // Other tests in the process may have moved the counter, so it is turned until the next value
    // is 299. The cast makes 65535 be followed by 0, so the loop gets there from wherever it
    // starts.
    for (uint16_t next = static_cast<uint16_t>(((scratch[5] << 8) | scratch[6]) + 1); next != 299; ++next) {
        StreamFlowCtrlProtocol::WriteHeader(scratch, 0, 0);
    }
    const Bytes body = Body(10, 1);
    Bytes frame;
    ASSERT_EQ(StreamFlowCtrlProtocol::SendFrame(writer.GetPtr(), frame, 4, body.data(), 10),
              StreamFlowCtrlProtocol::SEND_OK);
    Bytes wire(17);
    size_t received = 0;
    ASSERT_EQ(reader->ReceiveAll(wire.data(), wire.size(), &received), Comm::SOCKET_OK);
    // The length 10 is 0x0A, then comes channel 4, and the counter 299 is 0x012B, sent as 01 2B.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{0x00, 0x00, 0x00, 0x0A, 0x04, 0x01, 0x2B}));
    EXPECT_EQ(Bytes(wire.begin() + 7, wire.end()), body);

    // The next frame takes 300 and reads back whole.
    ASSERT_EQ(StreamFlowCtrlProtocol::SendFrame(writer.GetPtr(), frame, 4, body.data(), 10),
              StreamFlowCtrlProtocol::SEND_OK);
    bool complete = false;
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    ASSERT_TRUE(complete);
    EXPECT_EQ(protocol.GetChannel(), 4);
    EXPECT_EQ(protocol.GetCounter(), 300);
    EXPECT_EQ(Received(), body);
}

TEST_F(StreamFlowCtrlProtocolTest, BodySplitAcrossReads) {
    const Bytes body = Body(3000, 7);
    const Bytes frame = Frame(body, 2, 5);
    // These are end positions in the frame of 3007 bytes, so the pieces are 1007, 1500 and 500
    // bytes long. The header comes whole with the first piece.
    const size_t cuts[] = {7 + 1000, 7 + 2500, frame.size()};
    size_t from = 0;
    for (size_t i = 0; i < std::size(cuts); ++i) {
        Write(Bytes(frame.begin() + from, frame.begin() + cuts[i]));
        from = cuts[i];
        // Starting from true shows that a read which does not finish the frame sets it to false.
        bool complete = true;
        ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
        EXPECT_EQ(complete, i == 2) << i;
    }
    EXPECT_EQ(Received(), body);
    EXPECT_EQ(protocol.GetChannel(), 2);
    EXPECT_EQ(protocol.GetCounter(), 5);
}

TEST_F(StreamFlowCtrlProtocolTest, CoalescedFramesReadOneByOne) {
    Bytes both = Frame(Body(20, 1), 1, 10);
    const Bytes second = Frame(Body(30, 2), 3, 11);
    both.insert(both.end(), second.begin(), second.end());
    // Both frames lie in the socket at once. The first read may take only 7 + 20 bytes; a byte
    // more would be missing from the header of the second frame.
    Write(both);
    bool complete = false;
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    ASSERT_TRUE(complete);
    EXPECT_EQ(Received(), Body(20, 1));
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    ASSERT_TRUE(complete);
    EXPECT_EQ(protocol.GetChannel(), 3);
    EXPECT_EQ(protocol.GetCounter(), 11);
    EXPECT_EQ(Received(), Body(30, 2));
}

TEST_F(StreamFlowCtrlProtocolTest, BufferGrowsToExactlyTheLongestMessage) {
    // Each pair is a body size and the capacity expected after it. The buffer grows from 10 to
    // 100, stays at 100 for a body of 50, and grows by a single byte for 101.
    for (const auto& [size, capacity] : {std::pair{10, 10}, {100, 100}, {50, 100}, {101, 101}}) {
        Write(Frame(Body(size, 3), 1, 0));
        bool complete = false;
        ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
        ASSERT_TRUE(complete);
        EXPECT_EQ(protocol.GetCapacity(), static_cast<uint64_t>(capacity));
        EXPECT_EQ(Received(), Body(size, 3));
    }
}

TEST_F(StreamFlowCtrlProtocolTest, EmptyFrameIsFollowedByAHeader) {
    TraceCapture trace;
    Bytes frame;
    ASSERT_EQ(StreamFlowCtrlProtocol::SendFrame(writer.GetPtr(), frame, 6, nullptr, 0),
              StreamFlowCtrlProtocol::SEND_OK);
    EXPECT_TRUE(trace.Contains("StreamFlowCtrlProtocol: 0 message size"));
    Write(Frame(Body(5, 9), 6, 1));
    bool complete = true;
    // An empty frame is a result of its own and does not set complete. The next call has to start
    // with a header, as there is no body to wait for.
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_EMPTY);
    EXPECT_FALSE(complete);
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    ASSERT_TRUE(complete);
    EXPECT_EQ(Received(), Body(5, 9));
}

TEST_F(StreamFlowCtrlProtocolTest, LengthAboveTheCapIsRefusedBeforeAllocating) {
    TraceCapture trace;
    const Bytes header = {0x04, 0x00, 0x00, 0x01, 1, 0, 0};  // 64 MiB + 1
    Write(header);
    bool complete = false;
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
    // The length comes from the peer and could claim up to 4 GiB in seven bytes, so it is checked
    // before memory is taken for it.
    EXPECT_EQ(protocol.GetCapacity(), 0u);
    EXPECT_TRUE(trace.Contains("refused"));
    // Whatever follows is not read as a frame.
    Write(Frame(Body(5, 1), 1, 0));
    // With the body skipped there is no telling where the next frame starts, so even a well-formed
    // one is refused.
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
    EXPECT_FALSE(complete);
}

TEST_F(StreamFlowCtrlProtocolTest, CapIsASetting) {
    // The limit is inclusive: a body of exactly 1000 bytes is read, and one of 1001 is refused.
    StreamFlowCtrlProtocol small(1000);
    Write(Frame(Body(1000, 1), 1, 0));
    Write(Frame(Body(1001, 1), 1, 0));
    bool complete = false;
    ASSERT_EQ(small.ReadAndProcess(reader.GetPtr(), &complete), StreamFlowCtrlProtocol::READ_OK);
    EXPECT_TRUE(complete);
    EXPECT_EQ(small.ReadAndProcess(reader.GetPtr(), &complete), StreamFlowCtrlProtocol::READ_FAILED);
}

TEST_F(StreamFlowCtrlProtocolTest, FrameCutShortEndsTheConnection) {
    TraceCapture trace;
    const Bytes frame = Frame(Body(100, 1), 1, 0);
    // 47 bytes are the header and 40 of the 100 body bytes. The first read takes these and
    // succeeds, the second meets the end of the stream, and the third shows that the failure
    // lasts.
    Write(Bytes(frame.begin(), frame.begin() + 47));
    writer->Close();
    bool complete = false;
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    EXPECT_FALSE(complete);
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
    EXPECT_TRUE(trace.Contains("ReadAndProcess: Failed to read message body"));
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
}

TEST_F(StreamFlowCtrlProtocolTest, PartOfAHeaderEndsTheConnection) {
    TraceCapture trace;
    // Only 3 of the 7 header bytes arrive before the close.
    Write(Bytes{0, 0, 0});
    writer->Close();
    bool complete = false;
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
    EXPECT_TRUE(trace.Contains("ReadAndProcess: Failed to read message header"));
}

TEST_F(StreamFlowCtrlProtocolTest, TimeOutBetweenFramesMayBeRetriedButNotInsideOne) {
    SetReceiveTimeout(50);
    bool complete = false;
    // Nothing of a frame has been read yet, so the place in the stream is still known and the
    // caller may simply try again.
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_RETRY);
    Write(Frame(Body(8, 4), 1, 0));
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    ASSERT_TRUE(complete);

    const Bytes frame = Frame(Body(100, 5), 1, 0);
    // The header and 43 body bytes are sent, so the time-out of the second read falls inside the
    // frame. That fails for good, unlike the one above.
    Write(Bytes(frame.begin(), frame.begin() + 50));
    ASSERT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_OK);
    EXPECT_FALSE(complete);
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
    // The rest arrives late: it must not be taken for a header.
    Write(Bytes(frame.begin() + 50, frame.end()));
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
}

TEST_F(StreamFlowCtrlProtocolTest, PeerClosedBetweenFrames) {
    writer->Close();
    bool complete = false;
    // A close at a frame boundary is a failure too, not READ_RETRY, so a loop that reads until
    // failure comes to an end.
    EXPECT_EQ(Read(complete), StreamFlowCtrlProtocol::READ_FAILED);
}

TEST_F(StreamFlowCtrlProtocolTest, SendToAClosedPeerReportsPeerGone) {
    TraceCapture trace;
    reader->Close();
    Bytes frame;
    const Bytes body = Body(10, 1);
    // A lost peer has its own result, apart from the SEND_FAILED that a missing socket gives
    // below.
    EXPECT_EQ(StreamFlowCtrlProtocol::SendFrame(writer.GetPtr(), frame, 1, body.data(), 10),
              StreamFlowCtrlProtocol::SEND_PEER_GONE);
    EXPECT_TRUE(trace.Contains("SendMessage: Failed to send message, sockResult: "));
    EXPECT_EQ(StreamFlowCtrlProtocol::SendFrame(nullptr, frame, 1, body.data(), 10),
              StreamFlowCtrlProtocol::SEND_FAILED);
}

TEST(StreamFlowCtrlProtocolCounterTest, SessionsOnSeveralThreadsTakeDistinctCounters) {
    // Both threads together take 40000 values, fewer than the 65536 of a 16-bit counter. With more
    // than 32768 each, the counter would wrap and repeat values even when it works.
    constexpr int kPerThread = 20000;
    std::vector<uint16_t> taken[2];
    // Each thread fills its own vector, so the counter inside WriteHeader() is the only thing they
    // share.
    auto take = [](std::vector<uint16_t>& out) {
        uint8_t header[StreamFlowCtrlProtocol::kHeaderSize];
        for (int i = 0; i < kPerThread; ++i) {
            StreamFlowCtrlProtocol::WriteHeader(header, 1, 1);
            out.push_back(static_cast<uint16_t>((header[5] << 8) | header[6]));
        }
    };
    std::thread first(take, std::ref(taken[0]));
    std::thread second(take, std::ref(taken[1]));
    first.join();
    second.join();
    std::set<uint16_t> all(taken[0].begin(), taken[0].end());
    all.insert(taken[1].begin(), taken[1].end());
    // A set keeps equal values once, so the size is 40000 only if no counter was given out twice.
    EXPECT_EQ(all.size(), 2u * kPerThread);
}

}  // namespace

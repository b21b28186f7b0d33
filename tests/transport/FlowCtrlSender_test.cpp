/*
 * Checks the sending half on its own: numbering, cutting into fragments and answering requests
 * from kept copies. Send remembers the last payload and hands it to the sender, Control feeds a
 * slice of a serialized request back in, and both leave their datagrams in the same recorder, so
 * the resend tests clear it in between. A request finds something only if a message was sent on
 * that channel before, with ids starting at 1.
 */
#include "FlowCtrlSender.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "FlowCtrlTestPeer.h"
#include "MissingDataRequest.h"

namespace {

using tarn::FlowCtrlSender;

// A request for some ranges of one message, whole in one control datagram.
Bytes RequestBody(uint8_t channel, uint16_t id, std::vector<tarn::MissingDataRequest::Range> ranges) {
    tarn::MissingDataRequest request;
    request.channels.push_back({channel, {{id, std::move(ranges)}}});
    return request.Serialize();
}

class FlowCtrlSenderTest : public ::testing::Test {
protected:
    // As a session does: built at version 1, then upgraded.
    explicit FlowCtrlSenderTest(uint32_t version = 3) { sender.Upgrade(version); }

    VEMO_RESULT Send(size_t size, uint8_t channel, uint32_t maxFragment = 65507) {
        // Overwritten by each Send, so a test that needs the bytes later copies them first.
        message = Pattern(size, channel);
        return sender.SendMessage(message.data(), static_cast<uint32_t>(size), maxFragment, channel, &outgoing);
    }
    // The header states the size of the whole body while the data pointer starts at offset; pieces
    // with the same id belong to one request. An empty result means the datagram was not taken as
    // control at all, unlike VEMO_OK.
    std::optional<VEMO_RESULT> Control(const Bytes& body, uint32_t offset, uint32_t length, uint16_t id = 7) {
        const DatagramHeader header{id, static_cast<uint32_t>(body.size()), offset, length, 255};
        return sender.ProcessControlMessage(header, body.data() + offset, &outgoing);
    }

    FakeClock clock;
    FlowCtrlSender sender{1, clock.Get()};
    RecordingOutgoing outgoing;
    Bytes message;
};

TEST_F(FlowCtrlSenderTest, NumbersEachSlotOnItsOwnAndCutsMessagesIntoFragments) {
    // Leaves 40 payload bytes per datagram, so 100 bytes become 40, 40 and 20, and the last one
    // has the more flag off.
    ASSERT_EQ(Send(100, 1, DatagramHeader::kSize + 40), VEMO_OK);
    ASSERT_EQ(Send(10, 1), VEMO_OK);
    ASSERT_EQ(Send(10, 3), VEMO_OK);
    ASSERT_EQ(outgoing.datagrams.size(), 5u);
    struct Expected {
        uint16_t id;
        uint8_t channel;
        uint32_t offset;
        uint32_t length;
        bool more;
    };
    const Expected expected[] = {
        {1, 1, 0, 40, true}, {1, 1, 40, 40, true}, {1, 1, 80, 20, false}, {2, 1, 0, 10, false}, {1, 3, 0, 10, false},
    };
    for (size_t i = 0; i < outgoing.datagrams.size(); ++i) {
        const DatagramHeader h = ReadHeader(outgoing.datagrams[i]);
        EXPECT_EQ(h.messageId, expected[i].id) << i;
        EXPECT_EQ(h.channel, expected[i].channel) << i;
        EXPECT_EQ(h.fragmentOffset, expected[i].offset) << i;
        EXPECT_EQ(h.fragmentLength, expected[i].length) << i;
        EXPECT_EQ(outgoing.moreFlags[i], expected[i].more) << i;
    }
    EXPECT_EQ(Send(10, 9), VEMO_INVALID_ARG) << "version 3 has no slot for channel 9";
}

TEST_F(FlowCtrlSenderTest, ResendsTheRequestedRangesOfAKeptMessage) {
    ASSERT_EQ(Send(100, 2), VEMO_OK);
    const Bytes sent = message;
    outgoing.datagrams.clear();

    // The second range would run up to byte 144, but the message ends at 99, so 5 bytes are sent.
    const Bytes body = RequestBody(2, 1, {{10, 20}, {95, 50}});
    EXPECT_EQ(Control(body, 0, static_cast<uint32_t>(body.size())), std::optional<VEMO_RESULT>(VEMO_OK));
    ASSERT_EQ(outgoing.datagrams.size(), 2u);
    const DatagramHeader first = ReadHeader(outgoing.datagrams[0]);
    EXPECT_EQ(first.fragmentOffset, 10u);
    EXPECT_EQ(first.fragmentLength, 20u);
    EXPECT_EQ(Bytes(outgoing.datagrams[0].begin() + DatagramHeader::kSize, outgoing.datagrams[0].end()),
              Bytes(sent.begin() + 10, sent.begin() + 30));
    const DatagramHeader clipped = ReadHeader(outgoing.datagrams[1]);
    EXPECT_EQ(clipped.fragmentOffset, 95u);
    EXPECT_EQ(clipped.fragmentLength, 5u) << "a range is clipped to the message";

    outgoing.datagrams.clear();
    // Id 1 is the only one sent on channel 2. The result is VEMO_OK even so, and a caller cannot
    // tell from it that nothing went out.
    const Bytes unknown = RequestBody(2, 40, {{0, 0}});
    EXPECT_EQ(Control(unknown, 0, static_cast<uint32_t>(unknown.size())), std::optional<VEMO_RESULT>(VEMO_OK));
    EXPECT_TRUE(outgoing.datagrams.empty()) << "a message no longer kept is not resent";
}

TEST_F(FlowCtrlSenderTest, ARequestInSeveralDatagramsIsResentOnceWhole) {
    ASSERT_EQ(Send(100, 1), VEMO_OK);
    outgoing.datagrams.clear();
    const Bytes body = RequestBody(1, 1, {{0, 0}});
    const uint32_t half = static_cast<uint32_t>(body.size() / 2);
    // The second half goes first and is held: offsets, not arrival order, place the pieces. The
    // subtraction keeps the body complete when its size is odd.
    EXPECT_EQ(Control(body, half, static_cast<uint32_t>(body.size()) - half), std::optional<VEMO_RESULT>(VEMO_OK));
    EXPECT_TRUE(outgoing.datagrams.empty());
    EXPECT_EQ(Control(body, 0, half), std::optional<VEMO_RESULT>(VEMO_OK));
    ASSERT_EQ(outgoing.datagrams.size(), 1u);
    EXPECT_EQ(ReadHeader(outgoing.datagrams[0]).fragmentLength, 100u);
}

TEST_F(FlowCtrlSenderTest, ControlDatagramsAreRequestsOnlyUnderVersion3AndWithinTheirBound) {
    const Bytes body = RequestBody(1, 1, {{0, 0}});
    Bytes huge(FlowCtrlSender::kMaxControlMessageBytes + 1, 0);
    // Refused for the total size in the header, although the fragment itself has only 100 bytes.
    EXPECT_EQ(Control(huge, 0, 100), std::optional<VEMO_RESULT>(VEMO_INVALID_ARG));

    FlowCtrlSender v1(1, clock.Get());
    // Built by hand because Control uses the fixture's sender, which is at version 3.
    const DatagramHeader header{7, static_cast<uint32_t>(body.size()), 0, static_cast<uint32_t>(body.size()), 255};
    EXPECT_EQ(v1.ProcessControlMessage(header, body.data(), &outgoing), std::nullopt) << "data under version 1";
}

}  // namespace

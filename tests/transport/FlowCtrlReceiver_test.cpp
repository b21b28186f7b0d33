/*
 * Drives a receiver directly, without a protocol object around it, and checks which messages it
 * hands up and which it asks for again. The fixture feeds it whole messages as single fragments;
 * deliveries and control datagrams both end up in one recorder, which the tests read back. Time
 * moves when a test advances the fake clock, so the waiting rule can be checked to the
 * millisecond.
 */
#include "FlowCtrlReceiver.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "FlowCtrlTestPeer.h"

namespace {

using tarn::FlowCtrlReceiver;

class FlowCtrlReceiverTest : public ::testing::Test {
protected:
    FlowCtrlReceiverTest() { receiver.Reset(3, false, true); }

    VEMO_RESULT Receive(uint16_t id, const Bytes& message, uint8_t channel, uint64_t maxFragmentSize = 65507) {
        const DatagramHeader header{id, static_cast<uint32_t>(message.size()), 0,
                                    static_cast<uint32_t>(message.size()), channel};
        return receiver.ReceiveFragment(header, message.data(), peer, &incoming, maxFragmentSize);
    }

    // Declared before the receiver, which takes the clock in its initializer; members are built in
    // declaration order.
    FakeClock clock;
    FlowCtrlReceiver receiver{1, clock.Get()};
    Comm::Socket::IPv4Address peer{std::string("127.0.0.1"), 40000};
    RecordingIncoming incoming;
};

TEST_F(FlowCtrlReceiverTest, DeliversInIdOrderOncePerIdAndDropsWhatIsBehind) {
    ASSERT_EQ(Receive(1, Pattern(10, 1), 2), VEMO_OK);
    ASSERT_EQ(Receive(3, Pattern(10, 3), 2), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{1})) << "3 waits for 2";
    ASSERT_EQ(Receive(2, Pattern(10, 2), 2), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(incoming.delivered[1].data, Pattern(10, 2));
    ASSERT_EQ(Receive(2, Pattern(10, 2), 2), VEMO_OK);
    EXPECT_EQ(incoming.Ids().size(), 3u) << "an id already delivered is not delivered again";
    EXPECT_EQ(Receive(1, Pattern(10, 1), 9), VEMO_INVALID_ARG) << "version 3 has no slot for channel 9";
}

TEST_F(FlowCtrlReceiverTest, AGapIsAskedForInDatagramsOfTheGivenSize) {
    ASSERT_EQ(Receive(1, Pattern(10, 1), 4), VEMO_OK);
    // Ids 2 to 9 missing: one request naming them all, cut into small control datagrams.
    const uint64_t small = DatagramHeader::kSize + 16;
    // The size limit is passed along with the message that exposes the gap, because the request
    // goes out during this very call.
    ASSERT_EQ(Receive(10, Pattern(10, 10), 4, small), VEMO_OK);
    ASSERT_GT(incoming.control.size(), 1u);
    for (const Bytes& d : incoming.control) {
        EXPECT_LE(d.size(), small);
        EXPECT_EQ(ReadHeader(d).channel, 255);
    }
    const tarn::MissingDataRequest request = ReadRequest(incoming.control);
    ASSERT_EQ(request.channels.size(), 1u);
    EXPECT_EQ(request.channels[0].channel, 4);
    std::vector<uint16_t> ids;
    for (const auto& message : request.channels[0].messages) {
        ids.push_back(message.id);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(FlowCtrlReceiverTest, TheIdleTickSkipsAGapOnlyOnceTheNextMessageHasWaitedLongEnough) {
    ASSERT_EQ(Receive(1, Pattern(10, 1), 0), VEMO_OK);
    ASSERT_EQ(Receive(3, Pattern(10, 3), 0), VEMO_OK);
    // Dividing by 10'000 turns ticks into milliseconds; one less leaves 3 just short of its wait.
    clock.AdvanceMs(FlowCtrlReceiver::kGapSkipTicks / 10'000 - 1);
    EXPECT_TRUE(receiver.ProcessGaps(&incoming));
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{1}));
    clock.AdvanceMs(1);
    // Gives up on 2 and hands up 3. The result is still true for the call that empties the queue;
    // the following one returns false.
    EXPECT_TRUE(receiver.ProcessGaps(&incoming));
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{1, 3}));
    EXPECT_FALSE(receiver.ProcessGaps(&incoming)) << "nothing held any more";
}

}  // namespace

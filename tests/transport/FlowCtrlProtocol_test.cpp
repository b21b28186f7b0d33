/*
 * Drives one protocol instance through a fixture that records what it sends, delivers and asks
 * for, with a fake clock in place of real time. The sending tests inspect the raw datagrams; the
 * receiving tests feed in handmade ones and compare the delivered ids, traces and return codes.
 * Many receiving tests begin with DeliverRun, which sets the last delivered id and so decides
 * which id is next, ahead or old; its own deliveries are not part of the expected lists. The last
 * tests cover reassembly limits, repair requests and upgrades.
 */
#include "FlowCtrlProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "FlowCtrlTestPeer.h"
#include "TraceCapture.h"

using tarn::FlowCtrlProtocol;

namespace {

using FlowCtrlProtocolTest = FlowCtrlFixture;

// ------------------------------------------------------------------ sending

TEST_F(FlowCtrlProtocolTest, FragmentsAtTheMaximumLessTheHeader) {
    struct Case {
        uint32_t maxFragment;
        uint32_t size;
        std::vector<std::pair<uint32_t, uint32_t>> fragments;  // offset, length
    };
    // The header takes 15 bytes, so 1472 leaves 1457 for payload, and one byte more starts a
    // second fragment. A maximum of 16 is the smallest that works, with one payload byte in each
    // datagram.
    const Case cases[] = {
        {1472, 1457, {{0, 1457}}},
        {1472, 1458, {{0, 1457}, {1457, 1}}},
        {508, 493 * 3, {{0, 493}, {493, 493}, {986, 493}}},
        {16, 3, {{0, 1}, {1, 1}, {2, 1}}},
        {65507, 1, {{0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "max " << c.maxFragment << " size " << c.size);
        Use(1);
        outgoing = RecordingOutgoing();
        const Bytes message = Pattern(c.size, c.size);
        ASSERT_EQ(Send(message, 4, c.maxFragment), VEMO_OK);
        ASSERT_EQ(outgoing.datagrams.size(), c.fragments.size());
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            const Bytes& d = outgoing.datagrams[i];
            const DatagramHeader h = ReadHeader(d);
            EXPECT_EQ(h.messageId, 0);
            EXPECT_EQ(h.messageSize, c.size);
            EXPECT_EQ(h.fragmentOffset, c.fragments[i].first);
            EXPECT_EQ(h.fragmentLength, c.fragments[i].second);
            EXPECT_EQ(h.channel, 4);
            EXPECT_EQ(d.size(), h.fragmentLength + 15u);
            EXPECT_TRUE(std::equal(d.begin() + 15, d.end(), message.begin() + h.fragmentOffset));
            // The flag tells the callback that more fragments of the same message follow, so it is
            // false on the last one and on a message that fits into a single datagram.
            EXPECT_EQ(outgoing.moreFlags[i], i + 1 < c.fragments.size());
        }
    }
}

TEST_F(FlowCtrlProtocolTest, HeaderIsBigEndian) {
    Use(3);  // ids start at 1
    // The loop sends 257 messages and uses up ids 1 to 257, so the next one gets 0x0102, whose two
    // bytes differ and would show a swapped order.
    for (int i = 1; i < 0x0102; ++i) {
        ASSERT_EQ(Send(Bytes{1}, 7), VEMO_OK);
    }
    outgoing.datagrams.clear();
    ASSERT_EQ(Send(Pattern(0x030405, 1), 7, 0x10000), VEMO_OK);
    // In order: id (2 bytes), message size (4), fragment offset (4), fragment length (4) and
    // channel (1). The length is 0x10000 less the 15 header bytes, which is 0xFFF1; the message is
    // larger than that, so the first fragment is full.
    const Bytes expected = {0x01, 0x02, 0x00, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xF1, 0x07};
    EXPECT_EQ(Bytes(outgoing.datagrams[0].begin(), outgoing.datagrams[0].begin() + 15), expected);
}

TEST_F(FlowCtrlProtocolTest, EmptyMessageSendsNothingAndTakesNoId) {
    ASSERT_EQ(Send(Bytes{}, 1), VEMO_OK);
    EXPECT_TRUE(outgoing.datagrams.empty());
    ASSERT_EQ(Send(Bytes{9}, 1), VEMO_OK);
    ASSERT_EQ(outgoing.datagrams.size(), 1u);
    // Had the empty message taken an id, this one would carry 1, and a receiver would wait for an
    // id that was not sent.
    EXPECT_EQ(ReadHeader(outgoing.datagrams[0]).messageId, 0);
}

TEST_F(FlowCtrlProtocolTest, SlotsShareIdsByVersion) {
    // Each send is listed by channel with the id it must get. Version 1 numbers all listed
    // channels from one counter. Version 2 gives channels 2 and 3 a shared counter and the other
    // listed ones another: the sends on 2, 3 and again 2 get 1, 2 and 3, while 0, 1, 4 and 255 get
    // 1 to 4. Under version 3 each listed channel counts alone.
    struct Case {
        uint32_t version;
        std::vector<uint8_t> channels;
        std::vector<uint16_t> ids;
    };
    // Upgrading past version 1 starts every slot at id 1.
    const Case cases[] = {
        {1, {0, 2, 3, 4, 255}, {0, 1, 2, 3, 4}},
        {2, {2, 3, 0, 1, 4, 2, 255}, {1, 2, 1, 2, 3, 3, 4}},
        {3, {2, 3, 3, 8, 0, 2}, {1, 1, 2, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Use(1);
        protocol->UpgradeProtocol(c.version);
        outgoing = RecordingOutgoing();
        for (uint8_t channel : c.channels) {
            ASSERT_EQ(Send(Bytes{channel}, channel), VEMO_OK);
        }
        std::vector<uint16_t> ids;
        for (const Bytes& d : outgoing.datagrams) {
            ids.push_back(ReadHeader(d).messageId);
        }
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(FlowCtrlProtocolTest, SendOnChannelWithoutSlotIsRefused) {
    protocol->UpgradeProtocol(3);
    // Version 3 has slots for channels 0 to 8, so 9 is the first without one. Channel 255, which
    // could send under versions 1 and 2, is refused for messages too.
    EXPECT_EQ(Send(Bytes{1}, 9), VEMO_INVALID_ARG);
    EXPECT_EQ(Send(Bytes{1}, 255), VEMO_INVALID_ARG);
    EXPECT_TRUE(outgoing.datagrams.empty());
}

TEST_F(FlowCtrlProtocolTest, FailedFragmentStopsTheMessageAndUsesItsId) {
    TraceCapture trace;
    // A maximum of 50 leaves 35 payload bytes, so 100 bytes need three fragments. The second one,
    // index 1, fails: it is still recorded, the third is not attempted, and the callback's own
    // code 25 is returned. The next message gets id 1 because the failed one keeps 0.
    outgoing.failAt = 1;
    EXPECT_EQ(Send(Pattern(100, 1), 0, 50), 25);
    EXPECT_EQ(outgoing.datagrams.size(), 2u);
    EXPECT_TRUE(trace.Contains("OnFragmentReady() failed with 25"));
    outgoing = RecordingOutgoing();
    ASSERT_EQ(Send(Bytes{1}, 0), VEMO_OK);
    EXPECT_EQ(ReadHeader(outgoing.datagrams[0]).messageId, 1);
}

TEST_F(FlowCtrlProtocolTest, BadSendArguments) {
    EXPECT_EQ(protocol->SendMessage(nullptr, 1, 1472, 0, &outgoing), VEMO_INVALID_POINTER);
    EXPECT_EQ(protocol->SendMessage(Bytes{1}.data(), 1, 1472, 0, nullptr), VEMO_INVALID_POINTER);
    // A maximum of 15 is just the header and leaves no room for payload.
    EXPECT_EQ(protocol->SendMessage(Bytes{1}.data(), 1, 15, 0, &outgoing), VEMO_INVALID_ARG);
    EXPECT_TRUE(outgoing.datagrams.empty());
}

// ---------------------------------------------------------------- receiving

TEST_F(FlowCtrlProtocolTest, MalformedDatagramsAreRefusedAndChangeNothing) {
    const Bytes good = MakeMessage(1, Pattern(10, 1), 0);
    Bytes lengthMismatch = good;
    lengthMismatch.push_back(0);
    Bytes beyondEnd = MakeDatagram(1, 10, 5, Pattern(6, 1), 0);
    // Offset 0xFFFFFFFF plus length 2 is 1 in 32 bits, which would look as if it lay inside the
    // 10-byte message. The end must be worked out without that wrap, or the copy would go far
    // outside the buffer.
    Bytes offsetWraps = MakeDatagram(1, 10, 0xFFFFFFFF, Pattern(2, 1), 0);
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 15)},
        {"too short", Bytes(good.begin(), good.begin() + 7)},
        {"length mismatch", lengthMismatch},
        {"fragment past the message", beyondEnd},
        {"offset wraps in 32 bits", offsetWraps},
        {"message above the cap", MakeDatagram(1, (64u << 20) + 1, 0, Pattern(10, 1), 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Receive(c.datagram), VEMO_INVALID_ARG);
    }
    // Unlike the null checks on sending, a null datagram gives VEMO_INVALID_ARG and not
    // VEMO_INVALID_POINTER.
    EXPECT_EQ(protocol->ProcessReceived(nullptr, 20, peer, &incoming, &outgoing), VEMO_INVALID_ARG);
    // The first valid datagram still counts as the first after the reset.
    ASSERT_EQ(Receive(MakeMessage(500, Bytes{1}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{500}));
}

TEST_F(FlowCtrlProtocolTest, ChannelWithoutSlotIsDroppedUnderVersion3) {
    protocol->UpgradeProtocol(3);
    // Channel 255 is not in this list because it carries the requests for missing data.
    for (int channel : {9, 100, 254}) {
        EXPECT_EQ(Receive(MakeMessage(1, Bytes{1}, static_cast<uint8_t>(channel))), VEMO_INVALID_ARG);
    }
    EXPECT_TRUE(incoming.delivered.empty());
    ASSERT_EQ(Receive(MakeMessage(1, Bytes{1}, 8)), VEMO_OK);
    EXPECT_EQ(incoming.delivered.size(), 1u);
}

TEST_F(FlowCtrlProtocolTest, Version1AcceptsAnyFirstId) {
    ASSERT_EQ(Receive(MakeMessage(500, Pattern(4, 1), 3)), VEMO_OK);
    // The first id sets the starting point, and from then on order is kept: 502 has to wait for
    // 501.
    ASSERT_EQ(Receive(MakeMessage(502, Pattern(4, 3), 3)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{500}));
    ASSERT_EQ(Receive(MakeMessage(501, Pattern(4, 2), 3)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{500, 501, 502}));
    EXPECT_EQ(incoming.delivered[1].data, Pattern(4, 2));
    EXPECT_EQ(incoming.delivered[1].channel, 3);
}

TEST_F(FlowCtrlProtocolTest, IdsWrapAround) {
    TraceCapture trace;
    DeliverRun(65535, 65535);
    ASSERT_EQ(Receive(MakeMessage(0, Bytes{1}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{0}));

    Use(1);
    incoming.delivered.clear();
    DeliverRun(10, 10);
    // From 10 to 65530 is 16 steps back on the id circle, not 65520 ahead, so the message is old.
    // It is dropped with a trace, and the call still returns VEMO_OK.
    ASSERT_EQ(Receive(MakeMessage(65530, Bytes{1}, 0)), VEMO_OK);
    EXPECT_TRUE(incoming.delivered.empty());
    EXPECT_TRUE(trace.Contains("Old message received. newID=65530 LastMessageID=10 dist=-16 size=1"));

    EXPECT_EQ(FlowCtrlProtocol::Distance(65535, 0), 1);
    EXPECT_EQ(FlowCtrlProtocol::Distance(10, 65530), -16);
    EXPECT_EQ(FlowCtrlProtocol::Distance(0, 32767), 32767);
    // Exactly half the circle is the edge case: a raw difference of 32768 becomes -32768, and one
    // of -32768 becomes 32768. The positive value does not fit into 16 signed bits, so the result
    // needs a wider type.
    EXPECT_EQ(FlowCtrlProtocol::Distance(0, 32768), -32768);
    EXPECT_EQ(FlowCtrlProtocol::Distance(32768, 0), 32768);
}

TEST_F(FlowCtrlProtocolTest, WrapAcrossTheMapOrderStillDeliversInIdOrder) {
    DeliverRun(65532, 65532);
    // Nothing can be delivered until 65533 arrives last. In plain numeric order the held 0 and 1
    // would come before 65533, so the walk has to go by the next id and not by the smallest one.
    for (uint16_t id : {1, 0, 65535, 65534, 65533}) {
        ASSERT_EQ(Receive(MakeMessage(id, Bytes{1}, 0)), VEMO_OK);
    }
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{65533, 65534, 65535, 0, 1}));
}

TEST_F(FlowCtrlProtocolTest, LaterMessagesWaitForTheMissingOne) {
    DeliverRun(4, 4);
    ASSERT_EQ(Receive(MakeMessage(5, Bytes{5}, 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(7, Bytes{7}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{5}));
    ASSERT_EQ(Receive(MakeMessage(6, Bytes{6}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{5, 6, 7}));
}

TEST_F(FlowCtrlProtocolTest, FragmentsCompleteInAnyOrder) {
    DeliverRun(1, 1);
    const Bytes message = Pattern(3000, 9);
    auto fragment = [&](uint32_t offset, uint32_t length) {
        return MakeDatagram(2, 3000, offset, Bytes(message.begin() + offset, message.begin() + offset + length), 0);
    };
    // The last part comes first, so the buffer must be laid out from the declared message size and
    // not from the bytes received so far.
    ASSERT_EQ(Receive(fragment(2000, 1000)), VEMO_OK);
    ASSERT_EQ(Receive(fragment(0, 1000)), VEMO_OK);
    EXPECT_TRUE(incoming.delivered.empty());
    ASSERT_EQ(Receive(fragment(1000, 1000)), VEMO_OK);
    ASSERT_EQ(incoming.delivered.size(), 1u);
    EXPECT_EQ(incoming.delivered[0].data, message);
}

TEST_F(FlowCtrlProtocolTest, RepeatedAndOverlappingFragmentsCountOnce) {
    DeliverRun(1, 1);
    const Bytes message = Pattern(3000, 4);
    auto fragment = [&](uint32_t offset, uint32_t length) {
        return MakeDatagram(2, 3000, offset, Bytes(message.begin() + offset, message.begin() + offset + length), 0);
    };
    // 1000 + 1000 + 1000 bytes arrive, but only 2500 distinct ones.
    ASSERT_EQ(Receive(fragment(0, 1000)), VEMO_OK);
    ASSERT_EQ(Receive(fragment(0, 1000)), VEMO_OK);
    // After this datagram the plain sum of lengths is 3000, the full message size, yet only bytes
    // 0 to 1499 are there. A receiver that just added up lengths would deliver a message with a
    // hole.
    ASSERT_EQ(Receive(fragment(500, 1000)), VEMO_OK);
    ASSERT_EQ(Receive(fragment(1500, 1000)), VEMO_OK);
    EXPECT_TRUE(incoming.delivered.empty());
    // Bytes 2400 to 2499 are already held, so this fragment adds 500 new ones, which bring the
    // 2500 to 3000 and complete the message.
    ASSERT_EQ(Receive(fragment(2400, 600)), VEMO_OK);
    ASSERT_EQ(incoming.delivered.size(), 1u);
    EXPECT_EQ(incoming.delivered[0].data, message);
    // A fragment of a delivered message is old.
    ASSERT_EQ(Receive(fragment(0, 1000)), VEMO_OK);
    EXPECT_EQ(incoming.delivered.size(), 1u);
}

TEST_F(FlowCtrlProtocolTest, AnotherSizeRestartsTheMessage) {
    DeliverRun(1, 1);
    const Bytes first = Pattern(200, 1);
    const Bytes second = Pattern(150, 2);
    ASSERT_EQ(Receive(MakeDatagram(2, 200, 0, Bytes(first.begin(), first.begin() + 100), 0)), VEMO_OK);
    // The same id with a different declared size throws away what was held. If the old 100 bytes
    // were kept, they and these 50 would make up 150, and a mix of both messages would be
    // delivered.
    ASSERT_EQ(Receive(MakeDatagram(2, 150, 100, Bytes(second.begin() + 100, second.end()), 0)), VEMO_OK);
    // The first 100 bytes of the 200-byte message do not count for the new one.
    EXPECT_TRUE(incoming.delivered.empty());
    ASSERT_EQ(Receive(MakeDatagram(2, 150, 0, Bytes(second.begin(), second.begin() + 100), 0)), VEMO_OK);
    ASSERT_EQ(incoming.delivered.size(), 1u);
    EXPECT_EQ(incoming.delivered[0].data, second);
}

TEST_F(FlowCtrlProtocolTest, OutOfOrderDeliversAtOnceAndFollowsBackwards) {
    protocol->SetAcceptOutOfOrder(true);
    DeliverRun(4, 4);
    ASSERT_EQ(Receive(MakeMessage(7, Bytes{7}, 0)), VEMO_OK);
    // Id 5 is behind the delivered 7 and would be dropped as old in ordered mode; here it is
    // delivered, and the last delivered id goes back with it.
    ASSERT_EQ(Receive(MakeMessage(5, Bytes{5}, 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(6, Bytes{6}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{7, 5, 6}));
    // The last delivered id followed back to 6, so 7 is new again.
    protocol->SetAcceptOutOfOrder(false);
    ASSERT_EQ(Receive(MakeMessage(7, Bytes{7}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{7, 5, 6, 7}));
}

TEST_F(FlowCtrlProtocolTest, IdleTickSkipsTheGapAfter150ms) {
    TraceCapture trace;
    DeliverRun(5, 5);
    ASSERT_EQ(Receive(MakeMessage(7, Bytes{7}, 0)), VEMO_OK);
    clock.AdvanceMs(149);
    // The result says whether something was held when the step began: true while 7 waits, true
    // also on the call that delivers it, and false afterwards. The wait is over at exactly 150 ms,
    // not one tick later.
    EXPECT_TRUE(protocol->ProcessGaps(&incoming));
    EXPECT_TRUE(incoming.delivered.empty());
    clock.AdvanceMs(1);
    EXPECT_TRUE(protocol->ProcessGaps(&incoming));
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{7}));
    EXPECT_TRUE(trace.Contains(
        "Message sent from gap (channelID=0). lastMsgId=5 newID=7 timediff=150.00ms idDiff=2 queue=1"));
    EXPECT_FALSE(protocol->ProcessGaps(&incoming));
    // 6 is behind now.
    ASSERT_EQ(Receive(MakeMessage(6, Bytes{6}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{7}));
}

TEST_F(FlowCtrlProtocolTest, GapSkipPurgesTheIncompleteMessagesBehind) {
    DeliverRun(1, 1);
    // Three states lie behind the gap: 2 is half received, 3 is complete and 4 is half received.
    // The step jumps to 3, the first complete one, and discards what lies before it but nothing
    // after it.
    ASSERT_EQ(Receive(MakeDatagram(2, 100, 0, Pattern(50, 2), 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(3, Bytes{3}, 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeDatagram(4, 100, 0, Pattern(50, 4), 0)), VEMO_OK);
    clock.AdvanceMs(150);
    EXPECT_TRUE(protocol->ProcessGaps(&incoming));
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{3}));
    // 2 was purged; 4 is still being received.
    ASSERT_EQ(Receive(MakeDatagram(2, 100, 50, Pattern(50, 2), 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeDatagram(4, 100, 50, Pattern(50, 4), 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{3, 4}));
}

TEST_F(FlowCtrlProtocolTest, SlotsDeliverIndependently) {
    protocol->UpgradeProtocol(2);
    // Under version 2 the slot decides the order and not the channel, so id 2 on channel 3 follows
    // id 1 on channel 2. The callback still gets the channel the datagram carried.
    ASSERT_EQ(Receive(MakeMessage(1, Bytes{1}, 2)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(2, Bytes{2}, 3)), VEMO_OK);  // same slot as 2
    ASSERT_EQ(Receive(MakeMessage(1, Bytes{3}, 5)), VEMO_OK);  // slot 0
    ASSERT_EQ(Receive(MakeMessage(1, Bytes{4}, 1)), VEMO_OK);  // slot 0, old now
    std::vector<uint8_t> channels;
    for (const Delivered& d : incoming.delivered) {
        channels.push_back(d.channel);
    }
    EXPECT_EQ(channels, (std::vector<uint8_t>{2, 3, 5}));
}

TEST_F(FlowCtrlProtocolTest, DeliveryWalkSurvivesAnUpgradeFromTheCallback) {
    DeliverRun(1, 1);
    ASSERT_EQ(Receive(MakeMessage(3, Bytes{3}, 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(4, Bytes{4}, 0)), VEMO_OK);
    // The hello does this: the first message upgrades, which drops what is held.
    incoming.onDelivered = [this](const Delivered& d) {
        // Delivering 2 makes 3 and 4 deliverable, but the upgrade made inside the callback removes
        // both. The walk must therefore look at the slot again after each callback, as an entry it
        // had noted as next may be gone.
        if (d.id == 2) {
            protocol->UpgradeProtocol(3);
        }
    };
    ASSERT_EQ(Receive(MakeMessage(2, Bytes{2}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{2}));
    EXPECT_EQ(protocol->GetVersion(), 3u);
    // The last delivered id, 2, outlives the upgrade, so a fresh copy of 3 is next in order and
    // goes out at once. The condition on id 2 keeps the callback from upgrading a second time.
    ASSERT_EQ(Receive(MakeMessage(3, Bytes{3}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{2, 3}));
}

TEST_F(FlowCtrlProtocolTest, CallbackMaySendAndResetDuringTheGapStep) {
    DeliverRun(1, 1);
    ASSERT_EQ(Receive(MakeMessage(3, Bytes{3}, 0)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(4, Bytes{4}, 0)), VEMO_OK);
    // The callback runs inside ProcessGaps and calls back into the same protocol, so the step must
    // tolerate both a send and a reset. After 3 it would go on to 4, but the upgrade has dropped
    // 4, which leaves one delivery and therefore one datagram sent.
    incoming.onDelivered = [this](const Delivered&) {
        ASSERT_EQ(Send(Bytes{1, 2}, 0), VEMO_OK);
        protocol->UpgradeProtocol(2);
    };
    clock.AdvanceMs(200);
    protocol->ProcessGaps(&incoming);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{3}));
    EXPECT_EQ(outgoing.datagrams.size(), 1u);
}

TEST_F(FlowCtrlProtocolTest, FullSlotDropsWhatIsFurthestAhead) {
    TraceCapture trace;
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = 1000;
    limits.maxSlotBytes = 2500;
    limits.maxSlotEntries = 8;
    protocol->SetReceiveLimits(limits);
    DeliverRun(1, 1);
    auto half = [](uint16_t id, uint32_t offset) { return MakeDatagram(id, 1000, offset, Pattern(500, id + offset), 0); };
    // A message over the size limit is an invalid datagram and gives an error. A message that
    // merely finds no room is dropped further down, and the call still returns VEMO_OK.
    EXPECT_EQ(Receive(MakeDatagram(2, 1001, 0, Bytes{1}, 0)), VEMO_INVALID_ARG);
    // Two halves of 1000-byte messages fill 2000 of 2500 bytes.
    ASSERT_EQ(Receive(half(3, 0)), VEMO_OK);
    ASSERT_EQ(Receive(half(4, 0)), VEMO_OK);
    // A message counts with its full declared size from its first fragment, so a third one would
    // bring the slot to 3000 bytes, over the limit of 2500.
    ASSERT_EQ(Receive(half(5, 0)), VEMO_OK);  // furthest ahead: refused
    EXPECT_TRUE(trace.Contains("Reassembly of slot 0 full: message 5 dropped"));
    ASSERT_EQ(Receive(half(2, 0)), VEMO_OK);  // the next one: 4 makes room
    EXPECT_TRUE(trace.Contains("Reassembly of slot 0 full: message 4 dropped"));
    // Messages 2 and 3 complete and are delivered. Message 4 lost its first half when it made
    // room, so this second half starts it anew and is not enough.
    for (uint16_t id : {2, 3, 4}) {
        ASSERT_EQ(Receive(half(id, 500)), VEMO_OK);
    }
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{2, 3}));
    // The first half, sent again, joins the second half held since the loop and completes 4.
    ASSERT_EQ(Receive(half(4, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{2, 3, 4}));
}

TEST_F(FlowCtrlProtocolTest, FullSlotCountsEntries) {
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxSlotEntries = 2;
    protocol->SetReceiveLimits(limits);
    DeliverRun(1, 1);
    // Two entries fit, so 3 and 4 are held and 5 is refused. When 2 arrives, 4 gives up its place,
    // since 2 is the one the others wait for; 2 and 3 are then delivered and 4 is missing.
    for (uint16_t id : {3, 4, 5}) {
        ASSERT_EQ(Receive(MakeMessage(id, Bytes{1}, 0)), VEMO_OK);
    }
    ASSERT_EQ(Receive(MakeMessage(2, Bytes{1}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{2, 3}));
}

// Half of a message received on a channel: the whole message's size is held.
struct HeldPart {
    uint8_t channel;
    uint16_t id;
    // Size of the whole message; the tests send it as two halves of size / 2.
    uint32_t size = 1000;
};

struct BudgetCase {
    const char* name;
    std::vector<HeldPart> held;
    HeldPart newcomer;
    bool accepted;
    std::vector<HeldPart> dropped;  // in the order they make room
};

TEST_F(FlowCtrlProtocolTest, TheTotalBudgetDropsWhatIsFurthestAheadOnAnySlot) {
    // Slots 1 to 3, nothing delivered yet: the distance ahead is the id.
    const std::vector<BudgetCase> cases = {
        {"within the budget", {{1, 2}}, {2, 3}, true, {}},
        {"another slot's furthest makes room", {{1, 2}, {2, 5}}, {3, 3}, true, {{2, 5}}},
        {"the same slot's furthest makes room", {{1, 2}, {1, 6}}, {2, 3}, true, {{1, 6}}},
        {"the newcomer furthest is refused", {{1, 2}, {2, 3}}, {3, 4}, false, {}},
        {"an equal distance keeps what is held", {{1, 2}, {2, 3}}, {3, 3}, false, {}},
        {"a large newcomer takes several", {{1, 3}, {2, 4}}, {3, 2, 2000}, true, {{2, 4}, {1, 3}}},
    };
    // Under the 2500-byte total two messages of 1000 fit and a third does not. For the last case,
    // 2000 bytes are held and 2000 more arrive: dropping id 4 leaves 3000, still too much, so id 3
    // goes as well. For equal distances the held message stays, because a newcomer must be
    // strictly nearer to push another out.
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = 2000;
    limits.maxTotalBytes = 2500;
    // The seed depends on channel and id, so parts with the same id on different slots have
    // different contents: id 3 on slot 2 gives 203, on slot 3 it gives 303.
    auto message = [](const HeldPart& part) { return Pattern(part.size, part.channel * 100 + part.id); };
    auto half = [&](const HeldPart& part, uint32_t offset) {
        return Fragment(part.id, message(part), offset, part.size / 2, part.channel);
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        Use(3);
        protocol->SetReceiveLimits(limits);
        // Each half completes on its own, whatever arrived before it.
        protocol->SetAcceptOutOfOrder(true);
        for (const HeldPart& part : c.held) {
            ASSERT_EQ(Receive(half(part, 0)), VEMO_OK);
        }
        ASSERT_EQ(Receive(half(c.newcomer, 0)), VEMO_OK);
        std::vector<std::string> expected;
        for (const HeldPart& part : c.dropped) {
            expected.push_back("message " + std::to_string(part.id) + " of slot " + std::to_string(part.channel));
        }
        if (!c.accepted) {
            expected.push_back("message " + std::to_string(c.newcomer.id) + " of slot " +
                               std::to_string(c.newcomer.channel));
        }
        // The count shows that nothing beyond the expected messages was dropped; the loop below
        // then checks which ones they were.
        EXPECT_EQ(trace.Count("Reassembly budget of 2500 bytes full"), expected.size());
        for (const std::string& line : expected) {
            EXPECT_TRUE(trace.Contains("Reassembly budget of 2500 bytes full: " + line + " dropped")) << line;
        }

        // What is still held completes with its other half.
        std::vector<HeldPart> kept;
        for (const HeldPart& part : c.held) {
            if (std::none_of(c.dropped.begin(), c.dropped.end(),
                             [&](const HeldPart& d) { return d.channel == part.channel && d.id == part.id; })) {
                kept.push_back(part);
            }
        }
        if (c.accepted) {
            kept.push_back(c.newcomer);
        }
        // The second halves are sent in the order of kept, and out-of-order mode delivers each
        // message as it completes, so the deliveries can be compared index by index.
        for (const HeldPart& part : kept) {
            ASSERT_EQ(Receive(half(part, part.size / 2)), VEMO_OK);
        }
        ASSERT_EQ(incoming.delivered.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(incoming.delivered[i].channel, kept[i].channel);
            EXPECT_EQ(incoming.delivered[i].id, kept[i].id);
            EXPECT_EQ(incoming.delivered[i].data, message(kept[i]));
        }
    }
}

TEST_F(FlowCtrlProtocolTest, ByDefaultOneSessionSetsAsideOneLargestMessageAtATime) {
    TraceCapture trace;
    Use(3);
    // Sixteen bytes declaring 64 MiB on every slot.
    for (uint8_t channel = 0; channel < 9; ++channel) {
        // One datagram of 15 header bytes and one payload byte claims the whole default budget of
        // 67108864 bytes. The other eight slots' messages are just as far ahead, at distance 1, so
        // they do not displace it: eight drops, each still returning VEMO_OK.
        ASSERT_EQ(Receive(MakeDatagram(1, 64u << 20, 0, Bytes{1}, channel)), VEMO_OK);
    }
    EXPECT_EQ(trace.Count("Reassembly budget of 67108864 bytes full"), 8u);
    EXPECT_EQ(Receive(MakeDatagram(1, (64u << 20) + 1, 0, Bytes{1}, 0)), VEMO_INVALID_ARG);
}

TEST_F(FlowCtrlProtocolTest, LowerLimitsApplyToWhatIsHeld) {
    TraceCapture trace;
    Use(3);
    protocol->SetAcceptOutOfOrder(true);
    const Bytes message = Pattern(1000, 1);
    // The channel number doubles as the message id, so the three messages lie at distances 1, 2
    // and 3 on their slots. Out-of-order mode is needed because ids 2 and 3 are not next on
    // theirs.
    for (uint8_t channel : {1, 2, 3}) {
        ASSERT_EQ(Receive(Fragment(channel, message, 0, 500, channel)), VEMO_OK);
    }
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = 1000;
    limits.maxTotalBytes = 2000;
    protocol->SetReceiveLimits(limits);
    // The trace is there before any further datagram arrives, so setting the limits itself trims
    // what is held: 3000 bytes become 2000 by dropping the message furthest ahead.
    EXPECT_EQ(trace.Count("Reassembly budget of 2000 bytes full"), 1u);
    EXPECT_TRUE(trace.Contains("Reassembly budget of 2000 bytes full: message 3 of slot 3 dropped"));
    // By the time message 3 gets its second half, the other two are delivered and there is room
    // again, but its first half is gone, so it stays incomplete.
    for (uint8_t channel : {1, 2, 3}) {
        ASSERT_EQ(Receive(Fragment(channel, message, 500, 500, channel)), VEMO_OK);
    }
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(FlowCtrlProtocolTest, RepairWorksWithinTheBudget) {
    TraceCapture trace;
    Use(3);
    FlowCtrlProtocol::ReceiveLimits limits;
    limits.maxMessageSize = 2000;
    limits.maxTotalBytes = 2500;
    protocol->SetReceiveLimits(limits);
    DeliverRun(1, 10, 5);
    const Bytes eleven = Pattern(2000, 11);
    const Bytes thirteen = Pattern(400, 13);
    // Message 11 counts as 2000 bytes although half of it is missing, and with the 400 of message
    // 13 the total is 2400. That leaves 100 bytes free for the repair of 12.
    ASSERT_EQ(Receive(Fragment(11, eleven, 0, 1000, 5)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(13, thirteen, 5)), VEMO_OK);
    // 2400 bytes held; the hole of 11 and all of 12 are asked for.
    tarn::MissingDataRequest asked;
    // Requests may come in several datagrams, so each is parsed alone and the channel entries are
    // joined in the order they were sent. The comparison below depends on that order.
    for (const Bytes& d : incoming.control) {
        const tarn::MissingDataRequest one = ReadRequest({d});
        asked.channels.insert(asked.channels.end(), one.channels.begin(), one.channels.end());
    }
    tarn::MissingDataRequest expected;
    // The hole in 11 is given as offset 1000 and length 1000. The size of 12 is unknown, as no
    // part of it arrived, and the range {0, 0} asks for the whole message.
    expected.channels = {{5, {{11, {{1000, 1000}}}}}};
    expected.channels.push_back({5, {{12, {{0, 0}}}}});
    EXPECT_EQ(asked, expected);
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 5)), VEMO_OK);
    // This fills space already counted for 11, so the total does not grow. Messages 12 and 13 are
    // complete by now but have to wait for 11, and the three go out together.
    ASSERT_EQ(Receive(Fragment(11, eleven, 1000, 1000, 5)), VEMO_OK);
    ASSERT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12, 13}));
    EXPECT_EQ(incoming.delivered[0].data, eleven);
    EXPECT_EQ(incoming.delivered[2].data, thirteen);
    EXPECT_FALSE(trace.Contains("Reassembly budget"));
}

TEST_F(FlowCtrlProtocolTest, UpgradeKeepsNumberingAndDropsPartialMessages) {
    TraceCapture trace;
    ASSERT_EQ(Send(Bytes{1}, 0), VEMO_OK);
    DeliverRun(7, 7);
    ASSERT_EQ(Receive(MakeDatagram(8, 10, 0, Pattern(5, 8), 0)), VEMO_OK);
    protocol->UpgradeProtocol(3);
    EXPECT_TRUE(trace.Contains("UpgradeProtocol(3)"));
    // This is the second half of 8, and its first half was dropped by the upgrade. If that half
    // had survived, the message would complete here.
    ASSERT_EQ(Receive(MakeDatagram(8, 10, 5, Pattern(5, 8), 0)), VEMO_OK);
    EXPECT_TRUE(incoming.delivered.empty());
    // The whole message declares one byte instead of ten, so it replaces the partial entry. It
    // goes out at once because the last delivered id is still 7; a receiver that started over
    // would wait for the ids before 8.
    ASSERT_EQ(Receive(MakeMessage(8, Bytes{8}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{8}));
    outgoing = RecordingOutgoing();
    ASSERT_EQ(Send(Bytes{1}, 0), VEMO_OK);
    // Id 0 was used before the upgrade, so the next one is 1.
    EXPECT_EQ(ReadHeader(outgoing.datagrams[0]).messageId, 1);
}

}  // namespace

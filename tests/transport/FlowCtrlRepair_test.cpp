/*
 * Exercises loss repair and fragment size tuning through the whole protocol object at version 3.
 * On the receiving side a later message reveals a gap, a request goes out on control channel 255,
 * and delivery resumes when the answer arrives or the gap step gives up. On the sending side such
 * a request is reassembled, looked up in the kept copies and answered with fragments, which the
 * tests read from the outgoing recorder. The tuning tests build on the sending side: resends feed
 * statistics, and a later Send judges them once the window is over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FlowCtrlProtocol.h"
#include "FlowCtrlTestPeer.h"
#include "TraceCapture.h"

using tarn::FlowCtrlProtocol;
using tarn::MissingDataRequest;

namespace {

class FlowCtrlRepairTest : public FlowCtrlFixture {
protected:
    FlowCtrlRepairTest() { Use(3); }

    // The request as one control datagram (id 77).
    VEMO_RESULT Answer(const MissingDataRequest& request) {
        // Reusing id 77 for one request after another works because each is complete in its single
        // datagram.
        return Receive(MakeMessage(77, request.Serialize(), 255));
    }
};

// ------------------------------------------------------------ receiver side

TEST_F(FlowCtrlRepairTest, MissingMessageIsRequestedWhole) {
    TraceCapture trace;
    DeliverRun(1, 10, 2);
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 2)), VEMO_OK);
    EXPECT_TRUE(incoming.delivered.empty());
    ASSERT_FALSE(incoming.control.empty());
    for (const Bytes& d : incoming.control) {
        EXPECT_EQ(ReadHeader(d).channel, 255);
    }
    MissingDataRequest expected;
    // The range {0, 0} stands for a whole message: with no fragment of 11 received, its size is
    // not known on this side.
    expected.channels = {{2, {{11, {{0, 0}}}}}};
    EXPECT_EQ(ReadRequest(incoming.control), expected);
    EXPECT_TRUE(trace.Contains("===> Request Missing Messages version 3 channelID 2 missingMessageIDs 11 "
                               "RequestedMissingCount 2 queue size = 1"));

    ASSERT_EQ(Receive(MakeMessage(11, Bytes{11}, 2)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12}));
}

TEST_F(FlowCtrlRepairTest, SeveralMissingMessagesInOneRequest) {
    DeliverRun(1, 10, 0);
    ASSERT_EQ(Receive(MakeMessage(14, Bytes{14}, 0)), VEMO_OK);
    MissingDataRequest expected;
    expected.channels = {{0, {{11, {{0, 0}}}, {12, {{0, 0}}}, {13, {{0, 0}}}}}};
    EXPECT_EQ(ReadRequest(incoming.control), expected);
    // Each id is asked for once while outstanding.
    incoming.control.clear();
    ASSERT_EQ(Receive(MakeMessage(15, Bytes{15}, 0)), VEMO_OK);
    EXPECT_TRUE(incoming.control.empty());
    for (uint16_t id : {12, 13, 11}) {
        ASSERT_EQ(Receive(MakeMessage(id, Bytes{1}, 0)), VEMO_OK);
    }
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12, 13, 14, 15}));
}

TEST_F(FlowCtrlRepairTest, RepairedMessageDueNextIsNotHeldBackByLaterRequests) {
    DeliverRun(1, 10, 5);
    const Bytes eleven = Pattern(2000, 11);
    ASSERT_EQ(Receive(Fragment(11, eleven, 0, 1000, 5)), VEMO_OK);
    ASSERT_EQ(Receive(MakeMessage(13, Bytes{13}, 5)), VEMO_OK);
    MissingDataRequest expected;
    // Bytes 0 to 999 of 11 are here, so 1000 to 1999 are asked for; nothing of 12 is, so it is
    // asked for whole. The two form separate entries for channel 5, the partly received message
    // first.
    expected.channels = {{5, {{11, {{1000, 1000}}}}}};
    expected.channels.push_back({5, {{12, {{0, 0}}}}});
    MissingDataRequest asked;
    // Each datagram is parsed on its own and the entries are then joined; putting the raw
    // datagrams together would only suit a single request cut into pieces.
    for (const Bytes& d : incoming.control) {
        const MissingDataRequest one = ReadRequest({d});
        asked.channels.insert(asked.channels.end(), one.channels.begin(), one.channels.end());
    }
    EXPECT_EQ(asked, expected);
    // 11 completes while 12 is still asked for: 11 is due next and goes up at once.
    ASSERT_EQ(Receive(Fragment(11, eleven, 1000, 1000, 5)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{11}));
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 5)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12, 13}));
}

TEST_F(FlowCtrlRepairTest, WideGapIsLeftToTheGapStep) {
    DeliverRun(1, 10, 1);
    // 11 to 21 are eleven missing ids, too many to ask for, whereas a gap of eight is still
    // requested in LongRequestIsCutIntoControlDatagrams.
    ASSERT_EQ(Receive(MakeMessage(22, Bytes{22}, 1)), VEMO_OK);
    EXPECT_TRUE(incoming.control.empty());
    clock.AdvanceMs(150);
    protocol->ProcessGaps(&incoming);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{22}));
}

TEST_F(FlowCtrlRepairTest, HolesOfAPartlyReceivedMessageAreRequested) {
    TraceCapture trace;
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> received;
        std::vector<MissingDataRequest::Range> holes;
    };
    // The pairs are {offset, length} within a message of 3000 bytes. In the last row bytes 1000 to
    // 1499 are received, which leaves 0 to 999 and 1500 to 2999.
    const Case cases[] = {
        {"between ranges", {{0, 1000}, {2000, 1000}}, {{1000, 1000}}},
        {"after the last range", {{0, 1000}}, {{1000, 2000}}},
        {"before the first and after", {{1000, 500}}, {{0, 1000}, {1500, 1500}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row afresh: otherwise ids would carry on after 12 and message 11 would count
        // as old.
        Use(3);
        DeliverRun(1, 10, 1);
        const Bytes message = Pattern(3000, 11);
        for (const auto& [offset, length] : c.received) {
            ASSERT_EQ(Receive(Fragment(11, message, offset, length, 1)), VEMO_OK);
        }
        // Holes alone trigger no request; it takes the arrival of a later message.
        EXPECT_TRUE(incoming.control.empty());
        ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 1)), VEMO_OK);
        MissingDataRequest expected;
        expected.channels = {{1, {{11, c.holes}}}};
        EXPECT_EQ(ReadRequest(incoming.control), expected);
        // The holes arrive: 11 completes and 12 follows.
        for (const auto& hole : c.holes) {
            ASSERT_EQ(Receive(Fragment(11, message, static_cast<uint32_t>(hole.offset),
                                       static_cast<uint32_t>(hole.length), 1)),
                      VEMO_OK);
        }
        ASSERT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12}));
        EXPECT_EQ(incoming.delivered[0].data, message);
    }
    EXPECT_TRUE(trace.Contains("===> Request Missing Chunks ver 3 channelID 1 missingMessageID 11 "
                               "RequestedMissingCount 1 queue size = 2"));
}

TEST_F(FlowCtrlRepairTest, ManyHolesEndInOneRangeToTheEnd) {
    DeliverRun(1, 10, 1);
    const Bytes message = Pattern(100'000, 11);
    // 300 fragments of 100 bytes, one at every 200th offset, leave 299 holes between them and a
    // tail from 59'900 to 100'000.
    for (uint32_t offset = 0; offset < 60'000; offset += 200) {
        ASSERT_EQ(Receive(Fragment(11, message, offset, 100, 1)), VEMO_OK);
    }
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 1)), VEMO_OK);
    const MissingDataRequest request = ReadRequest(incoming.control);
    ASSERT_EQ(request.channels.size(), 1u);
    const auto& ranges = request.channels[0].messages.at(0).ranges;
    ASSERT_EQ(ranges.size(), FlowCtrlProtocol::kMaxHolesPerRequest);
    EXPECT_EQ(ranges[0], (MissingDataRequest::Range{100, 100}));
    // Once the ranges reach their limit, the last one must stretch to the end of the message, or
    // the holes behind it would go unrequested. Bytes already received in that stretch are asked
    // for again.
    EXPECT_EQ(ranges.back().offset + ranges.back().length, message.size());
    // The sending side refuses a larger control message, so a longer request would get no answer
    // at all.
    EXPECT_LE(MissingDataRequest(request).SerializedSize(), FlowCtrlProtocol::kMaxControlMessageBytes);
}

TEST_F(FlowCtrlRepairTest, RequestThatNeverArrivesDoesNotStallTheSlot) {
    DeliverRun(1, 10, 3);
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 3)), VEMO_OK);
    ASSERT_FALSE(incoming.control.empty());
    clock.AdvanceMs(150);
    // With 11 unanswered, the gap step moves the slot past it, so 13 and 14 below go up on
    // arrival.
    protocol->ProcessGaps(&incoming);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{12}));
    for (uint16_t id : {13, 14}) {
        ASSERT_EQ(Receive(MakeMessage(id, Bytes{1}, 3)), VEMO_OK);
    }
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{12, 13, 14}));
    // The answer for 11 comes too late and is old.
    ASSERT_EQ(Receive(MakeMessage(11, Bytes{11}, 3)), VEMO_OK);
    // Handing 11 up now would break the id order, so it is dropped although Receive reports
    // VEMO_OK.
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{12, 13, 14}));
}

TEST_F(FlowCtrlRepairTest, FailedRequestIsTracedAndAbandoned) {
    TraceCapture trace;
    // Makes the recorder fail the sending of control datagrams. The error shows in the trace, but
    // the Receive that set off the request still returns VEMO_OK, and 11 is delivered if it comes
    // anyway.
    incoming.controlResult = 25;
    DeliverRun(1, 10, 0);
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.control.size(), 1u);
    EXPECT_TRUE(trace.Contains("Request Missing Fragments failed with 25"));
    ASSERT_EQ(Receive(MakeMessage(11, Bytes{11}, 0)), VEMO_OK);
    EXPECT_EQ(incoming.Ids(), (std::vector<uint16_t>{11, 12}));
}

TEST_F(FlowCtrlRepairTest, LongRequestIsCutIntoControlDatagrams) {
    // A small maximum fragment size makes even a short request span datagrams.
    ASSERT_EQ(Send(Bytes{1}, 0, 30), VEMO_OK);
    DeliverRun(1, 3, 0);
    ASSERT_EQ(Receive(MakeMessage(12, Bytes{12}, 0)), VEMO_OK);
    // 4 to 11 are eight missing ids. The limit of 30, taken over from the Send above, leaves 15
    // bytes of request behind each 15 byte header.
    ASSERT_GT(incoming.control.size(), 1u);
    uint32_t offset = 0;
    for (const Bytes& d : incoming.control) {
        const DatagramHeader h = ReadHeader(d);
        EXPECT_EQ(h.messageId, ReadHeader(incoming.control[0]).messageId);
        EXPECT_EQ(h.fragmentOffset, offset);
        EXPECT_LE(d.size(), 30u);
        offset += h.fragmentLength;
    }
    EXPECT_EQ(ReadRequest(incoming.control).channels.at(0).messages.size(), 8u);
}

// -------------------------------------------------------------- sender side

TEST_F(FlowCtrlRepairTest, RequestIsAnsweredFromTheKeptCopies) {
    TraceCapture trace;
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 12; ++i) {
        // Sizes grow by one per message, so id n holds 999 + n bytes: 1004 for id 5, 1007 for id
        // 8.
        sent.push_back(Pattern(1000 + i, i));
        ASSERT_EQ(Send(sent.back(), 2, 515), VEMO_OK);  // ids 1..12; 500 bytes per fragment
    }
    outgoing = RecordingOutgoing();
    MissingDataRequest request;
    request.channels = {
        {2,
         {{1, {{0, 0}}},                  // pushed out of the history of 10
          {5, {{0, 0}}},                  // whole
          {7, {{100, 50}, {120, 100}}},   // overlapping: merged
          {8, {{990, 500}, {5000, 1}}}}}, // clipped to the copy; past its end: nothing
        {9, {{5, {{0, 0}}}}},             // no such slot
    };
    ASSERT_EQ(Answer(request), VEMO_OK);
    struct Expected {
        uint16_t id;
        uint32_t offset;
        uint32_t length;
    };
    // 5 is cut into 500, 500 and 4 bytes. The ranges of 7 cover 100 to 149 and 120 to 219,
    // together 120 bytes from 100. Of 8, 1007 - 990 = 17 bytes are left.
    const Expected expected[] = {{5, 0, 500}, {5, 500, 500}, {5, 1000, 4}, {7, 100, 120}, {8, 990, 17}};
    ASSERT_EQ(outgoing.datagrams.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Bytes& d = outgoing.datagrams[i];
        const DatagramHeader h = ReadHeader(d);
        EXPECT_EQ(h.messageId, expected[i].id);
        EXPECT_EQ(h.channel, 2);
        EXPECT_EQ(h.messageSize, sent[h.messageId - 1].size());
        EXPECT_EQ(h.fragmentOffset, expected[i].offset);
        EXPECT_EQ(h.fragmentLength, expected[i].length);
        EXPECT_TRUE(std::equal(d.begin() + 15, d.end(), sent[h.messageId - 1].begin() + h.fragmentOffset));
    }
    EXPECT_TRUE(trace.Contains("===> Missing Fragment(s) sent version 3 channelID 2 messageId=5 "
                               "missingMessageSize=1004 missingFragmentOffset=0 missingFragmentSize=1004"));
}

// Twelve messages go to each of two channels in turn. With a history per slot, ids 3 to 12 survive
// in both; a shared history of ten would keep only 8 to 12 of each.
TEST_F(FlowCtrlRepairTest, HistoryHoldsTenPerSlot) {
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(Send(Bytes{static_cast<uint8_t>(i)}, 4), VEMO_OK);
        ASSERT_EQ(Send(Bytes{static_cast<uint8_t>(i)}, 5), VEMO_OK);
    }
    outgoing = RecordingOutgoing();
    MissingDataRequest request;
    for (uint8_t channel : {4, 5}) {
        MissingDataRequest::Channel entry{channel, {}};
        for (uint16_t id = 1; id <= 12; ++id) {
            entry.messages.push_back({id, {{0, 0}}});
        }
        request.channels.push_back(entry);
    }
    ASSERT_EQ(Answer(request), VEMO_OK);
    std::vector<std::pair<uint8_t, uint16_t>> resent;
    for (const Bytes& d : outgoing.datagrams) {
        resent.emplace_back(ReadHeader(d).channel, ReadHeader(d).messageId);
    }
    std::vector<std::pair<uint8_t, uint16_t>> expected;
    for (uint8_t channel : {4, 5}) {
        for (uint16_t id = 3; id <= 12; ++id) {
            expected.emplace_back(channel, id);
        }
    }
    EXPECT_EQ(resent, expected);
}

TEST_F(FlowCtrlRepairTest, EmptyOrBrokenRequestSendsNothing) {
    // A kept message exists, so the empty outcome comes from the request and not from an empty
    // history.
    ASSERT_EQ(Send(Pattern(100, 1), 1), VEMO_OK);
    outgoing = RecordingOutgoing();
    EXPECT_EQ(Answer(MissingDataRequest()), VEMO_OK);
    Bytes broken = MissingDataRequest().Serialize();
    broken[10] = 3;  // three channels that are not there
    EXPECT_EQ(Receive(MakeMessage(78, broken, 255)), VEMO_OK);
    EXPECT_TRUE(outgoing.datagrams.empty());
}

TEST_F(FlowCtrlRepairTest, RequestInSeveralDatagramsIsReassembled) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Send(Pattern(10, i), 6), VEMO_OK);
    }
    outgoing = RecordingOutgoing();
    MissingDataRequest request;
    request.channels = {{6, {{2, {{0, 0}}}, {3, {{0, 0}}}}}};
    const Bytes body = request.Serialize();
    const uint32_t size = static_cast<uint32_t>(body.size());
    auto piece = [&](uint16_t id, uint32_t from, uint32_t to) {
        return MakeDatagram(id, size, from, Bytes(body.begin() + from, body.begin() + to), 255);
    };
    // Bytes 0 to 19 under id 40. Were they kept, the next piece would complete the request at
    // once.
    ASSERT_EQ(Receive(piece(40, 0, 20)), VEMO_OK);
    // Another control id drops the first reassembly.
    ASSERT_EQ(Receive(piece(41, 20, size)), VEMO_OK);
    // Adds just bytes 10 to 19, which leaves size - 10 present. Counting all 20 would reach the
    // full size and start resending while 0 to 9 are still missing.
    ASSERT_EQ(Receive(piece(41, 10, 30)), VEMO_OK);  // overlaps, counted once
    EXPECT_TRUE(outgoing.datagrams.empty());
    ASSERT_EQ(Receive(piece(41, 0, 10)), VEMO_OK);
    ASSERT_EQ(outgoing.datagrams.size(), 2u);
    EXPECT_EQ(ReadHeader(outgoing.datagrams[0]).messageId, 2);
    EXPECT_EQ(ReadHeader(outgoing.datagrams[1]).messageId, 3);
}

TEST_F(FlowCtrlRepairTest, OversizedControlMessageIsRefused) {
    const uint32_t size = static_cast<uint32_t>(FlowCtrlProtocol::kMaxControlMessageBytes) + 1;
    // The announced size alone decides: the datagram itself carries just 100 bytes.
    EXPECT_EQ(Receive(MakeDatagram(1, size, 0, Bytes(100), 255)), VEMO_INVALID_ARG);
}

// ------------------------------------------------------------------ tuning

class FlowCtrlTuningTest : public FlowCtrlRepairTest {
protected:
    // Sends count messages of the given size on a channel (ids 1..count) and
    // has those the predicate picks resent at once, as a peer would ask.
    void SendAndResend(uint8_t channel, uint32_t size, int count, const std::function<bool(int)>& resend,
                       uint32_t maxFragment) {
        for (int i = 1; i <= count; ++i) {
            ASSERT_EQ(Send(Pattern(size, i), channel, maxFragment), VEMO_OK);
            // The request follows its own Send directly, since a slot keeps only its last ten
            // messages. The id equals i only on a channel that has sent nothing since Use.
            if (resend(i)) {
                MissingDataRequest request;
                request.channels = {{channel, {{static_cast<uint16_t>(i), {{0, 0}}}}}};
                ASSERT_EQ(Answer(request), VEMO_OK);
            }
        }
    }
    // Picks each k-th message; 0 picks none, and testing k > 0 first avoids a division by zero.
    static std::function<bool(int)> Every(int k) {
        return [k](int i) { return k > 0 && i % k == 0; };
    }
};

TEST_F(FlowCtrlTuningTest, LargeMessagesLostMoreOftenLowerTheFragmentSize) {
    TraceCapture trace;
    SendAndResend(3, 5000, 40, [](int i) { return i <= 12; }, 65507);  // class 3: 12 of 40, 30 %
    SendAndResend(1, 100, 49, [](int i) { return i == 49; }, 65507);   // class 0: 1 resent
    clock.AdvanceMs(11'000);
    // Passing time alone changes nothing; the decision is made inside the next Send, which also
    // counts as the 50th message of channel 1.
    EXPECT_TRUE(outgoing.maxFragmentSizes.empty());
    ASSERT_EQ(Send(Bytes{1}, 1), VEMO_OK);  // 1 of 50: 2 %
    EXPECT_EQ(outgoing.maxFragmentSizes, (std::vector<uint64_t>{1024}));
    EXPECT_TRUE(trace.Contains("=== Max Fragment Size changed: PrevMaxFragmentSize=65507 NewMaxFragmentSize=1024"));
}

TEST_F(FlowCtrlTuningTest, TuningWaitsForTheWindowAndEnoughResends) {
    struct Case {
        const char* name;
        int64_t waitMs;
        int resendEvery;
    };
    // Each row fails just one condition: the first has 40 / 2 = 20 resends but is 1 ms short, the
    // second has waited long enough but has only 40 / 4 = 10.
    const Case cases[] = {
        {"window not over", 10'999, 2},
        {"ten resent ids are not more than ten", 11'000, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(3);
        SendAndResend(3, 5000, 40, Every(c.resendEvery), 65507);
        clock.AdvanceMs(c.waitMs);
        ASSERT_EQ(Send(Bytes{1}, 1), VEMO_OK);
        EXPECT_TRUE(outgoing.maxFragmentSizes.empty());
    }
}

TEST_F(FlowCtrlTuningTest, AtTheSmallestSizeTuningOnlyResets) {
    SendAndResend(3, 5000, 40, Every(2), 508);
    clock.AdvanceMs(11'000);
    ASSERT_EQ(Send(Bytes{1}, 1, 508), VEMO_OK);
    EXPECT_TRUE(outgoing.maxFragmentSizes.empty());
    // The statistics were reset: a larger size in the next window has no resends to judge.
    clock.AdvanceMs(11'000);
    // Had the 20 resends survived the reset, this Send at 65507 would have had grounds to lower
    // the size.
    ASSERT_EQ(Send(Bytes{1}, 1, 65507), VEMO_OK);
    EXPECT_TRUE(outgoing.maxFragmentSizes.empty());
}

TEST_F(FlowCtrlTuningTest, SettingsChangeTheDecision) {
    // The shorter interval makes a wait of 3'000 ms enough, and the lower count lets 5 resends
    // pass where the default needs more than ten.
    protocol->SetDGramInterval(2);
    protocol->SetDGramLostMsgCountThreshold(3);
    protocol->SetDGramDecisionThreshold(5);
    SendAndResend(5, 20000, 40, Every(8), 65507);  // class 5: 5 of 40, 12 %
    SendAndResend(1, 100, 40, Every(0), 65507);
    clock.AdvanceMs(3'000);
    ASSERT_EQ(Send(Bytes{1}, 1), VEMO_OK);
    // The new size depends on the class that loses: 8192 for class 5, where class 3 led to 1024.
    EXPECT_EQ(outgoing.maxFragmentSizes, (std::vector<uint64_t>{8192}));
}

}  // namespace

#include "ServiceGate.h"

#include <gtest/gtest.h>

#include <vector>

#include "PeerDatagramSize.h"

namespace {

using tarn::ServiceRoute;

struct RouteCase {
    const char* name;
    uint8_t channel;
    std::vector<uint8_t> message;
    ServiceRoute beforeHello;
    ServiceRoute afterHello;
};

TEST(ServiceGateTest, OnlyServiceCommandsPassUntilTheHelloIsAccepted) {
    const std::vector<RouteCase> cases = {
        {"direct hello", 0, {7, '{', '}'}, ServiceRoute::Handle, ServiceRoute::Handle},
        {"profiling request", 0, {10}, ServiceRoute::Handle, ServiceRoute::Handle},
        {"profiling ack", 0, {12}, ServiceRoute::Handle, ServiceRoute::Handle},
        {"profiling nack", 0, {13}, ServiceRoute::Handle, ServiceRoute::Handle},
        {"start request on channel 0", 0, {3, '{', '}'}, ServiceRoute::Drop, ServiceRoute::Deliver},
        {"empty message on channel 0", 0, {}, ServiceRoute::Drop, ServiceRoute::Drop},
        {"service opcode on another channel", 4, {7}, ServiceRoute::Drop, ServiceRoute::Deliver},
        {"pose", 4, {4, '{', '}'}, ServiceRoute::Drop, ServiceRoute::Deliver},
        {"empty message on channel 8", 8, {}, ServiceRoute::Drop, ServiceRoute::Deliver},
    };
    tarn::ServiceGate gate({7, 10, 12, 13});
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        gate.SetAdmitted(false);
        EXPECT_EQ(gate.Route(c.channel, c.message.data(), c.message.size()), c.beforeHello);
        gate.SetAdmitted(true);
        EXPECT_EQ(gate.Route(c.channel, c.message.data(), c.message.size()), c.afterHello);
    }
}

TEST(ServiceGateTest, ARefusalClosesTheGateAgain) {
    tarn::ServiceGate gate({7});
    const uint8_t pose[] = {4, '{', '}'};
    gate.SetAdmitted(true);
    EXPECT_EQ(gate.Route(4, pose, sizeof(pose)), ServiceRoute::Deliver);
    gate.SetAdmitted(false);
    EXPECT_EQ(gate.Route(4, pose, sizeof(pose)), ServiceRoute::Drop);
    EXPECT_EQ(gate.Route(0, nullptr, 3), ServiceRoute::Drop);
}

TEST(PeerDatagramSizeTest, PeerSizesAreClampedToWhatADatagramCanCarry) {
    const std::vector<std::pair<int64_t, uint32_t>> cases = {
        {-1, 508}, {0, 508}, {15, 508}, {16, 508}, {507, 508}, {508, 508}, {1472, 1472},
        {65507, 65507}, {65508, 65507}, {int64_t{1} << 40, 65507},
    };
    for (const auto& [given, clamped] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(tarn::ClampPeerDatagramSize(given), clamped);
    }
}

}  // namespace

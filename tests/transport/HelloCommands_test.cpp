#include "HelloCommands.h"

#include <gtest/gtest.h>

#include <string>

#include "CommaDecimalLocale.h"
#include "ProfileNetwork.h"

namespace {

std::string Text(const tarn::Command& command) {
    return std::string(reinterpret_cast<const char*>(command.GetData()), command.GetSize());
}

std::array<bool, tarn::kChannelCount> Channels014() {
    std::array<bool, tarn::kChannelCount> channels{};
    channels[0] = channels[1] = channels[4] = true;
    return channels;
}

TEST(HelloCommandsTest, TheResponseCarriesTheServersDescriptionAndZeroAnnouncesTheLargestDatagram) {
    const tarn::HelloResponse response("", 3, Channels014(), 1235, 0, {"UDP"}, nullptr);
    EXPECT_EQ(Text(response),
              std::string("\x00", 1) +
                  "{\"ChannelsSupported\":[true,true,false,false,true,false,false,false,false],"
                  "\"DatagramSize\":65507,\"MaxDatagramSize\":65507,\"Options\":{},\"Port\":1235,"
                  "\"ProtocolMinVersion\":1,\"ProtocolVersion\":3,"
                  "\"ServerName\":\"Quorva Wireless VR Display\",\"Transports\":[\"UDP\"]}");

    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pOptions;
    ASSERT_EQ(vemo::CreateJSONParser(&pParser), VEMO_OK);
    ASSERT_EQ(pParser->CreateNode(&pOptions), VEMO_OK);
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pFlag;
    ASSERT_EQ(pParser->CreateValue(&pFlag), VEMO_OK);
    pFlag->SetValueAsBool(true);
    pOptions->AddElement("Microphone", pFlag);
    const tarn::HelloResponse named("Lab", 2, Channels014(), 4000, 1200, {"TCP"}, pOptions);

    tarn::HelloResponse read;
    ASSERT_TRUE(read.Parse(named.GetData(), named.GetSize()));
    EXPECT_EQ(read.ServerName, "Lab");
    EXPECT_EQ(read.ProtocolVersion, 2);
    EXPECT_EQ(read.ProtocolMinVersion, 1);
    EXPECT_EQ(read.DatagramSize, 1200u);
    EXPECT_EQ(read.MaxDatagramSize, 65507u);
    EXPECT_EQ(read.Port, 4000);
    EXPECT_EQ(read.Transports, std::vector<std::string>{"TCP"});
    EXPECT_EQ(read.ChannelsSupported, Channels014());
    ASSERT_EQ(read.Options.count("Microphone"), 1u);
    EXPECT_EQ(read.Options.at("Microphone").type, vemo::VEMO_VARIANT_BOOL);
}

TEST(HelloCommandsTest, TheRefusalIsOpcodeOneAndAnEmptyObject) {
    const tarn::HelloRefused refused;
    EXPECT_EQ(Text(refused), std::string("\x01{}"));
}

TEST(HelloCommandsTest, ARequestKeepsItsOptionsAsVariantsAndItsCodecsApart) {
    const std::string json = std::string("\x07") +
                             "{\"DeviceID\":\"hs-1\",\"MaxDatagramSize\":1400,\"PlatformInfo\":\"android\","
                             "\"ProtocolMinVersion\":1,\"ProtocolVersion\":5,\"Options\":{"
                             "\"Codecs\":{\"AudioCodecs\":[],\"VideoCodecs\":[]},\"Count\":\"12\",\"Gain\":0.5,"
                             "\"Name\":\"left\",\"ProfileNetwork\":true,\"Skipped\":null}}";
    tarn::HelloRequest request;
    ASSERT_TRUE(request.Parse(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
    EXPECT_EQ(request.code, tarn::SERVICE_OP_CODE_HELLO_DIRECT);
    EXPECT_EQ(request.ProtocolVersion, 5);
    EXPECT_EQ(request.ProtocolMinVersion, 1);
    EXPECT_EQ(request.MaxDatagramSize, 1400);
    EXPECT_EQ(request.DeviceID, "hs-1");
    EXPECT_EQ(request.PlatformInfo, "android");

    EXPECT_EQ(request.Options.count("Codecs"), 0u);
    EXPECT_EQ(request.Options.count("Skipped"), 0u);
    ASSERT_EQ(request.Options.size(), 4u);
    EXPECT_EQ(request.Options.at("ProfileNetwork").type, vemo::VEMO_VARIANT_BOOL);
    EXPECT_TRUE(request.Options.at("ProfileNetwork").boolValue);
    EXPECT_EQ(request.Options.at("Count").type, vemo::VEMO_VARIANT_INT64);
    EXPECT_EQ(request.Options.at("Count").int64Value, 12);
    EXPECT_EQ(request.Options.at("Gain").type, vemo::VEMO_VARIANT_DOUBLE);
    EXPECT_EQ(request.Options.at("Name").type, vemo::VEMO_VARIANT_STRING);
    EXPECT_STREQ(request.Options.at("Name").stringValue, "left");

    vemo::VemoInterfacePtr_T<tarn::ClientCodecsHolder> pCodecs;
    request.GetCodecs(&pCodecs);
    EXPECT_TRUE(pCodecs);
}

TEST(HelloCommandsTest, OptionNumbersDoNotFollowTheProcessLocale) {
    const CommaDecimalLocale comma;
    if (!comma.Active()) {
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    struct Case {
        const char* value;
        vemo::VEMO_VARIANT_TYPE type;
        double number;
    };
    const Case cases[] = {
        {"1.5", vemo::VEMO_VARIANT_DOUBLE, 1.5},     {"-2.5e3", vemo::VEMO_VARIANT_DOUBLE, -2500.0},
        {"12", vemo::VEMO_VARIANT_INT64, 12.0},      {"\"+7\"", vemo::VEMO_VARIANT_INT64, 7.0},
        {"\"1,5\"", vemo::VEMO_VARIANT_STRING, 0}, {"\"0.25x\"", vemo::VEMO_VARIANT_STRING, 0},
        {"1e999", vemo::VEMO_VARIANT_STRING, 0},
    };
    for (const Case& c : cases) {
        const std::string json = std::string("\x07{\"Options\":{\"Scale\":") + c.value + "}}";
        tarn::HelloRequest request;
        ASSERT_TRUE(request.Parse(reinterpret_cast<const uint8_t*>(json.data()), json.size())) << c.value;
        ASSERT_EQ(request.Options.count("Scale"), 1u) << c.value;
        const vemo::VemoVariant& scale = request.Options.at("Scale");
        EXPECT_EQ(scale.type, c.type) << c.value;
        if (c.type == vemo::VEMO_VARIANT_DOUBLE) {
            EXPECT_EQ(scale.doubleValue, c.number) << c.value;
        } else if (c.type == vemo::VEMO_VARIANT_INT64) {
            EXPECT_EQ(scale.int64Value, static_cast<int64_t>(c.number)) << c.value;
        }
    }
}

TEST(HelloCommandsTest, DefaultsHoldForABareOpcodeAndBrokenJsonFails) {
    const uint8_t bare[] = {0};
    tarn::HelloRequest request;
    ASSERT_TRUE(request.Parse(bare, sizeof(bare)));
    EXPECT_EQ(request.ProtocolVersion, 1);
    EXPECT_EQ(request.ProtocolMinVersion, 0);
    EXPECT_EQ(request.MaxDatagramSize, 0);

    const std::string broken = "\x07{\"ProtocolVersion\":3";
    tarn::HelloRequest failed;
    EXPECT_FALSE(failed.Parse(reinterpret_cast<const uint8_t*>(broken.data()), broken.size()));
}

TEST(HelloCommandsTest, ProfilingAnswersCarryTheSequenceAndTheLargestReceivedSize) {
    EXPECT_EQ(Text(tarn::ProfileNetworkAck(5, 1472)), "\x0c{\"MaxRecDatagramSize\":1472,\"SeqNum\":5}");
    EXPECT_EQ(Text(tarn::ProfileNetworkNack(6, 65507)), "\x0d{\"MaxRecDatagramSize\":65507,\"SeqNum\":6}");

    const tarn::ProfileNetworkDownStream probe(8, 1024, "hs-1");
    tarn::ProfileNetworkDownStream read;
    ASSERT_TRUE(read.Parse(probe.GetData(), probe.GetSize()));
    EXPECT_EQ(read.SeqNum, 8u);
    EXPECT_EQ(read.MaxDatagramSize, 1024u);
    EXPECT_EQ(read.DeviceID, "hs-1");
    EXPECT_EQ(read.ProtocolVersion, 3);
    EXPECT_EQ(read.ProtocolMinVersion, 1);
}

}  // namespace

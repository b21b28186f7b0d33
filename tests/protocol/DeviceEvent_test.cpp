/*
 * Checks how device events are grouped, written and read back, and how a pose is turned into JSON
 * and recovered from it. An event message holds entries keyed by id, each with a list of values
 * that carry optional flags and an optional time. Values are added with AddEvent, Serialize then
 * produces the bytes, and a second DeviceEvent parses them. A pose travels as one such value, so
 * the last test chains both halves: parse the event, fetch the element, and hand it to FromJson.
 */
#include "DeviceEvent.h"

#include <gtest/gtest.h>

#include <string>

#include "JSONHelpers.h"
#include "JsonDocument.h"
#include "MessageBytes.h"

namespace {

typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> ValuePtr;
typedef vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> NodePtr;

// Creates the value with the event's own parser. The check is EXPECT because a gtest ASSERT cannot
// be used in a function that returns a value.
ValuePtr Number(tarn::DeviceEvent& event, int32_t number) {
    ValuePtr value;
    EXPECT_EQ(event.GetParser()->CreateValue(&value), VEMO_OK);
    value->SetValueAsInt32(number);
    return value;
}

TEST(DeviceEvent, AddEventMergesById) {
    tarn::DeviceEvent event;
    event.AddEvent("/user/hand/left/output/haptic", Number(event, 1), 0);
    event.AddEvent("/user/hand/right/output/haptic", Number(event, 2), 4);
    event.AddEvent("/user/hand/left/output/haptic", Number(event, 3), 0);
    // Three additions give two entries: the third finds the left hand's id again and joins its
    // data list as a second value.
    ASSERT_EQ(event.GetEntries().size(), 2u);
    EXPECT_EQ(event.GetEntries()[0].data.size(), 2u);
    // Serialize has to follow the last AddEvent, as the bytes are built from the entries present
    // at that moment.
    event.Serialize();
    // Zero flags are left out, so only the right hand's value shows "flags":4. Keys come out in
    // alphabetical order, while entries keep the order in which their ids were first added.
    EXPECT_EQ(Bytes(event),
              "\x04{\"events\":[{\"data\":[{\"val\":1},{\"val\":3}],\"id\":\"/user/hand/left/output/haptic\"},"
              "{\"data\":[{\"flags\":4,\"val\":2}],\"id\":\"/user/hand/right/output/haptic\"}]}");

    tarn::DeviceEvent read;
    ASSERT_TRUE(ParseText(read, Bytes(event)));
    ASSERT_EQ(read.GetEntries().size(), 2u);
    EXPECT_EQ(read.GetEntries()[1].id, "/user/hand/right/output/haptic");
    vemo::JSONParser::Element* pValue = nullptr;
    // Starting from 9 shows that Get writes both outputs, even for a field that the JSON lacks.
    uint64_t flags = 9;
    int64_t time = 9;
    read.GetEntries()[1].data[0].Get(&pValue, flags, time);
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(time, -1);  // the server writes no time
    EXPECT_EQ(JsonDocument::Print(pValue), "2");
}

TEST(DeviceEvent, ParsedEntriesMergeAndKeepTheirOrder) {
    tarn::DeviceEvent event;
    // The two "/b" objects are not adjacent, yet they merge into the first one's place. The time
    // sent as "5" is converted, null flags count as 0, and an empty data list is allowed.
    ASSERT_TRUE(ParseText(event, WithCode(4, R"({"events":[{"id":"/b","data":[{"val":1,"time":"5","flags":null}]},)"
                                             R"({"id":"/a","data":[]},{"id":"/b","data":[{"val":true,"time":6}]}]})")));
    ASSERT_EQ(event.GetEntries().size(), 2u);
    EXPECT_EQ(event.GetEntries()[0].id, "/b");
    ASSERT_EQ(event.GetEntries()[0].data.size(), 2u);
    vemo::JSONParser::Element* pValue = nullptr;
    uint64_t flags = 1;
    int64_t time = 0;
    event.GetEntries()[0].data[0].Get(&pValue, flags, time);
    EXPECT_EQ(time, 5);
    EXPECT_EQ(flags, 0u);
    event.GetEntries()[0].data[1].Get(&pValue, flags, time);
    EXPECT_EQ(time, 6);
    EXPECT_EQ(JsonDocument::Print(pValue), "true");

    tarn::DeviceEvent none;
    EXPECT_TRUE(ParseText(none, "\x04{\"events\":[]}"));
    EXPECT_TRUE(none.GetEntries().empty());
}

TEST(DeviceEvent, MalformedShapesFail) {
    // An empty events array is fine, but a missing one is not. The last row shows that one bad
    // element fails the whole message even after a good one.
    for (const char* json : {
             R"({})",
             R"({"events":{"id":"/a","data":[]}})",
             R"({"events":["/a"]})",
             R"({"events":[null]})",
             R"({"events":[{"data":[]}]})",
             R"({"events":[{"id":null,"data":[]}]})",
             R"({"events":[{"id":{"a":1},"data":[]}]})",
             R"({"events":[{"id":"/a"}]})",
             R"({"events":[{"id":"/a","data":{"val":1}}]})",
             R"({"events":[{"id":"/a","data":[1]}]})",
             R"({"events":[{"id":"/a","data":[{"val":1},[2]]}]})",
         }) {
        tarn::DeviceEvent event;
        EXPECT_FALSE(ParseText(event, WithCode(4, json))) << json;
    }
}

TEST(DeviceEvent, PoseWritesOnlyWhatIsKnown) {
    tarn::DeviceEvent::Pose pose;
    pose.orient[0] = 0.5f;
    pose.orient[3] = -0.5f;
    pose.posV[1] = 2.25f;
    // The valid bits choose which arrays are written, whatever numbers the others hold. The frame
    // indices have no bit: one is written once it differs from kNoFrameIndex, so frmIdx is absent
    // here.
    pose.valid = vemo::Pose::POSE_VALID_ORIENT | vemo::Pose::POSE_VALID_POS_V;
    pose.baseFrmIdx = 41;

    JsonDocument doc;
    NodePtr node;
    ASSERT_EQ(pose.ToJson(doc.Parser(), &node), VEMO_OK);
    EXPECT_EQ(JsonDocument::Print(node), R"({"baseFrmIdx":41,"orient":[0.5,0,0,-0.5],"posV":[0,2.25,0]})");

    pose.frmIdx = 42;
    // Six bits select all six arrays, so those that are still zero are written too.
    pose.valid = 0x3f;
    ASSERT_EQ(pose.ToJson(doc.Parser(), &node), VEMO_OK);
    EXPECT_EQ(JsonDocument::Print(node),
              R"({"baseFrmIdx":41,"frmIdx":42,"orient":[0.5,0,0,-0.5],"orientA":[0,0,0],"orientV":[0,0,0],)"
              R"("pos":[0,0,0],"posA":[0,0,0],"posV":[0,2.25,0]})");
}

TEST(DeviceEvent, PoseWithoutPositionKeepsTheOldNumbers) {
    tarn::DeviceEvent::Pose pose;
    // The temporary document lives until the end of the full expression, which keeps the raw Root
    // pointer usable for the whole call.
    ASSERT_TRUE(pose.FromJson(JsonDocument(R"({"orient":[0,0,0,1],"pos":[1,2,3],"frmIdx":7})").Root()));
    EXPECT_EQ(pose.valid, vemo::Pose::POSE_VALID_ORIENT | vemo::Pose::POSE_VALID_POS);
    EXPECT_EQ(pose.frmIdx, 7u);
    EXPECT_EQ(pose.baseFrmIdx, vemo::Pose::kNoFrameIndex);

    // The valid mask is rebuilt by each call, but the numbers are not cleared: pos and frmIdx stay
    // from the first read. Inside posV the text "x" and the object both read as 0, and the array
    // still counts as valid.
    ASSERT_TRUE(pose.FromJson(JsonDocument(R"({"orient":[0,1,0,0],"posV":[4,"x",{"a":1}]})").Root()));
    EXPECT_EQ(pose.valid, vemo::Pose::POSE_VALID_ORIENT | vemo::Pose::POSE_VALID_POS_V);
    EXPECT_FLOAT_EQ(pose.pos[0], 1.0f);
    EXPECT_FLOAT_EQ(pose.pos[2], 3.0f);
    EXPECT_FLOAT_EQ(pose.orient[1], 1.0f);
    EXPECT_FLOAT_EQ(pose.posV[0], 4.0f);
    EXPECT_FLOAT_EQ(pose.posV[1], 0.0f);
    EXPECT_FLOAT_EQ(pose.posV[2], 0.0f);
    EXPECT_EQ(pose.frmIdx, 7u);

    // Neither frame index nor orientation: not a pose, though the arrays are read.
    EXPECT_FALSE(pose.FromJson(JsonDocument(R"({"pos":[5,5,5]})").Root()));
    EXPECT_EQ(pose.valid, vemo::Pose::POSE_VALID_POS);
    EXPECT_TRUE(pose.FromJson(JsonDocument(R"({"baseFrmIdx":"3"})").Root()));
    EXPECT_EQ(pose.baseFrmIdx, 3u);

    JsonDocument notAnObject(R"({"val":[1,2]})");
    // The root is always an object here, so the array to be refused is wrapped under "val".
    EXPECT_FALSE(pose.FromJson(notAnObject.Root()->GetElementByName("val")));
    EXPECT_FALSE(pose.FromJson(nullptr));
}

TEST(DeviceEvent, ClientPoseTravelsAsTimedElement) {
    const std::string bytes = WithCode(
        4, R"({"events":[{"id":"/user/head/pose","data":[{"time":123456,"val":{"frmIdx":9,"orient":[0,0,0,1]}}]}]})");
    tarn::DeviceEvent event;
    ASSERT_TRUE(ParseText(event, bytes));
    ASSERT_EQ(event.GetEntries().size(), 1u);
    vemo::JSONParser::Element* pValue = nullptr;
    uint64_t flags = 0;
    int64_t time = 0;
    event.GetEntries()[0].data[0].Get(&pValue, flags, time);
    EXPECT_EQ(time, 123456);
    tarn::DeviceEvent::Pose pose;
    // The element from Get goes straight into FromJson, the path a pose takes from the wire.
    ASSERT_TRUE(pose.FromJson(pValue));
    EXPECT_EQ(pose.frmIdx, 9u);
    EXPECT_FLOAT_EQ(pose.orient[3], 1.0f);
}

}  // namespace

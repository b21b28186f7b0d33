#include "MediaDelivery.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeMediaRuntime.h"
#include "SessionMessages.h"
#include "TarnProtocol.h"

namespace {

constexpr int64_t kSecond = MediaDelivery::kTicksPerSecond;
constexpr int64_t kNewHeader = 77;
constexpr int64_t kOldHeader = 11;

struct Sent {
    uint32_t channel;
    std::vector<uint8_t> bytes;
};

class FakeTarget final : public MediaDelivery::Target {
public:
    FakeTarget(std::string name, bool takesAcks) : m_Name(std::move(name)), m_TakesAcks(takesAcks) {}
    std::string Name() override { return m_Name; }
    std::string Address() override { return "127.0.0.1"; }
    uint32_t Status() override { return 0; }
    bool FindPoseKey(int64_t sensorTime, int64_t* pKey) override {
        for (const auto& [key, time] : poses) {
            if (time == sensorTime) {
                *pKey = key;
                return true;
            }
        }
        return false;
    }
    bool TakePoseRecord(int64_t key, int64_t* pSensorTime) override {
        if (poses.empty()) {
            return false;
        }
        while (poses.size() > 1 && poses.front().first < key) {
            poses.pop_front();
        }
        *pSensorTime = poses.front().second;
        return true;
    }
    bool IsWaitingForKeyFrame() override { return waiting; }
    void SetWaitingForKeyFrame(bool value) override { waiting = value; }
    bool TakesInitAcks() override { return m_TakesAcks; }
    int64_t AckedExtraDataId() override { return ackedId; }
    int64_t VideoInitSendTime() override { return initTime; }
    void SetVideoInitSendTime(int64_t time) override { initTime = time; }
    bool Send(uint32_t channel, const uint8_t* pData, uint32_t size) override {
        if (socketFull) {
            return true;
        }
        sent.push_back({channel, std::vector<uint8_t>(pData, pData + size)});
        return false;
    }

    // Frames (video data on channel 1 with the frame after the text).
    size_t Frames() const {
        size_t count = 0;
        for (const Sent& message : sent) {
            count += message.channel == tarn::CHANNEL_VIDEO_OUT && !message.bytes.empty() &&
                             message.bytes[0] == tarn::VIDEO_OP_CODE_DATA
                         ? 1
                         : 0;
        }
        return count;
    }
    size_t Inits() const {
        size_t count = 0;
        for (const Sent& message : sent) {
            count += message.channel == tarn::CHANNEL_VIDEO_OUT && message.bytes == std::vector<uint8_t>{9, 9, 9};
        }
        return count;
    }

    std::deque<std::pair<int64_t, int64_t>> poses{{1, 1000}, {2, 2000}};
    bool waiting = true;
    int64_t ackedId = kOldHeader;
    int64_t initTime = 0;
    bool socketFull = false;
    std::vector<Sent> sent;

private:
    std::string m_Name;
    bool m_TakesAcks;
};

class FakeHost final : public MediaDelivery::Host {
public:
    std::vector<MediaDelivery::TargetPtr> GetTargets() override { return targets; }
    std::vector<uint8_t> GetVideoInit() override { return {9, 9, 9}; }
    void ForceKeyFrame() override { ++keyFramesForced; }
    bool ReadHardwareStats(HWStats::Readings* pReadings) override {
        if (!hardwareRunning) {
            return false;
        }
        *pReadings = readings;
        return true;
    }
    void SetServerStat(const wchar_t* name, float value) override { stats[name] = value; }
    void UpdateQoS() override { ++qosUpdates; }
    void LockSends() override { ++locks; }
    void UnlockSends() override { --locks; }

    std::vector<MediaDelivery::TargetPtr> targets;
    int keyFramesForced = 0;
    bool hardwareRunning = false;
    HWStats::Readings readings;
    std::map<std::wstring, float> stats;
    int qosUpdates = 0;
    int locks = 0;
};

class MediaDeliveryTest : public ::testing::Test {
protected:
    MediaDeliveryTest() : m_Delivery(m_Host, [this] { return m_Now; }) {}

    std::shared_ptr<FakeTarget> AddUser(const std::string& name, bool takesAcks) {
        auto pTarget = std::make_shared<FakeTarget>(name, takesAcks);
        m_Host.targets.push_back(pTarget);
        return pTarget;
    }
    // One encoded frame: encoded type 0 is a key frame.
    void Frame(int64_t encodedType, int64_t extraDataId, bool withBase = true, uint32_t frameType = 1) {
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pBuffer;
        pBuffer.Attach(fakes::FakeBuffer::Make(64));
        pBuffer->SetProperty(L"SensorPTS", vemo::VemoScopedVariant(int64_t{2000}));
        pBuffer->SetProperty(L"OutputDataType", vemo::VemoScopedVariant(encodedType));
        pBuffer->SetProperty(L"NerinExtraDataID", vemo::VemoScopedVariant(extraDataId));
        pBuffer->SetProperty(L"inTimestamp", vemo::VemoScopedVariant(m_Now - 100));
        pBuffer->SetProperty(L"EncoderPTS", vemo::VemoScopedVariant(m_Now - 50));
        pBuffer->SetProperty(L"PresentPTS", vemo::VemoScopedVariant(m_Now - 20));
        if (withBase) {
            pBuffer->SetProperty(L"BaseGaleFrameIDX", vemo::VemoScopedVariant(int64_t{5}));
        }
        ASSERT_EQ(m_Delivery.OnVideoFrame(frameType, pBuffer.GetPtr()), VEMO_OK);
    }

    int64_t m_Now = 100 * kSecond;
    FakeHost m_Host;
    MediaDelivery m_Delivery;
};

TEST_F(MediaDeliveryTest, AfterANewHeaderOnlyAKeyFrameOfItReachesUsersAndOneIsForced) {
    auto pLegacy = AddUser("legacy", false);
    auto pAcking = AddUser("acking", true);
    pAcking->initTime = m_Now;

    Frame(1, kNewHeader);  // predicted: nobody, one key frame for both
    EXPECT_EQ(pLegacy->Frames() + pAcking->Frames(), 0u);
    EXPECT_EQ(m_Host.keyFramesForced, 1);

    Frame(0, kNewHeader);  // the key frame: the legacy user at once
    EXPECT_EQ(pLegacy->Frames(), 1u);
    EXPECT_FALSE(pLegacy->waiting);
    EXPECT_EQ(pAcking->Frames(), 0u);

    pAcking->ackedId = kNewHeader;
    Frame(0, kNewHeader);
    EXPECT_EQ(pAcking->Frames(), 1u);
    EXPECT_FALSE(pAcking->waiting);
    Frame(1, kNewHeader);
    EXPECT_EQ(pLegacy->Frames(), 3u);
    EXPECT_EQ(pAcking->Frames(), 2u);
    EXPECT_EQ(m_Host.keyFramesForced, 1);
    EXPECT_EQ(m_Host.qosUpdates, 4);
    EXPECT_EQ(m_Host.locks, 0);
}

TEST_F(MediaDeliveryTest, AUserThatNeverAcknowledgesGetsTheInitAgainAfterEachSecondOfDrops) {
    auto pAcking = AddUser("acking", true);
    pAcking->initTime = m_Now;
    pAcking->waiting = false;
    for (int n = 1; n <= 10; ++n) {  // 2.5 s of frames
        m_Now += kSecond / 4;
        Frame(0, kNewHeader);
    }
    EXPECT_EQ(pAcking->Frames(), 0u);
    EXPECT_EQ(pAcking->Inits(), 2u);  // past 1 s, then past 2 s
    EXPECT_TRUE(pAcking->waiting);
}

TEST_F(MediaDeliveryTest, AUserWithoutPoseRecordsIsSkipped) {
    auto pWithout = AddUser("without", false);
    pWithout->poses.clear();
    auto pWith = AddUser("with", false);
    Frame(1, kNewHeader);
    EXPECT_EQ(m_Host.keyFramesForced, 1);  // asked for by the user with poses only
    Frame(0, kNewHeader);
    EXPECT_TRUE(pWithout->sent.empty() || pWithout->Frames() == 0u);
    EXPECT_EQ(pWith->Frames(), 1u);
}

TEST_F(MediaDeliveryTest, ServerStatGoesEveryThreeSecondsWithMinusOneForUnknowns) {
    auto pUser = AddUser("user", false);
    pUser->poses.clear();  // frames reach nobody; only the statistics go
    const auto statsSent = [&] {
        size_t count = 0;
        for (const Sent& message : pUser->sent) {
            count += message.channel == tarn::CHANNEL_SERVICE ? 1 : 0;
        }
        return count;
    };
    Frame(0, kNewHeader);
    ASSERT_EQ(statsSent(), 1u);
    tarn::ServerStat unknown(-1, -1, -1, -1, -1);
    unknown.Serialize();
    EXPECT_EQ(pUser->sent.back().bytes, std::vector<uint8_t>(unknown.GetData(), unknown.GetData() + unknown.GetSize()));
    EXPECT_EQ(m_Host.stats[L"ServerGpuTemp"], -1.0f);

    m_Now += 3 * kSecond;  // not more than 3 s
    Frame(0, kNewHeader);
    EXPECT_EQ(statsSent(), 1u);
    m_Host.hardwareRunning = true;
    m_Host.readings = HWStats::Readings{1500, 40, 65, 3600, -1};
    m_Now += 1;
    Frame(0, kNewHeader);
    ASSERT_EQ(statsSent(), 2u);
    tarn::ServerStat known(1500, 40, 65, 3600, -1);
    known.Serialize();
    EXPECT_EQ(pUser->sent.back().bytes, std::vector<uint8_t>(known.GetData(), known.GetData() + known.GetSize()));
    EXPECT_EQ(m_Host.stats[L"ServerCpuClk"], 3600.0f);
}

TEST_F(MediaDeliveryTest, TheHundredthCountedFrameResetsTheLatencySums) {
    AddUser("user", false);
    Frame(0, kNewHeader, false, 0);  // not counted: frame type 0
    EXPECT_EQ(m_Delivery.GetLatencySums().intervalCount, 0u);
    for (int n = 1; n < 100; ++n) {
        m_Now += kSecond / 90;
        Frame(n == 1 ? 0 : 1, kNewHeader);
    }
    const MediaDelivery::LatencySums before = m_Delivery.GetLatencySums();
    EXPECT_EQ(before.count, 99u);
    EXPECT_EQ(before.serverLatency, 99 * 100);
    EXPECT_EQ(before.encoderLatency, 99 * 50);
    EXPECT_GT(before.frameInterval, 0);
    m_Now += kSecond / 90;
    Frame(1, kNewHeader);
    const MediaDelivery::LatencySums after = m_Delivery.GetLatencySums();
    EXPECT_EQ(after.count, 0u);
    EXPECT_EQ(after.serverLatency, 0);
    EXPECT_EQ(after.frameInterval, 0);
}

// The send thread never waits on a full socket: the send fails at once, is
// counted, and the user waits for a key frame, which it gets once the
// socket drains.
TEST_F(MediaDeliveryTest, AFullSocketFailsFastAndTheUserGetsAKeyFrameAfter) {
    auto pUser = AddUser("user", false);
    Frame(0, kNewHeader);
    ASSERT_EQ(pUser->Frames(), 1u);
    pUser->socketFull = true;
    Frame(1, kNewHeader);
    EXPECT_EQ(m_Delivery.GetCounters().failedSends, 1u);
    EXPECT_TRUE(pUser->waiting);
    pUser->socketFull = false;
    Frame(1, kNewHeader);  // useless without the lost one: a key frame is asked for
    EXPECT_EQ(pUser->Frames(), 1u);
    EXPECT_EQ(m_Host.keyFramesForced, 1);
    Frame(0, kNewHeader);
    EXPECT_EQ(pUser->Frames(), 2u);
    EXPECT_FALSE(pUser->waiting);
}

}  // namespace

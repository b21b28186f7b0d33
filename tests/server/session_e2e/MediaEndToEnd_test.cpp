// The video road end to end: a host renders each pose's frame identifier
// into the streaming server's real video pipeline (FFmpeg encoders), the
// server delivers the frames over loopback, and the headset test client
// acknowledges, decodes, writes and reports them as a headset would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ClientSession.h"
#include "Ffprobe.h"
#include "ForeignLeaksIgnored.h"
#include "FrameIdentifier.h"
#include "HeadsetStream.h"
#include "LossyRelay.h"
#include "StreamingServerTest.h"
#include "TarnProtocol.h"
#include "VemoPropertyStorage.h"

#ifdef TARN_ASAN
// The server's HEVC encoder opens on the server's own thread, which a scope
// of the test's cannot cover.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

using tarn::client::ClientMedia;
using tarn::client::HeadsetStream;

// The host: at its display's rate it renders a frame with the newest client
// pose the pipeline holds, that pose's frame identifier drawn into the left
// eye, and hands it to the pipeline as the driver does on a present.
class RenderingHost {
public:
    // The thread starts in the constructor's body, when every member is already initialised, so
    // Run never sees an unset m_Stop or m_Rendered. The pipeline and the context are only borrowed
    // and must outlive the host.
    RenderingHost(VideoPipeline& pipeline, vemo::VemoContext* pContext) : m_Pipeline(pipeline), m_pContext(pContext) {
        m_Thread = std::thread([this] { Run(); });
    }
    // Joining here means no frame is under way once the host is gone. The tests declare the host
    // last, so it ends first, even when an ASSERT leaves the test early, and before TearDown
    // releases the server and the runtime.
    ~RenderingHost() {
        m_Stop.store(true);
        m_Thread.join();
    }
    uint64_t Rendered() const { return m_Rendered.load(); }

private:
    void Run() {
        const uint8_t grey[4] = {128, 128, 128, 255};
        uint64_t last = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_Stop.load()) {
            // The deadline advances from the previous deadline, not from the current time, so a
            // slow frame doesn't shift the schedule: the next sleeps return at once until the loop
            // has caught up.
            next += std::chrono::milliseconds(16);
            std::this_thread::sleep_until(next);
            nerin::NerinTrackedPose pose;
            // A tick without a new pose renders nothing. Identifier 0 counts as no pose, and a
            // repeated identifier is left out so that one pose doesn't yield two frames in a row.
            if (m_Pipeline.CopyLatestPose(&pose) != VEMO_OK || pose.pose.frameId == 0 || pose.pose.frameId == last) {
                continue;
            }
            last = pose.pose.frameId;
            auto pLeft = MakeColorSurface(m_pContext, vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
            auto pRight = MakeColorSurface(m_pContext, vemo::VEMO_SURFACE_RGBA, kEye, kEye, grey);
            // Only the low byte is drawn: identifier 300 appears in the picture as 44. The layer
            // below carries the whole identifier, and the test masks its expected values in the
            // same way.
            FrameIdentifier::Draw(pLeft, static_cast<uint32_t>(last & 0xff));
            nerin::NerinLayer layer;
            layer.pEyeSurface[0] = pLeft;
            layer.pEyeSurface[1] = pRight;
            layer.pose.frameId = last;
            // The results of these calls aren't looked at, so m_Rendered counts passes through the
            // pipeline, not encoded frames. A failing step shows up in the tests as too few
            // decoded frames before the time bound.
            m_Pipeline.SubmitLayer(&layer);
            m_Pipeline.Compose();
            m_Pipeline.SubmitInput();
            m_Pipeline.SubmitToEncoder();
            m_Rendered.fetch_add(1);
        }
    }

    VideoPipeline& m_Pipeline;
    vemo::VemoContext* m_pContext;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Rendered{0};
    std::thread m_Thread;
};

// The packets of an elementary stream file as its demuxer splits them.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& path, const char* format) {
    std::vector<std::vector<uint8_t>> packets;
    AVFormatContext* pContext = nullptr;
    // A file that can't be opened gives an empty list, which the caller notices as too few decoded
    // pictures. FFmpeg leaves no context to close in that case.
    if (avformat_open_input(&pContext, path.c_str(), av_find_input_format(format), nullptr) < 0) {
        return packets;
    }
    AVPacket* pPacket = av_packet_alloc();
    // The end of the file and a read error end the loop alike; the packets read up to then are
    // kept.
    while (pPacket != nullptr && av_read_frame(pContext, pPacket) >= 0) {
        // The bytes are copied because av_packet_unref gives up the packet's buffer before the
        // next read.
        packets.emplace_back(pPacket->data, pPacket->data + pPacket->size);
        av_packet_unref(pPacket);
    }
    av_packet_free(&pPacket);
    avformat_close_input(&pContext);
    return packets;
}

// Adds to the server fixture what a headset stream needs: its options, and a store for the frame
// records. Records reach m_Records in two ways, through the periodic reports and, for those no
// report has taken yet, through Records().
class MediaEndToEndTest : public StreamingServerTest {
protected:
    // The display is two eyes wide and one eye high. A pose every 11111 microseconds makes about
    // 90 a second, more than the host's one tick per 16 ms, so a tick normally finds a new pose.
    // Reports go out four times a second.
    HeadsetStream::Options StreamOptions(const std::string& videoPath) {
        HeadsetStream::Options options;
        options.start.displayWidth = 2 * kEye;
        options.start.displayHeight = kEye;
        options.start.frameRate = 60;
        options.start.bitrate = 2'000'000;
        options.posePeriod = std::chrono::microseconds(11111);
        options.reportPeriod = std::chrono::milliseconds(250);
        options.media.videoPath = videoPath;
        return options;
    }
    // Keeps every report's frame records.
    HeadsetStream::ReportListener Collect() {
        // The listener captures the fixture, so the stream must not outlive it. The lock covers
        // both the records and the report count.
        return [this](const HeadsetStream::Report& report) {
            std::lock_guard<std::mutex> lock(m_RecordsLock);
            m_Records.insert(m_Records.end(), report.records.begin(), report.records.end());
            m_Reports += 1;
        };
    }
    std::vector<ClientMedia::FrameRecord> Records(HeadsetStream& stream) {
        // Call this after the stream has stopped. The records left over are appended behind the
        // reported ones; a report arriving between the take and the lock would put its newer
        // records in front of them and break the order of decoding.
        std::vector<ClientMedia::FrameRecord> rest = stream.Media().TakeFrameRecords();
        std::lock_guard<std::mutex> lock(m_RecordsLock);
        m_Records.insert(m_Records.end(), rest.begin(), rest.end());
        return m_Records;
    }
    // The pointer is dereferenced without a check. The tests ask PipelineOffers first, which
    // answers false for a null pipeline, so they skip before they get here.
    VideoPipeline& Pipeline() { return *static_cast<VideoPipeline*>(Video()); }
    // The user's statistics value, or -1 when the server has none.
    double UserStatistic(const wchar_t* name) {
        // Looks at the first user only, which is enough for the one client of these tests. A
        // missing user, missing statistics and an unset property all give -1, so a wait for a
        // value above 0 simply goes on polling.
        vemo::VemoInterfacePtr_T<nerin::NerinUser> pUser;
        vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage> pStats;
        if (m_pServer->GetUser(0, &pUser) != VEMO_OK || pUser->GetStatistics(&pStats) != VEMO_OK) {
            return -1;
        }
        float value = -1;
        return vemo::GetProperty(pStats.GetPtr(), name, &value) == VEMO_OK ? value : -1;
    }

    std::mutex m_RecordsLock;
    std::vector<ClientMedia::FrameRecord> m_Records;
    uint64_t m_Reports = 0;
};

TEST_F(MediaEndToEndTest, EachDecodedFrameShowsThePoseItWasRenderedWithAndTheWrittenFilePlays) {
    const uint16_t port = StartNetwork();
    if (!PipelineOffers(1)) {
        GTEST_SKIP() << "this FFmpeg offers no AVC encoder";
    }
    auto pClient = Connect(port);
    const std::string path = m_Folder.File("video.h264");
    const std::string audioPath = m_Folder.File("audio.mka");
    HeadsetStream::Options options = StreamOptions(path);
    options.media.audioPath = audioPath;
    HeadsetStream stream(*pClient, options, Collect());
    ASSERT_TRUE(stream.Start());
    RenderingHost host(Pipeline(), m_pRuntime->Context());
    // Both counts must be reached, so that the video and the audio file each have enough content
    // for the checks below.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const ClientMedia::Stats stats = stream.Media().GetStats();
            return stats.framesDecoded >= 40 && stats.audioPacketsWritten >= 20;
        },
        kBound))
        << host.Rendered() << " frames rendered, " << stream.Media().GetStats().audioPackets << " audio packets";
    // The reports reached the server's statistics of the user.
    EXPECT_TRUE(WaitUntil([&] { return UserStatistic(L"VideoFpsRx") > 0; }, kBound));
    EXPECT_GT(UserStatistic(L"FullLatency"), 0);
    // Everything below compares counters, records and files with one another, so the stream has to
    // stop first; a frame arriving in between would make them differ.
    stream.Stop();

    const ClientMedia::Stats stats = stream.Media().GetStats();
    EXPECT_EQ(stats.inits, 1u);
    EXPECT_TRUE(stats.firstFrameWasKey) << "after the ack the first frame is a key frame";
    EXPECT_EQ(stats.decodeErrors, 0u);
    const std::vector<ClientMedia::FrameRecord> records = Records(stream);
    // Each decoded frame must have left exactly one record. The wait above ensured at least 40
    // frames, so equal sizes also mean that records.front() exists.
    ASSERT_EQ(records.size(), stats.framesDecoded);
    EXPECT_TRUE(records.front().key);
    for (size_t i = 0; i < records.size(); ++i) {
        // A frameId of -1 marks a frame whose pose time matches no pose the client sent; masked
        // with 0xff it would pass for identifier 255 further down.
        ASSERT_NE(records[i].frameId, -1) << "frame " << i << ": its pose time " << records[i].ptsSensor
                                          << " is none the client sent";
        EXPECT_GE(records[i].decodedTime, records[i].ptsSensor);
    }
    // The file holds the stream of the first frame (the left eye when the
    // eyes are encoded apart); its pictures show the identifier of the pose
    // whose time the frame carries.
    EXPECT_EQ(stats.framesReceived, stats.framesDecoded);
    std::vector<int64_t> expected;
    for (const ClientMedia::FrameRecord& record : records) {
        // When the eyes are encoded apart, the records hold frames of two types but the file only
        // one of them, so the other type is left out here. A record with identifier 300 adds 44,
        // the value the host drew.
        if (record.frameType == records.front().frameType) {
            expected.push_back(record.frameId & 0xff);
        }
    }
    const std::vector<std::vector<uint8_t>> packets = ReadPackets(path, "h264");
    bool failed = false;
    const std::vector<int64_t> drawn = FrameIdentifier::Decode("h264", {}, packets, kEye, failed);
    EXPECT_FALSE(failed);
    // The size check keeps the iterator range below inside drawn. Only the leading pictures are
    // compared here; surplus ones are caught by the frame count from ffprobe.
    ASSERT_GE(drawn.size(), expected.size());
    EXPECT_EQ(std::vector<int64_t>(drawn.begin(), drawn.begin() + static_cast<ptrdiff_t>(expected.size())), expected);
    if (!HaveFfprobe()) {
        GTEST_SKIP() << "ffprobe is not installed: the written stream is not probed";
    }
    EXPECT_EQ(FfprobeCount(path, "v:0", "frames"), static_cast<int>(expected.size()));
    // The desktop audio's packets, as the Matroska file holds them.
    EXPECT_EQ(FfprobeCount(audioPath, "a:0", "packets"), static_cast<int>(stats.audioPacketsWritten));
    EXPECT_EQ(stats.audioFileError, "");
}

TEST_F(MediaEndToEndTest, ACodecChangeBringsANewInitWithANewIdAndFramesResumeAfterTheAck) {
    const uint16_t port = StartNetwork();
    if (!PipelineOffers(1)) {
        GTEST_SKIP() << "this FFmpeg offers no AVC encoder";
    }
    // Without codec lists: each START names its codec.
    auto pClient = Connect(port, tarn::client::HelloOutcome::Kind::Accepted, {});
    HeadsetStream::Options options = StreamOptions("");
    options.start.videoCodec = "avc";
    HeadsetStream stream(*pClient, options);
    ASSERT_TRUE(stream.Start());
    RenderingHost host(Pipeline(), m_pRuntime->Context());
    ASSERT_TRUE(WaitUntil([&] { return stream.Media().GetStats().framesDecoded >= 10; }, kBound));

    struct Change {
        int32_t codec;
        const char* name;
    };
    std::vector<std::string> skipped;
    // The baseline for the first change: the init that Start brought is number one, and its ID
    // must differ from that of the next codec.
    int64_t lastId = stream.Media().GetStats().initId;
    uint64_t inits = 1;
    for (const Change change : {Change{2, "hevc"}, Change{3, "av1"}}) {
        if (!PipelineOffers(change.codec)) {
            // A codec without an encoder leaves inits and lastId alone, so the next change is
            // compared with the last one that really took place.
            skipped.push_back(std::string(change.name) + ": this FFmpeg offers no encoder");
            continue;
        }
        const uint64_t decodedBefore = stream.Media().GetStats().framesDecoded;
        tarn::client::StartFields start = options.start;
        // Only the codec differs from the first START, so a new init can't come from another
        // changed field.
        start.videoCodec = change.name;
        ASSERT_TRUE(pClient->Send(tarn::CHANNEL_SERVICE, tarn::client::SessionCommands::Start(start)));
        ASSERT_TRUE(WaitUntil([&] { return stream.Media().GetStats().inits > inits; }, kBound)) << change.name;
        inits = stream.Media().GetStats().inits;
        // Frames of the new codec resume once the client acknowledged it.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const ClientMedia::Stats stats = stream.Media().GetStats();
                // The count alone wouldn't do, since frames of the old codec may still be decoded
                // after decodedBefore was read. With 12 frames before, the wait ends at 22 or
                // more, and only once the new codec is in use.
                return stats.codec == change.name && stats.framesDecoded >= decodedBefore + 10;
            },
            kBound))
            << change.name << ": " << stream.Media().GetStats().framesDecoded - decodedBefore << " decoded";
        const ClientMedia::Stats stats = stream.Media().GetStats();
        EXPECT_NE(stats.initId, lastId) << change.name;
        EXPECT_TRUE(stats.firstFrameWasKey) << change.name;
        lastId = stats.initId;
    }
    stream.Stop();
    EXPECT_EQ(stream.Media().GetStats().decodeErrors, 0u);
    // The skip comes last so that the codecs on offer are still tested in full; the reason then
    // names just those left out.
    if (!skipped.empty()) {
        std::string reason;
        for (const std::string& s : skipped) {
            reason += s + "; ";
        }
        GTEST_SKIP() << reason;
    }
}

TEST_F(MediaEndToEndTest, ThroughTwoPercentLossTheStreamKeepsDecoding) {
    const uint16_t port = StartNetwork();
    if (!PipelineOffers(1)) {
        GTEST_SKIP() << "this FFmpeg offers no AVC encoder";
    }
    tarn::test::LossyRelay relay(tarn::test::LoopbackAddress::Ipv4Loopback(port), 21);
    ASSERT_TRUE(relay.Start());
    auto pClient = Connect(relay.Port());
    tarn::test::RelayLink lossy;
    lossy.lossRate = 0.02;
    // The loss starts only after Connect, so the hello passes a clean link, while START, the
    // inits, the acknowledgements and the frames are all exposed to it.
    relay.SetLink(tarn::test::RelayDirection::ClientToServer, lossy);
    relay.SetLink(tarn::test::RelayDirection::ServerToClient, lossy);
    HeadsetStream stream(*pClient, StreamOptions(""));
    ASSERT_TRUE(stream.Start());
    RenderingHost host(Pipeline(), m_pRuntime->Context());
    ASSERT_TRUE(WaitUntil([&] { return stream.Media().GetStats().framesDecoded >= 20; }, kBound));
    // Frames keep coming and decoding for a further stretch of loss.
    for (int round = 0; round < 3; ++round) {
        // Each round asks for 15 frames beyond its own start. With the 20 from before, three
        // rounds give at least 65, which is why the final check can demand more than 60.
        const uint64_t before = stream.Media().GetStats().framesDecoded;
        EXPECT_TRUE(WaitUntil([&] { return stream.Media().GetStats().framesDecoded >= before + 15; }, kBound))
            << "round " << round;
    }
    stream.Stop();
    const tarn::test::RelayStats down = relay.Stats(tarn::test::RelayDirection::ServerToClient);
    // Without a dropped datagram the test would have shown nothing about loss.
    EXPECT_GT(down.dropped, 0u) << "the loss took datagrams";
    const ClientMedia::Stats stats = stream.Media().GetStats();
    EXPECT_GT(stats.framesDecoded, 60u);
    // Gaps, key-frame requests and decode errors are printed, not checked, because they depend on
    // which datagrams were lost.
    std::printf("lossy link: %llu of %llu datagrams dropped to the client, %llu frames received, %llu decoded, "
                "%llu gaps, %llu key-frame requests, %llu decode errors\n",
                static_cast<unsigned long long>(down.dropped), static_cast<unsigned long long>(down.received),
                static_cast<unsigned long long>(stats.framesReceived),
                static_cast<unsigned long long>(stats.framesDecoded), static_cast<unsigned long long>(stats.frameGaps),
                static_cast<unsigned long long>(stats.keyFrameRequests),
                static_cast<unsigned long long>(stats.decodeErrors));
    relay.Stop();
}

}  // namespace

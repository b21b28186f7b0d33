#include "HeadsetStream.h"

#include <algorithm>

#include "TarnProtocol.h"

namespace tarn::client {

namespace {

constexpr double kTicksPerMs = 10'000.0;

ClientMedia::Options WithPoseLog(ClientMedia::Options options, const HeadsetStream* pStream) {
    options.frameIdOf = [pStream](int64_t time) { return pStream->FrameOfPoseTime(time); };
    return options;
}

}  // namespace

HeadsetStream::HeadsetStream(HeadsetClient& client, Options options, ReportListener listener)
    : m_Client(client),
      m_Options(std::move(options)),
      m_Listener(std::move(listener)),
      m_Media(WithPoseLog(m_Options.media, this),
              [&client](uint8_t channel, const std::vector<uint8_t>& message) { client.Send(channel, message); }) {}

HeadsetStream::~HeadsetStream() { Stop(); }

bool HeadsetStream::Start() {
    if (m_bStarted) {
        return true;
    }
    m_Client.Send(CHANNEL_SENSORS_IN, SessionCommands::DeviceCaps("/hmd", "hmd", {}));
    if (!m_Client.Send(CHANNEL_SERVICE, SessionCommands::Start(m_Options.start))) {
        return false;
    }
    m_bStarted = true;
    m_pPoses = std::make_unique<PoseStream>(m_Client, "/hmd", m_Options.posePeriod);
    m_Thread = std::thread([this] { Run(); });
    return true;
}

void HeadsetStream::Stop() {
    if (!m_bStarted) {
        return;
    }
    m_bStarted = false;
    m_Stop.store(true);
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    m_pPoses->Stop();
    m_Client.Send(CHANNEL_SERVICE, SessionCommands::Stop());
    m_Media.CloseFiles();
}

uint64_t HeadsetStream::PosesSent() const { return m_pPoses ? m_pPoses->Sent() : 0; }

int64_t HeadsetStream::FrameOfPoseTime(int64_t time) const { return m_pPoses ? m_pPoses->FrameOf(time) : -1; }

void HeadsetStream::Run() {
    const auto period = m_Options.reportPeriod;
    auto last = std::chrono::steady_clock::now();
    auto nextReport = last + period;
    while (!m_Stop.load() && !m_Client.IsClosed()) {
        while (auto message = m_Client.Receive(CHANNEL_AUDIO_OUT, std::chrono::milliseconds(0))) {
            m_Media.OnAudioMessage(message->data.data(), message->data.size());
        }
        if (auto message = m_Client.Receive(CHANNEL_VIDEO_OUT, std::chrono::milliseconds(5))) {
            m_Media.OnVideoMessage(message->data.data(), message->data.size());
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextReport) {
            SendReport(now - last);
            last = now;
            nextReport = std::max(nextReport + period, now);
        }
    }
}

HeadsetStream::Report HeadsetStream::Summarize(const std::vector<ClientMedia::FrameRecord>& records,
                                               const ClientMedia::Stats& stats, std::chrono::duration<double> period) {
    Report report;
    report.seconds = period.count();
    double full = 0;
    double server = 0;
    double encoder = 0;
    double decoder = 0;
    size_t timed = 0;
    for (const ClientMedia::FrameRecord& record : records) {
        decoder += static_cast<double>(record.decodedTime - record.receiveTime);
        server += static_cast<double>(record.serverLatency);
        encoder += static_cast<double>(record.encoderLatency);
        // The pose's time is this clock's: a frame without one has none.
        if (record.ptsSensor > 0 && record.ptsSensor <= record.decodedTime) {
            full += static_cast<double>(record.decodedTime - record.ptsSensor);
            ++timed;
        }
    }
    report.framesDecoded = records.size();
    report.framesTimed = timed;
    LatencyFields& latency = report.latency;
    if (!records.empty()) {
        const double count = static_cast<double>(records.size());
        latency.server = static_cast<float>(server / count / kTicksPerMs);
        latency.encoder = static_cast<float>(encoder / count / kTicksPerMs);
        latency.decoder = static_cast<float>(decoder / count / kTicksPerMs);
        // No display queue here: the frame is shown once decoded.
        latency.client = latency.decoder;
    }
    if (timed > 0) {
        latency.full = static_cast<float>(full / static_cast<double>(timed) / kTicksPerMs);
        // Both ways on the network: what the server and this client do not account for.
        latency.network = std::max(0.0f, latency.full - latency.server - latency.client);
    }
    latency.decoderQueue = static_cast<int32_t>(std::min<uint64_t>(stats.decoderQueue, INT32_MAX));
    latency.framesPerSecond =
        report.seconds > 0 ? static_cast<float>(static_cast<double>(records.size()) / report.seconds) : 0.0f;
    return report;
}

void HeadsetStream::SendReport(std::chrono::duration<double> period) {
    const ClientMedia::Stats stats = m_Media.GetStats();
    std::vector<ClientMedia::FrameRecord> records = m_Media.TakeFrameRecords();
    Report report = Summarize(records, stats, period);
    report.records = std::move(records);
    report.videoBytes = stats.videoBytes - m_ReportedBytes;
    m_ReportedBytes = stats.videoBytes;
    report.stats = stats;
    report.posesSent = PosesSent();
    if (m_Client.Send(CHANNEL_SERVICE, SessionCommands::StatLatency(report.latency))) {
        m_ReportsSent.fetch_add(1);
    }
    if (m_Listener) {
        m_Listener(report);
    }
}

}  // namespace tarn::client

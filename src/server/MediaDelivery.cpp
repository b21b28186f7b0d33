/*
 * Sends encoded video, audio, cursor images and server statistics to the host's targets. A media
 * message is a serialized header, a zero byte and the raw payload. Audio, cursor and statistics go
 * to all targets alike, while a video frame has to pass checks for each target: a pose record, a
 * key frame if one is awaited, and an acknowledged init message. A failed video send feeds back
 * into later frames by making that target wait for a key frame. Counters and latency sums are
 * guarded by m_StatsLock; the other frame state has no lock, so OnVideoFrame calls must not
 * overlap.
 */
#include "MediaDelivery.h"

#include <algorithm>
#include <cstring>

#include "MediaMessages.h"
#include "SessionMessages.h"
#include "TarnProtocol.h"
#include "TraceAdapter.h"
#include "VemoPropertyStorage.h"

namespace {

constexpr const wchar_t* kScope = L"NerinServer";
// Encoded types: 0 a key frame, 4 anything the pipeline does not name.
constexpr int64_t kKeyFrame = 0;
constexpr int64_t kOtherType = 4;

// Starts from 0 for a property that cannot be read. Callers that must tell a stored 0 from a
// missing property pass pPresent.
int64_t Int64(vemo::VemoPropertyStorage* pStorage, const wchar_t* name, bool* pPresent = nullptr) {
    int64_t value = 0;
    const bool present = vemo::GetProperty(pStorage, name, &value) == VEMO_OK;
    if (pPresent != nullptr) {
        *pPresent = present;
    }
    return value;
}

}  // namespace

MediaDelivery::MediaDelivery(Host& host, Clock clock) : m_Host(host), m_Clock(std::move(clock)) {}

// Replaces the content of message with text, a zero byte and payload. A null payload leaves just
// the text and the zero.
void MediaDelivery::Join(std::vector<uint8_t>& message, const uint8_t* pText, size_t textSize,
                         const uint8_t* pPayload, size_t payloadSize) {
    const size_t total = textSize + 1 + payloadSize;
    // Capacity grows in whole steps, so a reused buffer seldom reallocates as frame sizes vary.
    // With a step of 1000, a total of 2500 would reserve (2500 + 999) / 1000 * 1000 = 3000.
    if (message.capacity() < total) {
        message.reserve((total + kBufferStepBytes - 1) / kBufferStepBytes * kBufferStepBytes);
    }
    message.assign(pText, pText + textSize);
    message.push_back(0);
    if (pPayload != nullptr) {
        message.insert(message.end(), pPayload, pPayload + payloadSize);
    }
}

// Returns true when the send failed, not when it succeeded. The send lock covers one message at a
// time and is released before m_StatsLock is taken, so the two are never held together here.
bool MediaDelivery::SendTo(Target& target, uint32_t channel, const std::vector<uint8_t>& message) {
    m_Host.LockSends();
    const bool failed = target.Send(channel, message.data(), static_cast<uint32_t>(message.size()));
    m_Host.UnlockSends();
    if (failed) {
        std::lock_guard<std::mutex> lock(m_StatsLock);
        m_Counters.failedSends += 1;
    }
    return failed;
}

// Results are ignored on purpose of delivery to the rest: one target's failure is counted in
// SendTo and does not stop the loop.
void MediaDelivery::SendToAll(uint32_t channel, const std::vector<uint8_t>& message) {
    for (const TargetPtr& pTarget : m_Host.GetTargets()) {
        SendTo(*pTarget, channel, message);
    }
}

// Works in three stages: read the frame's properties, send it to each target that can use it, then
// update counters and statistics. The last stage runs even with no targets, and a failed send is
// not reported to the caller.
VEMO_RESULT MediaDelivery::OnVideoFrame(uint32_t frameType, vemo::VemoBuffer* pBuffer) {
    if (pBuffer == nullptr) {
        return VEMO_OK;
    }
    // Read once and used as the end point of all the latencies below, so they can be compared with
    // each other. Only the send time takes fresh clock readings.
    const int64_t now = m_Clock();
    vemo::VemoPropertyStorage* pProps = pBuffer;
    const int64_t sensorTime = Int64(pProps, L"SensorPTS");
    if (sensorTime == 0) {
        VEMO_TRACE_W(kScope, L"OnFrameAvailable() is called but no sensor data");
    }
    const int64_t presentTime = Int64(pProps, L"PresentPTS");
    const int64_t encoderTime = Int64(pProps, L"EncoderPTS");
    const int64_t mutexWait = Int64(pProps, L"MutexWait");
    const int64_t cscWait = Int64(pProps, L"CSCWait");
    const int64_t inTime = Int64(pProps, L"inTimestamp");
    const int64_t poseUsed = Int64(pProps, L"PoseUsed");
    bool discontinuity = false;
    vemo::GetProperty(pProps, L"NerinPTSDiscontinuity", &discontinuity);
    const std::string userMessage = vemo::GetPropertyString(pProps, L"UserMessage");
    int64_t encodedType = Int64(pProps, L"OutputDataType");
    const int64_t extraDataId = Int64(pProps, L"NerinExtraDataID");
    bool hasBufferType = false;
    const int64_t bufferType = Int64(pProps, L"OutputBufferType", &hasBufferType);
    // A missing buffer type, or one of 0, 2 or 4, keeps the encoded type. A type of 1, for
    // example, turns it into 4, so the frame no longer counts as a key frame and is left out of
    // the latency sums.
    if (hasBufferType && bufferType != 0 && bufferType != 2 && bufferType != 4) {
        encodedType = kOtherType;
    }
    bool hasBaseFrame = false;
    // Only the presence of this property matters; its value is dropped.
    Int64(pProps, L"BaseGaleFrameIDX", &hasBaseFrame);
    const int64_t pts = pBuffer->GetPts();
    const uint8_t* pFrame = static_cast<const uint8_t*>(pBuffer->GetNative());
    // A frame without native memory is sent with size 0, so the header agrees with the payload
    // that Join appends.
    const size_t frameSize = pFrame != nullptr ? pBuffer->GetSize() : 0;

    int64_t totalSendTime = 0;
    // One list serves both loops, so the pose key and the sends refer to the same set of targets.
    const std::vector<TargetPtr> targets = m_Host.GetTargets();
    if (!targets.empty()) {
        int64_t poseKey = 0;
        // Takes the pose key from the first target with status 0 that knows this sensor time. The
        // next loop uses that one key for all targets.
        for (const TargetPtr& pTarget : targets) {
            if (pTarget->Status() == 0 && pTarget->FindPoseKey(sensorTime, &poseKey)) {
                break;
            }
        }
        // Lives for one frame, so three waiting users lead to one request to the encoder, not
        // three.
        bool keyFrameForced = false;
        for (const TargetPtr& pTarget : targets) {
            Target& target = *pTarget;
            int64_t userSensorTime = 0;
            // A target without a record for this pose is skipped before the key frame check, so it
            // does not cause a key frame to be forced either.
            if (!target.TakePoseRecord(poseKey, &userSensorTime)) {
                continue;
            }
            const bool waiting = target.IsWaitingForKeyFrame();
            // A waiting target cannot decode a frame that builds on ones it missed. Such frames
            // are dropped for it until a key frame arrives.
            if (waiting && encodedType != kKeyFrame) {
                if (!keyFrameForced) {
                    keyFrameForced = true;
                    m_Host.ForceKeyFrame();
                    {
                        std::lock_guard<std::mutex> lock(m_StatsLock);
                        m_Counters.keyFramesForced += 1;
                    }
                    VEMO_TRACE_I(kScope, L"Forcing key frame because user %S at %S is waiting for it",
                                 target.Name().c_str(), target.Address().c_str());
                }
                continue;
            }
            // A target that acknowledges init data gets frames only when its last acknowledged ID
            // equals the one this frame was encoded with.
            if (target.TakesInitAcks() && target.AckedExtraDataId() != extraDataId) {
                VEMO_TRACE_I(kScope,
                             L"Dropped frame enc. type %d, eye %d, extra data %lld, ack received for %lld, IDR "
                             L"requested: %s for client %S at %S",
                             static_cast<int>(encodedType), 0, static_cast<long long>(extraDataId),
                             static_cast<long long>(target.AckedExtraDataId()), keyFrameForced ? L"true" : L"false",
                             target.Name().c_str(), target.Address().c_str());
                // The current frame is dropped in any case; after the timeout the init data is
                // sent again as well. The new send time restarts the wait, so the resend does not
                // repeat on each frame. While the waiting flag is set, only a key frame gets as
                // far as this check again.
                if (now - target.VideoInitSendTime() > kInitAckTimeoutTicks) {
                    target.SetWaitingForKeyFrame(true);
                    const std::vector<uint8_t> init = m_Host.GetVideoInit();
                    if (!init.empty()) {
                        SendTo(target, tarn::CHANNEL_VIDEO_OUT, init);
                    }
                    target.SetVideoInitSendTime(now);
                    VEMO_TRACE_I(kScope,
                                 L"Timed-out waiting for extra data ack from user %S at %S, sending extra data again",
                                 target.Name().c_str(), target.Address().c_str());
                }
                continue;
            }
            // The header is built anew for each target because the sensor time comes from that
            // target's own pose record. The send time it carries is the previous frame's total,
            // since this frame's is not known yet.
            tarn::VideoData data(pts, userSensorTime, now - inTime, now - encoderTime,
                                 static_cast<uint32_t>(frameSize), frameType, static_cast<uint32_t>(encodedType),
                                 m_PreviousSendTime, static_cast<int64_t>(m_FrameCounter), discontinuity,
                                 userMessage);
            data.Serialize();
            Join(m_Message, data.GetData(), data.GetSize(), pFrame, frameSize);
            // The measured time includes waiting for the host's send lock inside SendTo.
            const int64_t started = m_Clock();
            const bool failed = SendTo(target, tarn::CHANNEL_VIDEO_OUT, m_Message);
            totalSendTime += m_Clock() - started;
            // A frame with a lost part is useless to the decoder: a user
            // whose socket was full waits for the next key frame.
            target.SetWaitingForKeyFrame(failed);
            if (!failed) {
                std::lock_guard<std::mutex> lock(m_StatsLock);
                m_Counters.framesSent += 1;
            }
        }
    }

    // Only types 1 and 2 advance the counter, once per frame however many targets there are.
    // Starting at 10, frames of type 0, 1 and 2 are sent with 10, 10 and 11, and the counter ends
    // at 12.
    const bool counted = frameType == 1 || frameType == 2;
    if (counted) {
        m_FrameCounter += 1;
    }
    m_PreviousSendTime = totalSendTime;
    m_LastSensorTime = sensorTime;
    m_LastFrameClock = now;

    if (encodedType != kOtherType && counted) {
        std::lock_guard<std::mutex> lock(m_StatsLock);
        // A last clock of 0 means no frame has been counted yet, so the first one adds 0 instead
        // of the whole clock value.
        m_Latency.frameInterval += m_LastCountedFrameClock == 0 ? 0 : now - m_LastCountedFrameClock;
        m_Latency.intervalCount += 1;
        m_LastCountedFrameClock = now;
        // Frames without the base frame property add to the interval sums only.
        if (hasBaseFrame) {
            m_Latency.sendTime += totalSendTime;
            m_Latency.poseToRender += poseUsed - inTime;
            m_Latency.serverLatency += now - inTime;
            m_Latency.encoderLatency += now - encoderTime;
            m_Latency.mutexWait += mutexWait;
            m_Latency.presentLatency += now - presentTime;
            m_Latency.cscWait += cscWait;
            m_Latency.count += 1;
            // The count has just been raised, so it is never 0 here. The reset clears the interval
            // sums too, but m_LastCountedFrameClock lies outside them, so the next interval is
            // still measured correctly.
            if (m_Latency.count % kLatencyResetCount == 0) {
                m_Latency = LatencySums{};
            }
        }
    }

    // The period is checked only when a video frame arrives, so this call sends no statistics
    // while video is idle.
    if (now - m_LastServerStatTime > kServerStatPeriodTicks) {
        SendServerStat(now);
    }
    m_Host.UpdateQoS();
    return VEMO_OK;
}

// Publishes the readings in two places with the same values: as the host's own statistics and as a
// message to the targets.
void MediaDelivery::SendServerStat(int64_t now) {
    HWStats::Readings readings;
    if (!m_Host.ReadHardwareStats(&readings)) {
        // Whatever a failed read left behind is replaced by the defaults, so unknown sensors are
        // reported as -1.
        readings = HWStats::Readings{};
    }
    m_Host.SetServerStat(L"ServerGpuClk", static_cast<float>(readings.gpuClock));
    m_Host.SetServerStat(L"ServerGpuUsage", static_cast<float>(readings.gpuUsage));
    m_Host.SetServerStat(L"ServerGpuTemp", static_cast<float>(readings.gpuTemperature));
    m_Host.SetServerStat(L"ServerCpuClk", static_cast<float>(readings.cpuClock));
    m_Host.SetServerStat(L"ServerCpuTemp", static_cast<float>(readings.cpuTemperature));
    tarn::ServerStat stat(readings.gpuClock, readings.gpuUsage, readings.gpuTemperature, readings.cpuClock,
                          readings.cpuTemperature);
    stat.Serialize();
    // Sent as serialized, without Join, because there is no payload to separate from the text.
    SendToAll(tarn::CHANNEL_SERVICE, std::vector<uint8_t>(stat.GetData(), stat.GetData() + stat.GetSize()));
    m_LastServerStatTime = now;
}

// Audio goes to each target without pose, key frame or acknowledgement checks. It builds its
// message in a local buffer, so it does not touch the m_Message that video uses.
VEMO_RESULT MediaDelivery::OnAudioData(vemo::VemoBuffer* pBuffer) {
    if (pBuffer == nullptr) {
        return VEMO_OK;
    }
    const std::string userMessage = vemo::GetPropertyString(pBuffer, L"UserMessage");
    const int64_t index = Int64(pBuffer, L"AVFrameIndex");
    bool discontinuity = false;
    vemo::GetProperty(pBuffer, L"NerinPTSDiscontinuity", &discontinuity);
    const uint8_t* pData = static_cast<const uint8_t*>(pBuffer->GetNative());
    const size_t size = pData != nullptr ? pBuffer->GetSize() : 0;
    tarn::AudioData audio(pBuffer->GetPts(), static_cast<uint32_t>(size), index, discontinuity, userMessage);
    audio.Serialize();
    std::vector<uint8_t> message;
    Join(message, audio.GetData(), audio.GetSize(), pData, size);
    SendToAll(tarn::CHANNEL_AUDIO_OUT, message);
    return VEMO_OK;
}

// A null cursor is still sent, as a header with zero sizes and the flag pCursor != nullptr false.
// Pixels come from the first plane only.
VEMO_RESULT MediaDelivery::OnCursor(vemo::VemoSurface* pCursor) {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t planePitch = 0;
    const uint8_t* pPixels = nullptr;
    vemo::VemoPoint hotspot{};
    vemo::VemoSize resolution{};
    bool monochrome = false;
    if (pCursor != nullptr) {
        vemo::VemoPlane* pPlane = pCursor->GetPlanesCount() > 0 ? pCursor->GetPlaneAt(0) : nullptr;
        if (pPlane != nullptr) {
            width = pPlane->GetWidth();
            height = pPlane->GetHeight();
            bytesPerPixel = pPlane->GetPixelSizeInBytes();
            planePitch = pPlane->GetHPitch();
            pPixels = static_cast<const uint8_t*>(pPlane->GetNative());
        }
        vemo::GetProperty(pCursor, L"Hotspot", &hotspot);
        vemo::GetProperty(pCursor, L"Monochrome", &monochrome);
        vemo::GetProperty(pCursor, L"Resolution", &resolution);
    }
    // Rows must fit in the plane's pitch: 32 pixels of 4 bytes need 128, so a pitch of 120 is
    // rejected. The products are taken in 64 bits, and the INT32_MAX limit lets the 32-bit pitch
    // below be computed without overflow.
    if (width < 0 || height < 0 || bytesPerPixel < 0 ||
        static_cast<int64_t>(planePitch) < static_cast<int64_t>(width) * bytesPerPixel ||
        static_cast<int64_t>(width) * bytesPerPixel > INT32_MAX) {
        width = height = 0;  // a plane that does not hold its own rows sends no pixels
    }
    const int32_t pitch = width * bytesPerPixel;
    tarn::CursorData cursor(width, height, pitch, hotspot.x, hotspot.y, resolution.width, resolution.height,
                            pCursor != nullptr, monochrome);
    cursor.Serialize();
    std::vector<uint8_t> message;
    // The pixels are not passed to Join because the plane's rows may be padded; they are appended
    // row by row below.
    Join(message, cursor.GetData(), cursor.GetSize(), nullptr, 0);
    if (pPixels != nullptr) {
        // Drops the padding at the end of each row. With a row of 128 bytes and a plane pitch of
        // 256, the source advances by 256 and 128 bytes are copied. The offset is computed in
        // size_t so that a tall image does not overflow 32 bits.
        for (int32_t row = 0; row < height; ++row) {
            const uint8_t* pRow = pPixels + static_cast<size_t>(row) * static_cast<size_t>(planePitch);
            message.insert(message.end(), pRow, pRow + pitch);
        }
    }
    SendToAll(tarn::CHANNEL_VIDEO_OUT, message);
    return VEMO_OK;
}

// Returns a copy made under the lock, so the sums belong together. Just after a reset they are all
// back at their defaults.
MediaDelivery::LatencySums MediaDelivery::GetLatencySums() {
    std::lock_guard<std::mutex> lock(m_StatsLock);
    return m_Latency;
}

MediaDelivery::Counters MediaDelivery::GetCounters() {
    std::lock_guard<std::mutex> lock(m_StatsLock);
    return m_Counters;
}

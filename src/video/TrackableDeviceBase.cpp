/*
 * Turns the client's pose events into a bounded list of poses and answers queries on it.
 * OnDeviceEvent picks the entries addressed to this device and hands each parsed pose to
 * StorePose, which cleans it up, derives missing velocities and accelerations from the entry
 * before it and appends it; an event that stored something then causes one notification, however
 * many poses it held. The list is in arrival order with the newest at the back. Readers copy
 * entries out under m_PoseLock, which also guards the path and the stop state, so no pointer into
 * the list leaves the class.
 */
#include "TrackableDeviceBase.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "DeviceEvent.h"
#include "HighPrecisionClock.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"TrackableDeviceBase";
// A pose value matches a query value within this Euclidean distance, as the
// host's poses are matched against the client's.
constexpr float kMatchDistance = 1e-5f;
// Below this a quaternion carries no rotation.
constexpr float kMinQuaternionNorm = 1e-6f;
// Derivatives need a forward step in time; a step longer than this is a gap
// in the stream, not motion.
constexpr int64_t kMaxDerivativeStepTicks = vemo::kVemoTicksPerSecond / 2;

// With zeros for b this is the norm of a, which is how StorePose detects a zero quaternion.
float Distance(const float* a, const float* b, size_t count) {
    float sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Angular velocity (world frame, rad/s) that turns q0 into q1 over dt seconds.
void AngularVelocity(const float* q0, const float* q1, float dt, float* out) {
    // dq = q1 * conjugate(q0), quaternions as x, y, z, w.
    const float x0 = -q0[0], y0 = -q0[1], z0 = -q0[2], w0 = q0[3];
    const float x1 = q1[0], y1 = q1[1], z1 = q1[2], w1 = q1[3];
    float dx = w1 * x0 + x1 * w0 + y1 * z0 - z1 * y0;
    float dy = w1 * y0 - x1 * z0 + y1 * w0 + z1 * x0;
    float dz = w1 * z0 + x1 * y0 - y1 * x0 + z1 * w0;
    float dw = w1 * w0 - x1 * x0 - y1 * y0 - z1 * z0;
    // q and -q are the same rotation, so the sign can be flipped freely; a non-negative dw keeps
    // the angle at or below pi.
    if (dw < 0) {  // the shorter way round
        dx = -dx, dy = -dy, dz = -dz, dw = -dw;
    }
    const float sine = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Without a measurable turn there is no axis, and the scale below would divide by zero.
    if (sine < 1e-9f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    // sine and dw are the sine and cosine of half the angle, and (dx, dy, dz) / sine is the axis.
    // Only ratios enter, so a common length error of the quaternions cancels out. A turn of 0.02
    // rad about y in 0.01 s has dy = 0.01, a scale of 200 and so gives 2 rad/s.
    const float angle = 2.0f * std::atan2(sine, dw);
    const float scale = angle / (sine * dt);
    out[0] = dx * scale;
    out[1] = dy * scale;
    out[2] = dz * scale;
}

// Needs dt above zero; StorePose gets here only with a positive step.
void Derive(const float* previous, const float* current, float dt, float* out) {
    for (int i = 0; i < 3; ++i) {
        out[i] = (current[i] - previous[i]) / dt;
    }
}

// A frame ID in the mask decides alone and the other bits are ignored. Otherwise each requested
// part must be valid in the entry and close enough, and a mask with none of the six parts matches
// nothing.
bool Matches(const nerin::NerinPoseQuery& query, const nerin::NerinTrackedPose& entry) {
    if ((query.mask & nerin::NERIN_QUERY_FRAME_ID) != 0) {
        return entry.pose.frameId == query.frameId;
    }
    const nerin::NerinPose& pose = entry.pose;
    struct Part {
        uint32_t bit;
        const float* wanted;
        const float* stored;
        size_t count;
    };
    const Part parts[] = {
        {nerin::NERIN_POSE_ORIENT, query.orient, pose.orient, 4},
        {nerin::NERIN_POSE_POS, query.pos, pose.pos, 3},
        {nerin::NERIN_POSE_ORIENT_V, query.orientV, pose.orientV, 3},
        {nerin::NERIN_POSE_POS_V, query.posV, pose.posV, 3},
        {nerin::NERIN_POSE_ORIENT_A, query.orientA, pose.orientA, 3},
        {nerin::NERIN_POSE_POS_A, query.posA, pose.posA, 3},
    };
    bool any = false;
    for (const Part& part : parts) {
        if ((query.mask & part.bit) == 0) {
            continue;
        }
        if ((pose.valid & part.bit) == 0 || Distance(part.wanted, part.stored, part.count) >= kMatchDistance) {
            return false;
        }
        any = true;
    }
    return any;
}

}  // namespace

TrackableDeviceBase::TrackableDeviceBase(const char* path, vemo::VemoClockFunction clock)
    : m_Clock(clock != nullptr ? clock : vemo::HighPrecisionClock) {
    SetDevicePath(path);
}

VEMO_RESULT TrackableDeviceBase::AddCallback(nerin::NerinTrackedDeviceCallback* pCallback) {
    return m_Callbacks.AddCallback(pCallback);
}

VEMO_RESULT TrackableDeviceBase::RemoveCallback(nerin::NerinTrackedDeviceCallback* pCallback) {
    return m_Callbacks.RemoveCallback(pCallback);
}

VEMO_RESULT TrackableDeviceBase::GetPose(nerin::NerinPose* pPose) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pPose);
    vemo::VemoLock lock(m_PoseLock);
    // Before the first pose the caller still gets a defined value, the default pose, along with
    // VEMO_NOT_FOUND.
    if (m_Poses.empty()) {
        *pPose = nerin::NerinPose{};
        return VEMO_NOT_FOUND;
    }
    nerin::NerinTrackedPose& latest = m_Poses.back();
    // StorePose sets both fields to the arrival time, so equality marks a pose not yet read
    // through here. The max keeps the new ID above the arrival time even if the clock has not
    // moved on, so later reads leave it fixed: a pose that arrived at 500 and is read at 500 gets
    // 501.
    if (latest.poseId == latest.inTimestamp) {
        latest.poseId = std::max(m_Clock(), latest.inTimestamp + 1);  // the first read by the host
    }
    *pPose = latest.pose;
    return VEMO_OK;
}

// Drops the poses only; the stop flag and status stay until ClearStopped.
VEMO_RESULT TrackableDeviceBase::Init() {
    vemo::VemoLock lock(m_PoseLock);
    m_Poses.clear();
    return VEMO_OK;
}

VEMO_RESULT TrackableDeviceBase::InitWithPath(const char* path) {
    SetDevicePath(path);
    return Init();
}

VEMO_RESULT TrackableDeviceBase::Terminate() {
    vemo::VemoLock lock(m_PoseLock);
    m_Poses.clear();
    m_bStopped = true;
    m_DeviceStatus = 1;
    return VEMO_OK;
}

// Unlike GetPose this leaves poseId alone, so it does not count as the host's first read.
VEMO_RESULT TrackableDeviceBase::CopyLatestPose(nerin::NerinTrackedPose* pPose) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pPose);
    vemo::VemoLock lock(m_PoseLock);
    if (m_Poses.empty()) {
        *pPose = nerin::NerinTrackedPose{};
        return VEMO_NOT_FOUND;
    }
    *pPose = m_Poses.back();
    return VEMO_OK;
}

VEMO_RESULT TrackableDeviceBase::CopyPoseAt(size_t index, nerin::NerinTrackedPose* pPose) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pPose);
    vemo::VemoLock lock(m_PoseLock);
    // Index 0 is the newest: of 5 poses, index 0 reads slot 4 and index 4 reads slot 0. This check
    // also keeps the subtraction below from wrapping around.
    if (index >= m_Poses.size()) {
        return VEMO_OUT_OF_RANGE;
    }
    *pPose = m_Poses[m_Poses.size() - 1 - index];
    return VEMO_OK;
}

VEMO_RESULT TrackableDeviceBase::FindPose(const nerin::NerinPoseQuery& query, nerin::NerinTrackedPose* pPose) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pPose);
    vemo::VemoLock lock(m_PoseLock);
    // Searched from the newest back, so the latest of several matching poses wins.
    for (auto entry = m_Poses.rbegin(); entry != m_Poses.rend(); ++entry) {
        if (Matches(query, *entry)) {
            *pPose = *entry;
            return VEMO_OK;
        }
    }
    return VEMO_NOT_FOUND;
}

VEMO_RESULT TrackableDeviceBase::OnDeviceEvent(const tarn::DeviceEvent& event) {
    std::string poseId;
    {
        // A copy of the ID lets the loop run without the lock, which StorePose takes for itself,
        // and keeps one ID for the whole event.
        vemo::VemoLock lock(m_PoseLock);
        poseId = m_PoseId;
    }
    bool stored = false;
    for (const tarn::DeviceEvent::Entry& entry : event.GetEntries()) {
        if (entry.id != poseId) {
            continue;
        }
        for (const tarn::DeviceEvent::DataElement& element : entry.data) {
            vemo::JSONParser::Element* pValue = nullptr;
            uint64_t flags = 0;
            int64_t time = -1;
            element.Get(&pValue, flags, time);
            tarn::DeviceEvent::Pose pose;
            // An element without a readable pose is passed over and the rest of the event still
            // counts.
            if (pValue == nullptr || !pose.FromJson(pValue)) {
                continue;
            }
            // StorePose has to stand on the left of the ||: the other way round, the first stored
            // pose would keep the later ones from being stored.
            stored = StorePose(pose, time, m_Clock()) || stored;
        }
    }
    // Observers can therefore read the poses back, or take locks of their own, from within the
    // callback.
    if (stored) {
        NotifyPoseUpdated();  // outside the pose lock
    }
    return VEMO_OK;
}

bool TrackableDeviceBase::StorePose(const vemo::Pose& clientPose, int64_t sensorTime, int64_t now) {
    nerin::NerinTrackedPose entry;
    nerin::NerinPose& pose = entry.pose;
    pose.frameId = clientPose.frmIdx == vemo::Pose::kNoFrameIndex ? 0 : clientPose.frmIdx;
    entry.baseFrameId = clientPose.baseFrmIdx == vemo::Pose::kNoFrameIndex ? 0 : clientPose.baseFrmIdx;
    entry.sensorTime = sensorTime;
    entry.inTimestamp = now;
    // Stays equal to inTimestamp until GetPose first hands the pose out.
    entry.poseId = now;
    pose.valid = clientPose.valid & (nerin::NERIN_POSE_ORIENT | nerin::NERIN_POSE_POS | nerin::NERIN_POSE_ORIENT_V |
                                     nerin::NERIN_POSE_POS_V | nerin::NERIN_POSE_ORIENT_A | nerin::NERIN_POSE_POS_A);
    std::copy(clientPose.pos, clientPose.pos + 3, pose.pos);
    std::copy(clientPose.orientV, clientPose.orientV + 3, pose.orientV);
    std::copy(clientPose.posV, clientPose.posV + 3, pose.posV);
    std::copy(clientPose.orientA, clientPose.orientA + 3, pose.orientA);
    std::copy(clientPose.posA, clientPose.posA + 3, pose.posA);
    // An orientation not marked valid is not copied, which leaves the default identity in place.
    if ((pose.valid & nerin::NERIN_POSE_ORIENT) != 0) {
        std::copy(clientPose.orient, clientPose.orient + 4, pose.orient);
    }

    // Held to the end, so that the entry used for the derivatives is still the direct predecessor
    // when the new one is appended.
    vemo::VemoLock lock(m_PoseLock);
    const float zero[4] = {0, 0, 0, 0};
    if ((pose.valid & nerin::NERIN_POSE_ORIENT) != 0 && Distance(pose.orient, zero, 4) < kMinQuaternionNorm) {
        // A zero quaternion is no rotation at all: the identity stands in.
        if (!m_bZeroOrientationTraced) {
            // One warning per object, since a client that sends zeros may do so with every pose.
            m_bZeroOrientationTraced = true;
            VEMO_TRACE_W(kScope, L"Zero orientation received for %S, using the identity", m_PoseId.c_str());
        }
        const nerin::NerinPose identity;
        std::copy(identity.orient, identity.orient + 4, pose.orient);
    }

    if (!m_Poses.empty()) {
        const nerin::NerinTrackedPose& previous = m_Poses.back();
        // The client's own times when both have them, else the arrival times.
        int64_t step = (sensorTime >= 0 && previous.sensorTime >= 0) ? sensorTime - previous.sensorTime : -1;
        // Covers a missing time as well as a repeated or backward one: client times 1000 and 1000
        // give step 0, and the arrival times decide instead.
        if (step <= 0) {
            step = now - previous.inTimestamp;
        }
        // Outside this range the pose is stored with just the parts the client sent.
        if (step > 0 && step <= kMaxDerivativeStepTicks) {
            const float dt = static_cast<float>(step) / static_cast<float>(vemo::kVemoTicksPerSecond);
            const nerin::NerinPose& last = previous.pose;
            const uint32_t both = pose.valid & last.valid;
            // A velocity from the client is kept; a missing one is derived only if both poses have
            // a position. Setting the bit lets the steps below and Matches use the result.
            if ((pose.valid & nerin::NERIN_POSE_POS_V) == 0 && (both & nerin::NERIN_POSE_POS) != 0) {
                Derive(last.pos, pose.pos, dt, pose.posV);
                pose.valid |= nerin::NERIN_POSE_POS_V;
            }
            if ((pose.valid & nerin::NERIN_POSE_ORIENT_V) == 0 && (both & nerin::NERIN_POSE_ORIENT) != 0) {
                AngularVelocity(last.orient, pose.orient, dt, pose.orientV);
                pose.valid |= nerin::NERIN_POSE_ORIENT_V;
            }
            // Computed afresh because pose.valid may just have gained velocities. If the client
            // sends positions only, the second pose gets a velocity and the third, with velocities
            // at both ends, an acceleration.
            const uint32_t velocities = pose.valid & last.valid;
            if ((pose.valid & nerin::NERIN_POSE_POS_A) == 0 && (velocities & nerin::NERIN_POSE_POS_V) != 0) {
                Derive(last.posV, pose.posV, dt, pose.posA);
                pose.valid |= nerin::NERIN_POSE_POS_A;
            }
            if ((pose.valid & nerin::NERIN_POSE_ORIENT_A) == 0 && (velocities & nerin::NERIN_POSE_ORIENT_V) != 0) {
                Derive(last.orientV, pose.orientV, dt, pose.orientA);
                pose.valid |= nerin::NERIN_POSE_ORIENT_A;
            }
        }
    }
    m_Poses.push_back(entry);
    // Trimmed at the front, so the oldest pose goes when the list exceeds its bound.
    while (m_Poses.size() > kMaxRecentPoses) {
        m_Poses.pop_front();
    }
    return true;
}

void TrackableDeviceBase::NotifyPoseUpdated() {
    std::vector<nerin::NerinTrackedDeviceCallback*> callbacks;
    // The loop walks a local list, so an observer that adds or removes callbacks while being
    // called does not disturb it.
    m_Callbacks.GetCallbacks(callbacks);
    for (nerin::NerinTrackedDeviceCallback* pCallback : callbacks) {
        pCallback->OnPoseUpdated(this);
    }
}

std::string TrackableDeviceBase::GetDevicePath() {
    vemo::VemoLock lock(m_PoseLock);
    return m_DevicePath;
}

void TrackableDeviceBase::SetDevicePath(const char* path) {
    vemo::VemoLock lock(m_PoseLock);
    // A null path counts as empty, which makes the pose ID "/pose". Both strings change under one
    // hold of the lock, so readers never see them disagree.
    m_DevicePath = path != nullptr ? path : "";
    m_PoseId = m_DevicePath + "/pose";
}

bool TrackableDeviceBase::IsStopped() {
    vemo::VemoLock lock(m_PoseLock);
    return m_bStopped;
}

uint32_t TrackableDeviceBase::GetDeviceStatus() {
    vemo::VemoLock lock(m_PoseLock);
    return m_DeviceStatus;
}

void TrackableDeviceBase::ClearStopped() {
    vemo::VemoLock lock(m_PoseLock);
    m_bStopped = false;
    m_DeviceStatus = 0;
}

size_t TrackableDeviceBase::GetPoseCount() {
    vemo::VemoLock lock(m_PoseLock);
    return m_Poses.size();
}

#pragma once

#include <cstddef>
#include <cstdint>

#include "NerinTrackedDeviceCallback.h"
#include "VemoInterface.h"
#include "VemoResult.h"

namespace tarn {
class DeviceEvent;
}

namespace nerin {

// Validity bits of a pose, the same as the client's (vemo::Pose).
enum NerinPoseValid : uint32_t {
    NERIN_POSE_ORIENT = 1u << 0,
    NERIN_POSE_POS = 1u << 1,
    NERIN_POSE_ORIENT_V = 1u << 2,  // angular velocity
    NERIN_POSE_POS_V = 1u << 3,
    NERIN_POSE_ORIENT_A = 1u << 4,  // angular acceleration
    NERIN_POSE_POS_A = 1u << 5,
};

// The pose record the host driver reads and the layer record carries.
struct NerinPose {
    uint64_t frameId = 0;  // the client's frame index; 0 when unknown
    uint32_t valid = 0;    // NerinPoseValid bits
    float pos[3] = {0, 0, 0};
    float orient[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
    float posV[3] = {0, 0, 0};
    float orientV[3] = {0, 0, 0};
    float posA[3] = {0, 0, 0};
    float orientA[3] = {0, 0, 0};
};
static_assert(sizeof(NerinPose) == 88);

// A stored pose with what the frame tags need of it.
struct NerinTrackedPose {
    NerinPose pose;
    int64_t sensorTime = 0;       // the client's "time" of the pose
    uint64_t baseFrameId = 0;     // the client's base frame index; 0 when unknown
    int64_t inTimestamp = 0;      // server clock at arrival
    int64_t poseId = 0;           // server clock when the host first read it, else the arrival
};

// What a frame was rendered with: a frame identifier, or pose values to be
// matched, chosen by the mask (NerinPoseValid bits and NERIN_QUERY_FRAME_ID).
enum : uint32_t { NERIN_QUERY_FRAME_ID = 1u << 6 };
struct NerinPoseQuery {
    uint64_t frameId = 0;
    uint32_t mask = 0;
    float orient[4] = {0, 0, 0, 1};
    float pos[3] = {0, 0, 0};
    float orientV[3] = {0, 0, 0};
    float posV[3] = {0, 0, 0};
    float orientA[3] = {0, 0, 0};
    float posA[3] = {0, 0, 0};
};

// The pose manager of one client device ("/hmd", "/ctrlLeft", ...).
class NerinTrackedDevice : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xacf1571e, 0x4573, 0x40fb, 0x9d, 0x3c, 0xf4, 0x09, 0x5c, 0x33, 0x4d, 0x69)

    // Observers are not owned: remove one before it goes.
    virtual VEMO_RESULT AddCallback(NerinTrackedDeviceCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveCallback(NerinTrackedDeviceCallback* pCallback) = 0;
    // The latest pose; 11 and a pose without valid parts when none came yet.
    virtual VEMO_RESULT GetPose(NerinPose* pPose) = 0;
    // Forgets the poses; the device path stays.
    virtual VEMO_RESULT Init() = 0;
    virtual VEMO_RESULT InitWithPath(const char* path) = 0;
    // Forgets the poses and marks the device stopped.
    virtual VEMO_RESULT Terminate() = 0;
    // The latest pose with its tags (11 when none), without marking it read.
    virtual VEMO_RESULT CopyLatestPose(NerinTrackedPose* pPose) = 0;
    // The index-th recent pose, newest first; 5 past the end.
    virtual VEMO_RESULT CopyPoseAt(size_t index, NerinTrackedPose* pPose) = 0;
    // The newest stored pose that the query names; 11 when none.
    virtual VEMO_RESULT FindPose(const NerinPoseQuery& query, NerinTrackedPose* pPose) = 0;
    // Takes the "<path>/pose" elements of a client device event.
    virtual VEMO_RESULT OnDeviceEvent(const tarn::DeviceEvent& event) = 0;

protected:
    ~NerinTrackedDevice() = default;
};

}  // namespace nerin

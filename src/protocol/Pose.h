#pragma once

#include <cstdint>

namespace vemo {

// One pose of a tracked device as the client sends it. The validity bits say
// which arrays the client gave; frame indices of all ones are unknown.
struct Pose {
    enum ValidBits : uint32_t {
        POSE_VALID_ORIENT = 1u << 0,
        POSE_VALID_POS = 1u << 1,
        POSE_VALID_ORIENT_V = 1u << 2,
        POSE_VALID_POS_V = 1u << 3,
        POSE_VALID_ORIENT_A = 1u << 4,
        POSE_VALID_POS_A = 1u << 5,
    };
    static constexpr uint64_t kNoFrameIndex = ~uint64_t{0};

    float orient[4] = {0, 0, 0, 0};  // quaternion
    float pos[3] = {0, 0, 0};
    float orientV[3] = {0, 0, 0};
    float posV[3] = {0, 0, 0};
    float orientA[3] = {0, 0, 0};
    float posA[3] = {0, 0, 0};
    uint32_t valid = 0;
    uint64_t frmIdx = kNoFrameIndex;
    uint64_t baseFrmIdx = kNoFrameIndex;
};

}  // namespace vemo

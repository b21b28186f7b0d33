#pragma once

#include "VRTypes.h"

// The pose a layer was rendered with, taken from the host's 3x4 matrix, and
// whether it is one of the poses the driver handed out. The host renders
// with the pose it got, so a match is exact to float rounding.
struct LayerPose {
    // The recent pose and the layer's pose agree within this (metres, and
    // quaternion components).
    static constexpr double kMatchTolerance = 1e-5;

    double translation[3] = {0, 0, 0};
    double rotation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w, of unit length

    // Translation and rotation of an affine matrix; a scale of the columns
    // is taken out. The quaternion comes from the largest of its four
    // squared components, so it stays exact near a half turn, where
    // 1 + trace vanishes.
    static LayerPose FromMatrix(const vr::HmdMatrix34_t& matrix);

    // The host's side, which FromMatrix undoes: the matrix it renders a pose
    // with, the pose composed with its world-from-driver transform.
    static vr::HmdMatrix34_t HostMatrix(const vr::DriverPose_t& pose);

    // Position (x, y, z) and orientation (x, y, z, w) as the host got them;
    // q and -q are the same rotation.
    bool Matches(const float position[3], const float orientation[4]) const;
};

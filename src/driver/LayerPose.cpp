#include "LayerPose.h"

#include <cmath>

namespace {

// Below this a column carries no direction: the matrix is degenerate.
constexpr double kMinColumnLength = 1e-12;

}  // namespace

LayerPose LayerPose::FromMatrix(const vr::HmdMatrix34_t& matrix) {
    LayerPose pose;
    double r[3][3];
    for (int column = 0; column < 3; ++column) {
        const double x = matrix.m[0][column], y = matrix.m[1][column], z = matrix.m[2][column];
        const double length = std::sqrt(x * x + y * y + z * z);
        const double scale = length > kMinColumnLength ? 1.0 / length : 0.0;
        r[0][column] = x * scale;
        r[1][column] = y * scale;
        r[2][column] = z * scale;
    }
    for (int row = 0; row < 3; ++row) {
        pose.translation[row] = matrix.m[row][3];
    }

    double& x = pose.rotation[0];
    double& y = pose.rotation[1];
    double& z = pose.rotation[2];
    double& w = pose.rotation[3];
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(1.0 + trace);  // 4w
        w = 0.25 * s;
        x = (r[2][1] - r[1][2]) / s;
        y = (r[0][2] - r[2][0]) / s;
        z = (r[1][0] - r[0][1]) / s;
    } else if (r[0][0] >= r[1][1] && r[0][0] >= r[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);  // 4x
        w = (r[2][1] - r[1][2]) / s;
        x = 0.25 * s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
    } else if (r[1][1] >= r[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);  // 4y
        w = (r[0][2] - r[2][0]) / s;
        x = (r[0][1] + r[1][0]) / s;
        y = 0.25 * s;
        z = (r[1][2] + r[2][1]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);  // 4z
        w = (r[1][0] - r[0][1]) / s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        z = 0.25 * s;
    }
    const double norm = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(norm > 0.0) || !std::isfinite(norm)) {
        x = y = z = 0.0;
        w = 1.0;
    } else {
        x /= norm;
        y /= norm;
        z /= norm;
        w /= norm;
    }
    return pose;
}

bool LayerPose::Matches(const float position[3], const float orientation[4]) const {
    double distance = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = translation[i] - position[i];
        distance += d * d;
    }
    if (!(std::sqrt(distance) < kMatchTolerance)) {
        return false;
    }
    double same = 0.0;
    double opposite = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double d = rotation[i] - orientation[i];
        const double s = rotation[i] + orientation[i];
        same += d * d;
        opposite += s * s;
    }
    return std::sqrt(same) < kMatchTolerance || std::sqrt(opposite) < kMatchTolerance;
}

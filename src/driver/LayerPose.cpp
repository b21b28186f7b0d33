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

vr::HmdMatrix34_t LayerPose::HostMatrix(const vr::DriverPose_t& pose) {
    const vr::HmdQuaternion_t& a = pose.qWorldFromDriverRotation;
    const vr::HmdQuaternion_t& b = pose.qRotation;
    const vr::HmdQuaternion_t world{
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
    const auto rotate = [](const vr::HmdQuaternion_t& r, const double v[3], double out[3]) {
        const double m[3][3] = {
            {1 - 2 * (r.y * r.y + r.z * r.z), 2 * (r.x * r.y - r.z * r.w), 2 * (r.x * r.z + r.y * r.w)},
            {2 * (r.x * r.y + r.z * r.w), 1 - 2 * (r.x * r.x + r.z * r.z), 2 * (r.y * r.z - r.x * r.w)},
            {2 * (r.x * r.z - r.y * r.w), 2 * (r.y * r.z + r.x * r.w), 1 - 2 * (r.x * r.x + r.y * r.y)}};
        for (int i = 0; i < 3; ++i) {
            out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
        }
    };
    double position[3];
    rotate(a, pose.vecPosition, position);
    const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    vr::HmdMatrix34_t matrix{};
    for (int column = 0; column < 3; ++column) {
        double out[3];
        rotate(world, axes[column], out);
        for (int row = 0; row < 3; ++row) {
            matrix.m[row][column] = static_cast<float>(out[row]);
        }
    }
    for (int row = 0; row < 3; ++row) {
        matrix.m[row][3] = static_cast<float>(position[row] + pose.vecWorldFromDriverTranslation[row]);
    }
    return matrix;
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

/*
 * Turns the standing entry of one universe in the host's room set-up into a rigid transform and
 * applies it to poses. A read works on local values and copies them into the shared correction
 * under the lock once they have passed the finite test. The pose methods each take a snapshot of
 * that correction, so they never wait for file access. Init has to come before a read, which needs
 * the settings objects for its on/off switch and its folders. Until a read succeeds the correction
 * is the identity, and poses keep their place.
 */
#include "PoseCorrector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "FileUtils.h"
#include "JSONParser.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoVariant.h"

namespace {

constexpr const wchar_t* kScope = L"PoseCorrector";

using Matrix = std::array<std::array<double, 4>, 4>;

// Rotation (quaternion x, y, z, w) and translation as one affine matrix.
Matrix Affine(const float* q, const float* t) {
    // The formula holds for a unit quaternion. A quarter turn about y, (0, 0.7071, 0, 0.7071),
    // gives the first row 0, 0, 1 and the third row -1, 0, 0.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix m{};
    m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), t[0]};
    m[1] = {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), t[1]};
    m[2] = {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), t[2]};
    m[3] = {0, 0, 0, 1};
    return m;
}

// With column vectors, a * b applies b first and then a, so swapping the arguments changes the
// result.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[row][k] * b[k][column];
            }
            m[row][column] = sum;
        }
    }
    return m;
}

// Translation and rotation of an affine matrix; its scale is taken out of
// the rotation part and dropped.
void Decompose(const Matrix& m, float* position, float* orientation) {
    // The output arrays may be the ones the matrix was built from: the matrix has its own numbers,
    // so overwriting them here does no harm.
    for (int i = 0; i < 3; ++i) {
        position[i] = static_cast<float>(m[i][3]);
    }
    double r[3][3];
    for (int column = 0; column < 3; ++column) {
        const double scale =
            std::sqrt(m[0][column] * m[0][column] + m[1][column] * m[1][column] + m[2][column] * m[2][column]);
        for (int row = 0; row < 3; ++row) {
            r[row][column] = scale > 0 ? m[row][column] / scale : 0;
        }
    }
    double x, y, z, w;
    // For a rotation the trace is 4w² - 1, so a positive one means that w is over one half in size
    // and can be divided by. The other branches start from the largest of x, y and z, which keeps
    // s away from zero. No turn: trace 3, s = 4, w = 1. A half turn about y: trace -1, third
    // branch, s = 4, y = 1.
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        w = 0.25 * s;
        x = (r[2][1] - r[1][2]) / s;
        y = (r[0][2] - r[2][0]) / s;
        z = (r[1][0] - r[0][1]) / s;
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        w = (r[2][1] - r[1][2]) / s;
        x = 0.25 * s;
        y = (r[0][1] + r[1][0]) / s;
        z = (r[0][2] + r[2][0]) / s;
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        w = (r[0][2] - r[2][0]) / s;
        x = (r[0][1] + r[1][0]) / s;
        y = 0.25 * s;
        z = (r[1][2] + r[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        w = (r[1][0] - r[0][1]) / s;
        x = (r[0][2] + r[2][0]) / s;
        y = (r[1][2] + r[2][1]) / s;
        z = 0.25 * s;
    }
    orientation[0] = static_cast<float>(x);
    orientation[1] = static_cast<float>(y);
    orientation[2] = static_cast<float>(z);
    orientation[3] = static_cast<float>(w);
}

// The returned pointer is borrowed from held, so it is good only while held lives and is not
// assigned again.
vemo::JSONParser::Value* AsValue(vemo::JSONParser::Element* pElement, vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>& held) {
    held = vemo::VemoInterfacePtr_T<vemo::JSONParser::Value>::QueryFrom(pElement);
    return held.GetPtr();
}

// A number element read from its text; an empty text is 0.
float ReadFloat(vemo::JSONParser::Element* pElement) {
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pValue;
    if (AsValue(pElement, pValue) == nullptr || pValue->GetValue().empty()) {
        return 0.0f;
    }
    // strtof also accepts nan and inf, which is why the caller tests the results before it
    // publishes them.
    return std::strtof(pValue->GetValue().c_str(), nullptr);
}

}  // namespace

void PoseCorrector::Init(AppSettings* pAppSettings, Settings* pSettings) {
    vemo::VemoLock lock(m_Lock);
    m_pAppSettings = pAppSettings;
    m_pSettings = pSettings;
}

void PoseCorrector::ReadCorrectionFromChaperoneSetup(uint64_t universeId) {
    vemo::VemoInterfacePtr_T<AppSettings> pAppSettings;
    vemo::VemoInterfacePtr_T<Settings> pSettings;
    {
        // Copied under the lock and used outside it, so that file reading and parsing hold up no
        // pose. The copies keep both objects alive even if Init replaces the members meanwhile.
        vemo::VemoLock lock(m_Lock);
        pAppSettings = m_pAppSettings;
        pSettings = m_pSettings;
    }
    if (!pAppSettings || !pSettings) {
        VEMO_TRACE_E(kScope, L"ReadCorrectionFromChaperoneSetup() called before Init()");
        return;
    }
    bool adjust = true;
    vemo::VemoScopedVariant value;
    // A failed get or a value of another type leaves the adjustment on. An explicit false ends the
    // call, and a correction read earlier stays in force.
    if (pAppSettings->GetProperty(L"AdjustChaperone", &value) == VEMO_OK && value.type == vemo::VEMO_VARIANT_BOOL) {
        adjust = value.boolValue;
    }
    if (!adjust) {
        return;
    }

    std::string text;
    bool found = false;
    // The first folder with a readable file wins; a file over the cap ends the whole call, later
    // folders included. The name is appended as it is, so a folder must end in a separator.
    for (const std::wstring& folder : pSettings->GetOpenVRPaths().config) {
        const vemo::VemoFileRead read = vemo::ReadBoundedFile(folder + kChaperoneFileName, kMaxChaperoneFileBytes, text);
        if (read == vemo::VemoFileRead::kTooLarge) {
            VEMO_TRACE_E(kScope, L"chaperone_info.vrchap is larger than %zu bytes", kMaxChaperoneFileBytes);
            return;
        }
        if (read == vemo::VemoFileRead::kRead) {
            found = true;
            break;
        }
    }
    if (!found) {
        VEMO_TRACE_E(kScope, L"Failed to read chaperone_info.vrchap");
        return;
    }

    vemo::VemoInterfacePtr_T<vemo::JSONParser> pParser;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pRoot;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->Parse(text, &pRoot) != VEMO_OK || !pRoot) {
        return;
    }
    const auto pUniverses =
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pRoot->GetElementByName("universes"));
    if (!pUniverses) {
        return;
    }
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Node> pStanding;
    // The first universe with the wanted ID ends the search. If it has no standing entry, no later
    // one is tried.
    for (size_t i = 0; i < pUniverses->GetElementCount(); ++i) {
        const auto pUniverse =
            vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>::QueryFrom(pUniverses->GetElementAt(i));
        if (!pUniverse) {
            continue;
        }
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pId;
        // The cast keeps the bits: a value read as -1 matches the ID 18446744073709551615.
        if (AsValue(pUniverse->GetElementByName("universeID"), pId) == nullptr ||
            static_cast<uint64_t>(pId->GetValueAsInt64()) != universeId) {
            continue;
        }
        VEMO_TRACE_I(kScope, L"ReadCorrectionFromChaperoneSetup() id=%lld found", static_cast<long long>(universeId));
        pStanding = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>::QueryFrom(pUniverse->GetElementByName("standing"));
        break;
    }
    if (!pStanding) {
        return;
    }

    // Read outside the lock, published in one step.
    std::optional<float> translation[3];
    const auto pTranslation =
        vemo::VemoInterfacePtr_T<vemo::JSONParser::Array>::QueryFrom(pStanding->GetElementByName("translation"));
    if (pTranslation) {
        for (size_t i = 0; i < 3 && i < pTranslation->GetElementCount(); ++i) {
            // The sign is flipped: 1.5 in the file becomes -1.5. A component the array lacks stays
            // unset and keeps its earlier value.
            translation[i] = -ReadFloat(pTranslation->GetElementAt(i));
        }
    }
    std::optional<double> yaw;
    vemo::VemoInterfacePtr_T<vemo::JSONParser::Value> pYaw;
    if (AsValue(pStanding->GetElementByName("yaw"), pYaw) != nullptr) {
        yaw = pYaw->GetValueAsDouble();
    }
    // A value that is no number would turn every pose into one.
    const bool finite = std::all_of(std::begin(translation), std::end(translation),
                                    [](const std::optional<float>& value) { return !value || std::isfinite(*value); }) &&
                        (!yaw || std::isfinite(*yaw));
    if (!finite) {
        VEMO_TRACE_E(kScope, L"ReadCorrectionFromChaperoneSetup() id=%lld has a value that is not a finite number",
                     static_cast<long long>(universeId));
        return;
    }

    vemo::VemoLock lock(m_Lock);
    for (int i = 0; i < 3; ++i) {
        if (translation[i]) {
            m_Correction.translation[i] = *translation[i];
        }
    }
    if (yaw) {
        // A turn about the y axis, built from the half angle: a yaw of 1.5708 gives (0, 0.7071, 0,
        // 0.7071). Unlike the translation, the yaw keeps its sign.
        m_Correction.rotation[0] = 0;
        m_Correction.rotation[1] = static_cast<float>(std::sin(*yaw / 2));
        m_Correction.rotation[2] = 0;
        m_Correction.rotation[3] = static_cast<float>(std::cos(*yaw / 2));
    }
}

void PoseCorrector::ApplyToDriverPose(vr::DriverPose_t& pose) {
    const Correction correction = GetCorrection();
    pose.qWorldFromDriverRotation.w = correction.rotation[3];
    pose.qWorldFromDriverRotation.x = correction.rotation[0];
    pose.qWorldFromDriverRotation.y = correction.rotation[1];
    pose.qWorldFromDriverRotation.z = correction.rotation[2];
    for (int i = 0; i < 3; ++i) {
        pose.vecWorldFromDriverTranslation[i] = correction.translation[i];
    }
}

void PoseCorrector::TransformPose(float position[3], float orientation[4]) {
    const Correction correction = GetCorrection();
    // The correction stands on the left and so acts on the finished pose. With a quarter turn
    // about y and a translation of (1, 0, 0), a pose at (0, 0, 2) ends at (3, 0, 0).
    const Matrix composed =
        Multiply(Affine(correction.rotation, correction.translation), Affine(orientation, position));
    Decompose(composed, position, orientation);
}

PoseCorrector::Correction PoseCorrector::GetCorrection() {
    vemo::VemoLock lock(m_Lock);
    return m_Correction;
}

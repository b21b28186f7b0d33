#include "PoseCorrector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "SettingsSandbox.h"
#include "TraceCapture.h"

namespace {

constexpr float kTolerance = 1e-6f;

// Driver settings whose host path registry lists two config folders; the
// room set-up goes into the second unless a test says otherwise.
class PoseCorrectorTest : public ::testing::Test {
protected:
    PoseCorrectorTest() {
        std::filesystem::create_directories(FirstConfig());
        std::filesystem::create_directories(SecondConfig());
        WriteFile(sandbox.OpenVRPathsFile(), R"({"config": [")" + FirstConfig() + R"(", ")" + SecondConfig() +
                                                 R"("], "runtime": ["/r"], "log": [], "external_drivers": []})");
        rig.settings->LoadOpenVRPaths();
        corrector.Init(rig.app, rig.settings);
    }

    std::string FirstConfig() const { return sandbox.AppData() + "/config-a"; }
    std::string SecondConfig() const { return sandbox.AppData() + "/config-b"; }
    void WriteChaperone(const std::string& text, const std::string& folder = "") {
        WriteFile((folder.empty() ? SecondConfig() : folder) + "/chaperone_info.vrchap", text);
    }
    static std::string Universe(const std::string& id, const std::string& standing) {
        return R"({"universeID": )" + id + R"(, "standing": )" + standing + "}";
    }
    static std::string File(const std::string& universes) {
        return R"({"jsonid": "chaperone_info", "universes": [)" + universes + "]}";
    }

    void ExpectCorrection(const float (&rotation)[4], const float (&translation)[3]) {
        const PoseCorrector::Correction correction = corrector.GetCorrection();
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(correction.rotation[i], rotation[i], kTolerance) << "rotation " << i;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(correction.translation[i], translation[i], kTolerance) << "translation " << i;
        }
    }

    SettingsSandbox sandbox;
    SettingsRig rig{sandbox};
    PoseCorrector corrector;
};

TEST_F(PoseCorrectorTest, StartsAsTheIdentity) { ExpectCorrection({0, 0, 0, 1}, {0, 0, 0}); }

TEST_F(PoseCorrectorTest, TranslationIsNegatedAndYawBecomesARotationAboutTheVerticalAxis) {
    struct Case {
        const char* standing;
        float rotation[4];
        float translation[3];
    };
    const Case cases[] = {
        {R"({"translation": [1.0, 1.5, -2.0], "yaw": 0})", {0, 0, 0, 1}, {-1.0f, -1.5f, 2.0f}},
        {R"({"translation": [0, 0, 0], "yaw": 1.5707963267948966})", {0, 0.7071068f, 0, 0.7071068f}, {0, 0, 0}},
        {R"({"translation": ["", 2, 3], "yaw": -3.141592653589793})", {0, -1, 0, 0}, {0, -2, -3}},
        {R"({"translation": [4, 5, 6, 7]})", {0, 0, 0, 1}, {-4, -5, -6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standing);
        PoseCorrector fresh;
        fresh.Init(rig.app, rig.settings);
        WriteChaperone(File(Universe("10", c.standing)));
        fresh.ReadCorrectionFromChaperoneSetup(10);
        const PoseCorrector::Correction correction = fresh.GetCorrection();
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(correction.rotation[i], c.rotation[i], kTolerance) << "rotation " << i;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(correction.translation[i], c.translation[i], kTolerance) << "translation " << i;
        }
    }
}

TEST_F(PoseCorrectorTest, AReadReplacesOnlyThePartsItFinds) {
    WriteChaperone(File(Universe("10", R"({"translation": [1, 2, 3], "yaw": 1.5707963267948966})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    // Two elements change x and y; no yaw keeps the rotation.
    WriteChaperone(File(Universe("10", R"({"translation": [7, 8]})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0.7071068f, 0, 0.7071068f}, {-7, -8, -3});
}

TEST_F(PoseCorrectorTest, OnlyTheRequestedUniverseCounts) {
    WriteChaperone(File(Universe("\"3\"", R"({"translation": [9, 9, 9]})") + "," +
                        Universe("10", R"({"translation": [1, 1, 1]})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {-1, -1, -1});
    corrector.ReadCorrectionFromChaperoneSetup(3);  // a universe identifier written as text
    ExpectCorrection({0, 0, 0, 1}, {-9, -9, -9});
    corrector.ReadCorrectionFromChaperoneSetup(11);
    ExpectCorrection({0, 0, 0, 1}, {-9, -9, -9});
}

TEST_F(PoseCorrectorTest, FailuresKeepThePreviousCorrection) {
    WriteChaperone(File(Universe("10", R"({"translation": [1, 2, 3], "yaw": 1})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    const PoseCorrector::Correction before = corrector.GetCorrection();
    const char* texts[] = {
        "{\"universes\": [",                                      // does not parse
        R"({"universes": {"universeID": 10}})",                    // not an array
        R"({"universes": [{"universeID": 10}]})",                  // no "standing"
        R"({"universes": [{"universeID": 10, "standing": 5}]})",  // "standing" not an object
        R"({"universes": [{"universeID": 10, "standing": {"translation": [0, 1e40, 0]}}]})",  // no finite number
        R"({"universes": [{"universeID": 10, "standing": {"translation": [0, 0, 0], "yaw": 1e999}}]})",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        WriteChaperone(text);
        corrector.ReadCorrectionFromChaperoneSetup(10);
        const PoseCorrector::Correction after = corrector.GetCorrection();
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before)));
    }
}

TEST_F(PoseCorrectorTest, AdjustChaperoneOffKeepsTheIdentity) {
    ASSERT_EQ(VEMO_OK, rig.app->SetProperty(L"AdjustChaperone", vemo::VemoScopedVariant(false)));
    WriteChaperone(File(Universe("10", R"({"translation": [1, 2, 3], "yaw": 1})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {0, 0, 0});
}

TEST_F(PoseCorrectorTest, TheFirstConfigFolderWithTheFileIsRead) {
    WriteChaperone(File(Universe("10", R"({"translation": [2, 2, 2]})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {-2, -2, -2});
    WriteChaperone(File(Universe("10", R"({"translation": [1, 1, 1]})")), FirstConfig());
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {-1, -1, -1});
}

TEST_F(PoseCorrectorTest, MissingSettingsOrFileAreTraced) {
    TraceCapture trace;
    PoseCorrector early;
    early.ReadCorrectionFromChaperoneSetup(10);
    EXPECT_TRUE(trace.Contains("ReadCorrectionFromChaperoneSetup() called before Init()"));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    EXPECT_TRUE(trace.Contains("Failed to read chaperone_info.vrchap"));
    ExpectCorrection({0, 0, 0, 1}, {0, 0, 0});
}

TEST_F(PoseCorrectorTest, AFileOfWholeKibibytesIsReadToItsEnd) {
    // The value that matters is the file's last byte before the closing braces.
    const std::string head = R"({"universes": [{"universeID": 10, "standing": {"yaw": 0, "translation": [1, 1, 5)";
    const std::string tail = "]}}]}";
    std::string text = head + std::string(2048 - head.size() - tail.size(), ' ') + tail;
    text.replace(head.size() - 1, 1, " ");
    text[text.size() - tail.size() - 1] = '5';
    ASSERT_EQ(2048u, text.size());
    WriteChaperone(text);
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {-1, -1, -5});
}

TEST_F(PoseCorrectorTest, AFileAboveTheCapIsNotRead) {
    std::string text = File(Universe("10", R"({"translation": [1, 1, 1]})"));
    text += std::string(PoseCorrector::kMaxChaperoneFileBytes, ' ');
    WriteChaperone(text);
    corrector.ReadCorrectionFromChaperoneSetup(10);
    ExpectCorrection({0, 0, 0, 1}, {0, 0, 0});
}

TEST_F(PoseCorrectorTest, TheHostGetsTheCorrectionAsWorldFromDriver) {
    WriteChaperone(File(Universe("10", R"({"translation": [1, 2, 3], "yaw": 1.5707963267948966})")));
    corrector.ReadCorrectionFromChaperoneSetup(10);
    vr::DriverPose_t pose{};
    pose.vecPosition[0] = 42;
    corrector.ApplyToDriverPose(pose);
    EXPECT_NEAR(pose.qWorldFromDriverRotation.w, 0.7071068, 1e-6);
    EXPECT_EQ(pose.qWorldFromDriverRotation.x, 0);
    EXPECT_NEAR(pose.qWorldFromDriverRotation.y, 0.7071068, 1e-6);
    EXPECT_EQ(pose.qWorldFromDriverRotation.z, 0);
    EXPECT_EQ(pose.vecWorldFromDriverTranslation[0], -1);
    EXPECT_EQ(pose.vecWorldFromDriverTranslation[1], -2);
    EXPECT_EQ(pose.vecWorldFromDriverTranslation[2], -3);
    EXPECT_EQ(pose.vecPosition[0], 42);
}

// Quaternions (x, y, z, w) in double precision: the reference composition.
struct Quat {
    double x, y, z, w;
};
Quat Mul(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
void Rotate(const Quat& q, const double* v, double* out) {
    const Quat p = Mul(Mul(q, {v[0], v[1], v[2], 0}), {-q.x, -q.y, -q.z, q.w});
    out[0] = p.x, out[1] = p.y, out[2] = p.z;
}

TEST_F(PoseCorrectorTest, TransformPoseComposesTheCorrectionAfterThePose) {
    std::mt19937 random(24);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int round = 0; round < 50; ++round) {
        const double yaw = unit(random) * M_PI;
        const double t[3] = {unit(random) * 3, unit(random) * 3, unit(random) * 3};
        PoseCorrector fresh;
        fresh.Init(rig.app, rig.settings);
        char standing[200];
        std::snprintf(standing, sizeof(standing), R"({"translation": [%.9g, %.9g, %.9g], "yaw": %.17g})", t[0],
                      t[1], t[2], yaw);
        WriteChaperone(File(Universe("10", standing)));
        fresh.ReadCorrectionFromChaperoneSetup(10);

        Quat pose{unit(random), unit(random), unit(random), unit(random)};
        const double norm = std::sqrt(pose.x * pose.x + pose.y * pose.y + pose.z * pose.z + pose.w * pose.w);
        pose = {pose.x / norm, pose.y / norm, pose.z / norm, pose.w / norm};
        const double position[3] = {unit(random) * 2, unit(random) * 2, unit(random) * 2};

        float p[3] = {static_cast<float>(position[0]), static_cast<float>(position[1]),
                      static_cast<float>(position[2])};
        float q[4] = {static_cast<float>(pose.x), static_cast<float>(pose.y), static_cast<float>(pose.z),
                      static_cast<float>(pose.w)};
        fresh.TransformPose(p, q);

        const Quat correction{0, std::sin(yaw / 2), 0, std::cos(yaw / 2)};
        double expected[3];
        Rotate(correction, position, expected);
        Quat orientation = Mul(correction, pose);
        if ((orientation.w < 0) != (q[3] < 0)) {  // q and -q are the same rotation
            orientation = {-orientation.x, -orientation.y, -orientation.z, -orientation.w};
        }
        SCOPED_TRACE(round);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p[i], expected[i] - t[i], 1e-5);
        }
        EXPECT_NEAR(q[0], orientation.x, 1e-5);
        EXPECT_NEAR(q[1], orientation.y, 1e-5);
        EXPECT_NEAR(q[2], orientation.z, 1e-5);
        EXPECT_NEAR(q[3], orientation.w, 1e-5);
    }
}

TEST_F(PoseCorrectorTest, ReadersNeverSeeHalfAnUpdate) {
    WriteChaperone(File(Universe("10", R"({"translation": [1, 1, 1], "yaw": 0})") + "," +
                        Universe("11", R"({"translation": [2, 2, 2], "yaw": 3.141592653589793})")));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            corrector.ReadCorrectionFromChaperoneSetup(i % 2 == 0 ? 11 : 10);
        }
        done = true;
    });
    int torn = 0;
    int reads = 0;
    while (!done || reads < 100) {
        vr::DriverPose_t pose{};
        corrector.ApplyToDriverPose(pose);
        const bool first = pose.vecWorldFromDriverTranslation[0] == -1;
        const bool second = pose.vecWorldFromDriverTranslation[0] == -2;
        const bool identity = pose.vecWorldFromDriverTranslation[0] == 0;
        const bool consistent =
            (first && pose.qWorldFromDriverRotation.w == 1 && pose.vecWorldFromDriverTranslation[2] == -1) ||
            (second && std::fabs(pose.qWorldFromDriverRotation.y - 1) < 1e-6 &&
             pose.vecWorldFromDriverTranslation[2] == -2) ||
            (identity && pose.qWorldFromDriverRotation.w == 1 && pose.vecWorldFromDriverTranslation[2] == 0);
        torn += consistent ? 0 : 1;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(0, torn);
}

}  // namespace

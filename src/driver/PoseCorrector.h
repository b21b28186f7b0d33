#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AppSettings.h"
#include "Settings.h"
#include "VRTypes.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"

// Lines the client's tracking space up with the host's room set-up: the
// "standing" entry of the driver's universe in the host's
// chaperone_info.vrchap moves and turns the raw space. The host gets the
// transform with every pose (world from driver); the display driver applies
// it itself to match rendered frames to poses.
//
// The seven values change together under the corrector's own lock: no pose
// is ever corrected with half an old and half a new transform.
class PoseCorrector {
public:
    // A room set-up holds a few universes with their bounds: kilobytes. The
    // cap keeps a runaway file from being read into memory whole.
    static constexpr size_t kMaxChaperoneFileBytes = 4u * 1024u * 1024u;
    static constexpr const wchar_t* kChaperoneFileName = L"chaperone_info.vrchap";

    struct Correction {
        float rotation[4] = {0, 0, 0, 1};  // quaternion x, y, z, w
        float translation[3] = {0, 0, 0};  // metres
    };

    PoseCorrector() = default;
    virtual ~PoseCorrector() = default;
    PoseCorrector(const PoseCorrector&) = delete;
    PoseCorrector& operator=(const PoseCorrector&) = delete;

    virtual void Init(AppSettings* pAppSettings, Settings* pSettings);
    // Takes the parts the universe's "standing" entry has; every failure
    // keeps the previous correction.
    virtual void ReadCorrectionFromChaperoneSetup(uint64_t universeId);
    // Writes the correction as the pose's world-from-driver transform.
    virtual void ApplyToDriverPose(vr::DriverPose_t& pose);
    // The pose as the host sees it: the correction applied after the pose.
    virtual void TransformPose(float position[3], float orientation[4]);

    Correction GetCorrection();

private:
    vemo::VemoCriticalSection m_Lock;
    Correction m_Correction;
    vemo::VemoInterfacePtr_T<AppSettings> m_pAppSettings;
    vemo::VemoInterfacePtr_T<Settings> m_pSettings;
};

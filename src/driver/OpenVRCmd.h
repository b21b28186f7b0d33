#pragma once

#include <cstdint>

#include "VemoInterface.h"
#include "VemoVariant.h"

// Numbered commands on the paired headsets and the shared status block, and
// the start and stop of the driver's management server.
class OpenVRCmd : public vemo::VemoInterface {
public:
    VEMO_DECLARE_IID(0xb722fb0a, 0x78f1, 0x4dab, 0x9c, 0x94, 0xa2, 0x55, 0x2e, 0x19, 0xa3, 0x45)

    enum Command : uint32_t {
        kUnpair = 0,             // in: one or more IDs
        kResetPairings = 1,
        kGetPairedHeadsets = 2,  // out: ID, Type, Name per headset, in ID order
        kGetActiveHeadset = 3,   // out: ID, Type, Name, or nothing
        kSetHeadsetName = 4,     // in: ID, name
    };

    // outParams points to the caller's array pointer; *numOfOutParams is the
    // array's room on entry and the number of outputs on return. Without an
    // array only the number is told. An array too small gives 5 and nothing
    // is written; every failure leaves the number 0. Texts are narrow string
    // variants for the caller to clear. Results: 0 done, 1 failed (nothing
    // to remove, unknown ID, a save that failed), 4 invalid parameters.
    virtual VEMO_RESULT Execute(uint32_t cmd, uint32_t numOfInParams, const vemo::VemoVariant* inParams,
                                uint32_t* numOfOutParams, vemo::VemoVariant** outParams) = 0;
    virtual VEMO_RESULT StartManagementServer() = 0;
    virtual VEMO_RESULT StopManagementServer() = 0;

protected:
    ~OpenVRCmd() = default;
};

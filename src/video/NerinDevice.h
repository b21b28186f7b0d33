#pragma once

#include <cstdint>

#include "VemoPropertyStorage.h"
#include "VemoResult.h"

namespace nerin {

// A device of the streaming server that the host and the server configure
// through its declared properties: the video pipeline, the controllers.
class NerinDevice : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0xb34f15b0, 0x4d20, 0x4278, 0xb4, 0x26, 0xd3, 0x19, 0x99, 0x7f, 0x30, 0xf8)

    // 1 for a video output.
    virtual int32_t GetType() = 0;
    // The device identifier ("/hmd"); valid until the next SetName.
    virtual const wchar_t* GetName() = 0;
    virtual VEMO_RESULT SetName(const wchar_t* name) = 0;
    // 0 while the device runs, else 1.
    virtual VEMO_RESULT GetStatus() = 0;

protected:
    ~NerinDevice() = default;
};

}  // namespace nerin

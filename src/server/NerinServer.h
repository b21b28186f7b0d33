#pragma once

#include "VemoPropertyStorage.h"

namespace nerin {

class NerinVideoCompositor;

// The streaming server: its properties are the headset-side settings, and it
// loads and saves the settings file with the sections of the storages it holds.
class NerinServer : public vemo::VemoPropertyStorageEx {
public:
    VEMO_DECLARE_IID(0xce086c1a, 0xf12f, 0x4ab9, 0xac, 0xac, 0x08, 0x0c, 0xa9, 0xe5, 0x22, 0x65)

    // The application settings, saved as the "Application" section.
    virtual VEMO_RESULT SetStorage(vemo::VemoPropertyStorageEx* pStorage) = 0;
    // Reads the file named by "CfgPath"; no file is no error.
    virtual VEMO_RESULT LoadSettings() = 0;
    // 1 when the file cannot be written.
    virtual VEMO_RESULT SaveSettings() = 0;
    // The video pipeline, acquired for the caller; 4 for a null out pointer.
    virtual VEMO_RESULT GetVideoPipeline(NerinVideoCompositor** ppPipeline) = 0;
    // The storage given to SetStorage, not acquired; 13 when none was given.
    virtual VEMO_RESULT GetStorage(vemo::VemoPropertyStorageEx** ppStorage) = 0;

protected:
    ~NerinServer() = default;
};

}  // namespace nerin

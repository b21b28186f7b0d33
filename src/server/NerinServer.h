#pragma once

#include <cstdint>

#include "AudioCodecSource.h"
#include "VemoPropertyStorage.h"
#include "VideoCodecSource.h"

namespace vemo {
class VemoContext;
}

namespace nerin {

class NerinAudioOutput;
class NerinCipher;
class NerinQoS;
class NerinServerCallback;
class NerinUser;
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
    // Starts the network service (or the test mode when "EnableNetwork" is
    // off); 0 at once when already initialized.
    virtual VEMO_RESULT Initialize(vemo::VemoContext* pContext) = 0;
    // Stops the service and streaming; 0 also when not initialized.
    virtual VEMO_RESULT Stop() = 0;
    // The cipher a client with this session identifier will use; an empty,
    // non-null identifier gives 4.
    virtual VEMO_RESULT AddSessionCipher(const char* sessionId, NerinCipher* pCipher) = 0;
    // Null 4; already present 12 (add) or absent 11 (remove).
    virtual VEMO_RESULT AddCallback(NerinServerCallback* pCallback) = 0;
    virtual VEMO_RESULT RemoveCallback(NerinServerCallback* pCallback) = 0;
    // The pipelines, acquired for the caller; 4 for a null out pointer.
    virtual VEMO_RESULT GetVideoPipeline(NerinVideoCompositor** ppPipeline) = 0;
    virtual VEMO_RESULT GetAudioPipeline(NerinAudioOutput** ppPipeline) = 0;
    // Terminates the old pipeline and moves the server's callback over; null 4.
    virtual VEMO_RESULT SetVideoPipeline(NerinVideoCompositor* pPipeline) = 0;
    virtual VEMO_RESULT SetAudioPipeline(NerinAudioOutput* pPipeline) = 0;
    // The user at that position in connection order, acquired; 5 past the end.
    virtual VEMO_RESULT GetUser(int32_t index, NerinUser** ppUser) = 0;
    // The external quality-of-service controller when one is set, else the
    // built-in one, acquired; 4 for a null out pointer.
    virtual VEMO_RESULT GetQoS(NerinQoS** ppQoS) = 0;
    // Null clears the external controller.
    virtual VEMO_RESULT SetQoS(NerinQoS* pQoS) = 0;
    // The embedded management server, acquired.
    virtual VEMO_RESULT GetManagementServer(vemo::VemoInterface** ppSrv) = 0;
    // Kept without a reference: the provider outlives the server's use of it.
    virtual VEMO_RESULT SetVideoCodecPriority(tarn::VideoCodecPriority* pProvider) = 0;
    virtual VEMO_RESULT SetAudioCodecPriority(tarn::AudioCodecPriority* pProvider) = 0;
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
    // The storage given to SetStorage, not acquired; 13 when none was given.
    virtual VEMO_RESULT GetStorage(vemo::VemoPropertyStorageEx** ppStorage) = 0;

protected:
    ~NerinServer() = default;
};

}  // namespace nerin

/*
 * Declares a pipeline and a server that satisfy the full driver-facing interfaces but do real work
 * just for properties, settings files and the links between the objects. A test creates the server
 * with a settings path, hands it an application storage through SetStorage, and lets the code
 * being tested call it through the interface. It then reads the public counters and paths, or
 * reaches the pipeline directly, to see what happened. Failures are set up beforehand with
 * failLoadOf or RemovePipeline.
 */
#pragma once

#include <string>
#include <vector>

#include "NerinServer.h"
#include "NerinVideoCompositorBase.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"

// The video pipeline's settings as the driver settings reach them.
class FakeVideoPipeline
    : public vemo::VemoInterfaceImpl<nerin::NerinVideoCompositorBase<vemo::VemoPropertyStorageExImpl<nerin::NerinVideoCompositor>>> {
public:
    // Fills the property table, so the defaults can be read as soon as the object exists.
    FakeVideoPipeline();

    // The rest of the face does nothing here.
    int32_t GetType() override { return 1; }
    const wchar_t* GetName() override { return L"/hmd"; }
    VEMO_RESULT SetName(const wchar_t*) override { return VEMO_OK; }
    VEMO_RESULT GetStatus() override { return 1; }
    // Reports success without writing to either output, so a caller sees whatever its variables
    // held before.
    VEMO_RESULT GetSupportedCodecs(int32_t*, uint32_t*) override { return VEMO_OK; }
    VEMO_RESULT RequestKeyFrame() override { return VEMO_OK; }
    VEMO_RESULT AddCallback(nerin::NerinVideoCallback*) override { return VEMO_OK; }
    VEMO_RESULT RemoveCallback(nerin::NerinVideoCallback*) override { return VEMO_OK; }
    VEMO_RESULT SetDefaultComputeType(uint32_t) override { return VEMO_OK; }
    VEMO_RESULT SetComputeType(uint32_t) override { return VEMO_OK; }
    VEMO_RESULT Start() override { return VEMO_OK; }
    VEMO_RESULT SkipFrame(const nerin::NerinFrame*) override { return VEMO_OK; }
    VEMO_RESULT SubmitInput() override { return VEMO_OK; }
    VEMO_RESULT SubmitToEncoder() override { return VEMO_OK; }
    VEMO_RESULT WaitForNextFrame() override { return VEMO_OK; }
    // Both times are left unwritten, as with the codec list above.
    VEMO_RESULT GetFrameTiming(int64_t*, int64_t*) override { return VEMO_OK; }
    VEMO_RESULT SubmitCursor(vemo::VemoSurface*) override { return VEMO_OK; }
    // Every index is out of range, as if the list of codecs were empty.
    VEMO_RESULT GetCodecAt(uint32_t, tarn::VideoCodecRecord*) override { return VEMO_OUT_OF_RANGE; }
    VEMO_RESULT ReleaseResources() override { return VEMO_OK; }
    VEMO_RESULT SubmitLayer(const nerin::NerinLayer*) override { return VEMO_OK; }
    VEMO_RESULT Compose() override { return VEMO_OK; }
};

// A streaming server with the properties the driver settings forward to, and
// a settings file written and read with the framework's section storage:
// "Headset" (the server), "Application" (its storage), "Display" (the pipeline).
class FakeNerinServer : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<nerin::NerinServer>> {
public:
    // Creates the pipeline as well, so GetVideoPipeline works without any further setup.
    explicit FakeNerinServer(const std::wstring& settingsFile);

    // Until this has been called with a storage, GetStorage answers VEMO_NOT_INITIALIZED.
    VEMO_RESULT SetStorage(vemo::VemoPropertyStorageEx* pStorage) override;
    // Succeeds when the file cannot be read. The one failure it reports is the one asked for with
    // failLoadOf.
    VEMO_RESULT LoadSettings() override;
    VEMO_RESULT SaveSettings() override;
    VEMO_RESULT GetVideoPipeline(nerin::NerinVideoCompositor** ppPipeline) override;
    VEMO_RESULT GetStorage(vemo::VemoPropertyStorageEx** ppStorage) override;

    // The rest of the face does nothing here.
    VEMO_RESULT Initialize(vemo::VemoContext*) override { return VEMO_OK; }
    VEMO_RESULT Stop() override { return VEMO_OK; }
    VEMO_RESULT AddSessionCipher(const char*, nerin::NerinCipher*) override { return VEMO_OK; }
    VEMO_RESULT AddCallback(nerin::NerinServerCallback*) override { return VEMO_OK; }
    VEMO_RESULT RemoveCallback(nerin::NerinServerCallback*) override { return VEMO_OK; }
    // The output pointer is not touched, so the result code has to be checked before it is used.
    VEMO_RESULT GetAudioPipeline(nerin::NerinAudioOutput**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT SetVideoPipeline(nerin::NerinVideoCompositor*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SetAudioPipeline(nerin::NerinAudioOutput*) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT GetUser(int32_t, nerin::NerinUser**) override { return VEMO_OUT_OF_RANGE; }
    VEMO_RESULT GetQoS(nerin::NerinQoS**) override { return VEMO_NOT_FOUND; }
    VEMO_RESULT SetQoS(nerin::NerinQoS*) override { return VEMO_OK; }
    VEMO_RESULT GetManagementServer(vemo::VemoInterface**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT SetVideoCodecPriority(tarn::VideoCodecPriority*) override { return VEMO_OK; }
    VEMO_RESULT SetAudioCodecPriority(tarn::AudioCodecPriority*) override { return VEMO_OK; }

    // Lends the pointer without adding a reference, unlike GetVideoPipeline. It is null after
    // RemovePipeline.
    FakeVideoPipeline* Pipeline() { return m_pPipeline.GetPtr(); }
    // Drops the server's own reference, which lets a test see how callers cope with a server that
    // has no pipeline.
    void RemovePipeline() { m_pPipeline.Reset(); }

    // Raised on entry to SaveSettings, so saves that fail are counted too.
    int saveCount = 0;
    int loadCount = 0;
    // A LoadSettings of a path ending in this text fails.
    std::wstring failLoadOf;
    // "CfgPath" at each LoadSettings.
    std::vector<std::wstring> loadedPaths;

private:
    // Set by the constructor and emptied by RemovePipeline; nothing puts a new one in its place.
    vemo::VemoInterfacePtr_T<FakeVideoPipeline> m_pPipeline;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> m_pStorage;
};

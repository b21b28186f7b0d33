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
    FakeVideoPipeline();
};

// A streaming server with the properties the driver settings forward to, and
// a settings file written and read with the framework's section storage:
// "Headset" (the server), "Application" (its storage), "Display" (the pipeline).
class FakeNerinServer : public vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageExImpl<nerin::NerinServer>> {
public:
    explicit FakeNerinServer(const std::wstring& settingsFile);

    VEMO_RESULT SetStorage(vemo::VemoPropertyStorageEx* pStorage) override;
    VEMO_RESULT LoadSettings() override;
    VEMO_RESULT SaveSettings() override;
    VEMO_RESULT GetVideoPipeline(nerin::NerinVideoCompositor** ppPipeline) override;
    VEMO_RESULT GetStorage(vemo::VemoPropertyStorageEx** ppStorage) override;

    FakeVideoPipeline* Pipeline() { return m_pPipeline.GetPtr(); }
    void RemovePipeline() { m_pPipeline.Reset(); }

    int saveCount = 0;
    int loadCount = 0;
    // A LoadSettings of a path ending in this text fails.
    std::wstring failLoadOf;
    // "CfgPath" at each LoadSettings.
    std::vector<std::wstring> loadedPaths;

private:
    vemo::VemoInterfacePtr_T<FakeVideoPipeline> m_pPipeline;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> m_pStorage;
};

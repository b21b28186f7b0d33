#pragma once

#include <functional>
#include <string>
#include <vector>

#include "NerinVideoCompositorBase.h"
#include "TrackableDeviceBase.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"

// A compositor that records the frame road the display driver drives
// (layers, composition, pacing, encoding) and carries a pose manager of its
// own, as the video pipeline carries the headset's.
class RecordingCompositor final
    : public vemo::VemoInterfaceImpl<
          nerin::NerinVideoCompositorBase<vemo::VemoPropertyStorageExImpl<nerin::NerinVideoCompositor>>> {
public:
    struct Layer {
        nerin::NerinLayer record;
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> surfaces[nerin::NERIN_EYE_COUNT];
    };

    RecordingCompositor() : m_pPoseManager(new TrackableDevice("/hmd")) {
        const vemo::VemoVariant none{};
        using vemo::VemoScopedVariant;
        const auto declare = [&](const wchar_t* name, vemo::VEMO_VARIANT_TYPE type, const vemo::VemoVariant& value) {
            m_PropertiesInfo[name] = std::make_shared<vemo::VemoPropertyInfoImpl>(
                name, name, type, 0, value, none, none, vemo::VEMO_PROPERTY_ACCESS_FULL, nullptr);
        };
        declare(L"EyeResolution", vemo::VEMO_VARIANT_SIZE, VemoScopedVariant(vemo::VemoSize{64, 64}));
        declare(L"FrameRate", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(90.0f));
        declare(L"IPD", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(0.064f));
        declare(L"FOV", vemo::VEMO_VARIANT_FLOAT_SIZE, VemoScopedVariant(vemo::VemoFloatSize{1.5f, 1.5f}));
    }

    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) override {
        if (iid == nerin::NerinTrackedDevice::IID()) {
            return m_pPoseManager->QueryInterface(iid, ppInterface);
        }
        return VemoInterfaceImpl::QueryInterface(iid, ppInterface);
    }

    VEMO_RESULT GetStatus() override { return status; }
    VEMO_RESULT SubmitLayer(const nerin::NerinLayer* pLayer) override {
        Layer layer;
        layer.record = *pLayer;
        for (int eye = 0; eye < nerin::NERIN_EYE_COUNT; ++eye) {
            layer.surfaces[eye] = pLayer->pEyeSurface[eye];
        }
        layers.push_back(std::move(layer));
        calls.push_back("SubmitLayer");
        return VEMO_OK;
    }
    VEMO_RESULT Compose() override {
        calls.push_back("Compose");
        if (onCompose) {
            onCompose();
        }
        return composeResult;
    }
    VEMO_RESULT SubmitInput() override { return calls.push_back("SubmitInput"), VEMO_OK; }
    VEMO_RESULT WaitForNextFrame() override { return calls.push_back("WaitForNextFrame"), VEMO_OK; }
    VEMO_RESULT SubmitToEncoder() override { return calls.push_back("SubmitToEncoder"), VEMO_OK; }

    TrackableDevice& PoseManager() { return *m_pPoseManager; }
    // The frame identifiers of the layers handed over so far.
    std::vector<uint64_t> FrameIds() const {
        std::vector<uint64_t> ids;
        for (const Layer& layer : layers) {
            ids.push_back(layer.record.pose.frameId);
        }
        return ids;
    }

    VEMO_RESULT status = 0;
    VEMO_RESULT composeResult = VEMO_OK;
    std::function<void()> onCompose;
    std::vector<Layer> layers;
    std::vector<std::string> calls;

private:
    vemo::VemoInterfacePtr_T<TrackableDevice> m_pPoseManager;
};

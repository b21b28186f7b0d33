#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "D3D11Ref.h"
#include "VRTypes.h"
#include "VemoRuntime.h"

// The shared textures the driver made for the host's compositor (sets of
// three, each wrapped in a framework surface without a copy) and the sync
// textures it opened, by shared handle. Not locked: the display driver
// changes it only under its display lock.
class SwapTextureMap {
public:
    static constexpr int32_t kTexturesPerSet = 3;
    // The format of the host's depth textures: sampled, never rendered to.
    static constexpr uint32_t kDepthFormat = DXGI_FORMAT_R32G8X24_TYPELESS;

    struct Entry {
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> surface;  // none for a sync texture
        D3D11Ref<ID3D11Texture2D> texture;
        uint32_t processId = 0;  // 0 for a sync texture
        uint64_t setId = 0;      // 0 for a sync texture
        int32_t index = -1;      // within the set; -1 for a sync texture
    };

    // Makes the three textures of a set for the process and writes their
    // handles. On failure every texture of the set is gone again, the
    // handles are 0, and the error names the step and its result.
    bool CreateSet(ID3D11Device* pDevice, vemo::VemoContext* pContext, uint32_t processId,
                   const vr::SwapTextureSetDesc_t& desc, vr::SharedTextureHandle_t (&handles)[kTexturesPerSet],
                   uint64_t* pSetId, std::wstring* pError);
    // Removes the whole set the handle belongs to; its set identifier, or
    // nothing when the handle is not known.
    bool DestroySet(vr::SharedTextureHandle_t handle, uint64_t* pSetId);
    // Removes every entry of the process (the sync textures are process 0's).
    void DestroyProcess(uint32_t processId);
    // An opened sync texture; a stale entry under the same value goes.
    void AddSyncTexture(vr::SharedTextureHandle_t handle, D3D11Ref<ID3D11Texture2D> texture);
    const Entry* Find(vr::SharedTextureHandle_t handle) const;
    void Clear();
    size_t Size() const { return m_Entries.size(); }

private:
    // One more set made by any driver of the process: the first is 1.
    static std::atomic<uint64_t> s_SetCounter;

    std::map<vr::SharedTextureHandle_t, Entry> m_Entries;
};

/*
 * Creates sets of shared Direct3D 11 textures and keeps them in a map keyed by shared handle, so
 * that a handle leads back to its texture and surface. The entries of a set carry one set id,
 * which lets any one of its handles remove the whole set; the process id does the same for
 * everything a process created. Textures added by AddSyncTexture live in the same map.
 */
#include "SwapTextureMap.h"

#include "TraceAdapter.h"
#include "WideFormatter.h"

std::atomic<uint64_t> SwapTextureMap::s_SetCounter{0};

namespace {

// The cast prints a negative result in its usual form, for example E_FAIL as 0x80004005.
std::wstring StepFailed(const wchar_t* step, int32_t index, int32_t code) {
    return vemo::FormatWide(L"%s failed for texture %d, result 0x%X", step, index, static_cast<uint32_t>(code));
}

}  // namespace

bool SwapTextureMap::CreateSet(ID3D11Device* pDevice, vemo::VemoContext* pContext, uint32_t processId,
                               const vr::SwapTextureSetDesc_t& desc,
                               vr::SharedTextureHandle_t (&handles)[kTexturesPerSet], uint64_t* pSetId,
                               std::wstring* pError) {
    // The counter is shared by all maps, so two of them do not hand out the same id. Counting up
    // first makes the first id 1. A failed call uses up its id too and still reports it.
    const uint64_t setId = ++s_SetCounter;
    *pSetId = setId;
    for (vr::SharedTextureHandle_t& handle : handles) {
        handle = 0;
    }
    D3D11_TEXTURE2D_DESC textureDesc{};
    textureDesc.Width = desc.nWidth;
    textureDesc.Height = desc.nHeight;
    textureDesc.MipLevels = 1;
    textureDesc.ArraySize = 1;
    textureDesc.Format = static_cast<DXGI_FORMAT>(desc.nFormat);
    textureDesc.SampleDesc = {desc.nSampleCount, 0};
    textureDesc.Usage = D3D11_USAGE_DEFAULT;
    textureDesc.BindFlags = desc.nFormat == kDepthFormat ? D3D11_BIND_SHADER_RESOURCE
                                                         : D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    textureDesc.CPUAccessFlags = 0;
    // GetSharedHandle below yields a handle only for a texture created with this flag.
    textureDesc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;

    // Takes back a half-made set: a failure at index 1 erases the entry of index 0 and zeroes its
    // handle. Other sets keep theirs, as their ids differ.
    const auto fail = [&](std::wstring error) {
        for (auto it = m_Entries.begin(); it != m_Entries.end();) {
            it = it->second.setId == setId ? m_Entries.erase(it) : std::next(it);
        }
        for (vr::SharedTextureHandle_t& handle : handles) {
            handle = 0;
        }
        *pError = std::move(error);
        return false;
    };
    if (pDevice == nullptr || pContext == nullptr) {
        return fail(L"no Direct3D 11 device");
    }
    for (int32_t index = 0; index < kTexturesPerSet; ++index) {
        Entry entry;
        entry.processId = processId;
        entry.setId = setId;
        entry.index = index;
        HRESULT hr = pDevice->CreateTexture2D(&textureDesc, nullptr, entry.texture.Receive());
        if (FAILED(hr) || !entry.texture) {
            return fail(StepFailed(L"CreateTexture2D", index, hr));
        }
        const VEMO_RESULT result = pContext->CreateSurfaceFromDX11Native(entry.texture.Get(), &entry.surface);
        if (result != VEMO_OK || !entry.surface) {
            return fail(StepFailed(L"CreateSurfaceFromDX11Native", index, result));
        }
        // The handle obtained this way is not an NT handle and must not go to CloseHandle; it
        // stays valid while the texture lives, which the entry's reference ensures.
        const D3D11Ref<IDXGIResource> resource = entry.texture.Query<IDXGIResource>();
        HANDLE shared = nullptr;
        hr = resource ? resource->GetSharedHandle(&shared) : E_NOINTERFACE;
        if (FAILED(hr) || shared == nullptr) {
            return fail(StepFailed(L"GetSharedHandle", index, hr));
        }
        const auto handle = static_cast<vr::SharedTextureHandle_t>(reinterpret_cast<uintptr_t>(shared));
        // Stored only once every step has succeeded, so an entry made here has both texture and
        // surface. An older entry under the same handle value is replaced.
        m_Entries.insert_or_assign(handle, std::move(entry));
        handles[index] = handle;
    }
    return true;
}

bool SwapTextureMap::DestroySet(vr::SharedTextureHandle_t handle, uint64_t* pSetId) {
    const auto found = m_Entries.find(handle);
    if (found == m_Entries.end()) {
        return false;
    }
    // Copied out because the loop erases the found entry as well, after which the iterator is no
    // longer valid.
    const uint64_t setId = found->second.setId;
    *pSetId = setId;
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        it = it->second.setId == setId ? m_Entries.erase(it) : std::next(it);
    }
    return true;
}

void SwapTextureMap::DestroyProcess(uint32_t processId) {
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        it = it->second.processId == processId ? m_Entries.erase(it) : std::next(it);
    }
}

// Only the texture is set; the other fields keep the defaults of Entry, so there is no surface to
// use.
void SwapTextureMap::AddSyncTexture(vr::SharedTextureHandle_t handle, D3D11Ref<ID3D11Texture2D> texture) {
    Entry entry;
    entry.texture = std::move(texture);
    m_Entries.insert_or_assign(handle, std::move(entry));
}

// Null for an unknown handle. The pointer leads into the map and must not be used after its entry
// is erased.
const SwapTextureMap::Entry* SwapTextureMap::Find(vr::SharedTextureHandle_t handle) const {
    const auto found = m_Entries.find(handle);
    return found != m_Entries.end() ? &found->second : nullptr;
}

// The set counter runs on, so sets created afterwards get new ids.
void SwapTextureMap::Clear() { m_Entries.clear(); }

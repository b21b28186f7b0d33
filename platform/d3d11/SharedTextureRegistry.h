#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "D3D11StandIn.h"

namespace d3d11 {

struct TextureStorage;

// The process-wide names of shared textures. A handle is never given out
// twice, so the handle of a destroyed texture finds nothing.
class SharedTextureRegistry {
public:
    static SharedTextureRegistry& Instance();

    HANDLE Add(const std::shared_ptr<TextureStorage>& pStorage);
    // Null for an unknown handle or a texture already destroyed.
    std::shared_ptr<TextureStorage> Find(HANDLE handle);
    void Remove(HANDLE handle);

private:
    std::mutex m_Lock;
    uint64_t m_NextHandle = 0x40000000;  // clear of null and of small numbers
    std::map<uint64_t, std::weak_ptr<TextureStorage>> m_Textures;
};

}  // namespace d3d11

#include "SharedTextureRegistry.h"

namespace d3d11 {

SharedTextureRegistry& SharedTextureRegistry::Instance() {
    // Never destroyed: textures may go at exit after the registry would have.
    static auto* pRegistry = new SharedTextureRegistry();
    return *pRegistry;
}

HANDLE SharedTextureRegistry::Add(const std::shared_ptr<TextureStorage>& pStorage) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_NextHandle += 4;
    m_Textures[m_NextHandle] = pStorage;
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(m_NextHandle));
}

std::shared_ptr<TextureStorage> SharedTextureRegistry::Find(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Textures.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_Textures.end() ? nullptr : it->second.lock();
}

void SharedTextureRegistry::Remove(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Textures.erase(reinterpret_cast<uintptr_t>(handle));
}

}  // namespace d3d11

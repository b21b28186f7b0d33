#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "LibraryLoader.h"
#include "VemoRuntime.h"

// Told when a helper lets go of the runtime library, so that whoever keeps
// its trace or debug pointers drops them. Called without the helper's lock
// held and before the library is unloaded.
class VemoFactoryHelperObserver {
public:
    // The factory, trace and debug pointers are gone (reset or last Terminate).
    virtual void OnRuntimeReset() = 0;
    // The helper itself is being destroyed (process exit for the global one).
    virtual void OnHelperDestroyed() = 0;

protected:
    ~VemoFactoryHelperObserver() = default;
};

// Loads the framework runtime library once per process, keeps its factory,
// trace and debug objects, and creates components of component libraries.
class VemoFactoryHelper {
public:
    static constexpr const char* kRuntimeLibraryName = "libvemort64.so";
    static constexpr const char* kComponentLibraryName = "libvemo-component-ffmpeg64.so";

    explicit VemoFactoryHelper(vemo::LibraryLoader& loader = vemo::GetSystemLibraryLoader());
    ~VemoFactoryHelper();
    VemoFactoryHelper(const VemoFactoryHelper&) = delete;
    VemoFactoryHelper& operator=(const VemoFactoryHelper&) = delete;

    VEMO_RESULT Init();
    VEMO_RESULT Terminate();

    // Loads the component library (once) and asks it for a component.
    VEMO_RESULT CreateExternalComponent(vemo::VemoContext* pContext, const wchar_t* componentId,
                                        vemo::VemoComponent** ppComponent);
    VEMO_RESULT CreateExternalComponent(vemo::VemoContext* pContext, const wchar_t* componentId,
                                        vemo::VemoComponent** ppComponent, const std::string& libraryName);

    vemo::VemoFactory* GetFactory() const { return m_pFactory.load(); }
    vemo::VemoDebug* GetDebug() const { return m_pDebug.load(); }
    vemo::VemoTrace* GetTrace() const { return m_pTrace.load(); }
    uint64_t GetRuntimeVersion() const { return m_RuntimeVersion; }
    int32_t GetRefCount() const { return m_RefCount.load(); }
    int32_t GetComponentLibraryLoadCount(const std::string& libraryName) const;

    // A further entry point of the loaded runtime library ("VemoCreateVirtualAudioManager");
    // null when the runtime is not loaded or does not export it.
    void* GetRuntimeSymbol(const char* name) const;

    // Observers of resets; each is added once.
    void AddObserver(VemoFactoryHelperObserver* pObserver);
    void RemoveObserver(VemoFactoryHelperObserver* pObserver);

    // Where a library is looked for first: the folder of this code's module.
    void SetModuleFolder(const std::string& folder) { m_ModuleFolder = folder; }

private:
    struct ComponentLibrary {
        void* handle = nullptr;
        std::atomic<int32_t> loadCount{0};
        std::string fileName;
    };

    void* LoadLibrary(const std::string& fileName);
    // Clears the pointers and hands back the library to unload once the
    // observers have been told (outside the lock).
    void* ResetLocked();
    void FinishReset(void* handle);
    std::vector<VemoFactoryHelperObserver*> CopyObservers() const;

    vemo::LibraryLoader& m_Loader;
    mutable std::recursive_mutex m_Lock;
    std::string m_ModuleFolder;
    void* m_hLibrary = nullptr;
    std::atomic<vemo::VemoFactory*> m_pFactory{nullptr};
    std::atomic<vemo::VemoDebug*> m_pDebug{nullptr};
    std::atomic<vemo::VemoTrace*> m_pTrace{nullptr};
    uint64_t m_RuntimeVersion = 0;
    std::atomic<int32_t> m_RefCount{0};
    std::list<ComponentLibrary> m_ComponentLibraries;
    mutable std::mutex m_ObserverLock;
    std::vector<VemoFactoryHelperObserver*> m_Observers;
};

extern VemoFactoryHelper g_VemoFactoryHelper;

#include "VemoFactoryHelper.h"

#include <strings.h>

#include <algorithm>

// Made before any other static object and destroyed after them all: the
// driver library attaches to it while it is being loaded.
VemoFactoryHelper g_VemoFactoryHelper __attribute__((init_priority(101)));

namespace {

std::string DefaultModuleFolder() {
    static const char anchor = 0;
    return vemo::GetModuleFolder(&anchor);
}

}  // namespace

VemoFactoryHelper::VemoFactoryHelper(vemo::LibraryLoader& loader)
    : m_Loader(loader), m_ModuleFolder(DefaultModuleFolder()) {}

VemoFactoryHelper::~VemoFactoryHelper() {
    void* handle = nullptr;
    bool reset = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (m_hLibrary != nullptr && m_RefCount.fetch_sub(1) <= 1) {
            m_RefCount = 0;
            handle = ResetLocked();
            reset = true;
        }
        // Component libraries are never unloaded: components may outlive us.
        m_ComponentLibraries.clear();
    }
    for (VemoFactoryHelperObserver* pObserver : CopyObservers()) {
        if (reset) {
            pObserver->OnRuntimeReset();
        }
        pObserver->OnHelperDestroyed();
    }
    if (handle != nullptr) {
        m_Loader.Unload(handle);
    }
}

std::vector<VemoFactoryHelperObserver*> VemoFactoryHelper::CopyObservers() const {
    std::lock_guard<std::mutex> lock(m_ObserverLock);
    return m_Observers;
}

void VemoFactoryHelper::AddObserver(VemoFactoryHelperObserver* pObserver) {
    if (pObserver == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_ObserverLock);
    if (std::find(m_Observers.begin(), m_Observers.end(), pObserver) == m_Observers.end()) {
        m_Observers.push_back(pObserver);
    }
}

void VemoFactoryHelper::RemoveObserver(VemoFactoryHelperObserver* pObserver) {
    std::lock_guard<std::mutex> lock(m_ObserverLock);
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), pObserver), m_Observers.end());
}

void* VemoFactoryHelper::GetRuntimeSymbol(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_hLibrary != nullptr ? m_Loader.Symbol(m_hLibrary, name) : nullptr;
}

void* VemoFactoryHelper::LoadLibrary(const std::string& fileName) {
    // Beside the calling module first, then the default search path; never
    // the working folder.
    if (!m_ModuleFolder.empty()) {
        const std::string besideUs = m_ModuleFolder + "/" + fileName;
        if (m_Loader.FileExists(besideUs)) {
            if (void* handle = m_Loader.Load(besideUs)) {
                return handle;
            }
        }
    }
    return m_Loader.Load(fileName);
}

void* VemoFactoryHelper::ResetLocked() {
    void* handle = m_hLibrary;
    m_hLibrary = nullptr;
    m_pFactory = nullptr;
    m_pDebug = nullptr;
    m_pTrace = nullptr;
    m_RuntimeVersion = 0;
    return handle;
}

void VemoFactoryHelper::FinishReset(void* handle) {
    for (VemoFactoryHelperObserver* pObserver : CopyObservers()) {
        pObserver->OnRuntimeReset();
    }
    if (handle != nullptr) {
        m_Loader.Unload(handle);
    }
}

VEMO_RESULT VemoFactoryHelper::Init() {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // Nothing was published before a failure here, so nobody is told.
    auto fail = [this](VEMO_RESULT result) {
        m_Loader.Unload(ResetLocked());
        return result;
    };
    if (m_hLibrary != nullptr) {
        ++m_RefCount;
        return VEMO_OK;
    }

    m_hLibrary = LoadLibrary(kRuntimeLibraryName);
    if (m_hLibrary == nullptr) {
        return VEMO_FAIL;
    }

    // Any failure from here leaves the helper unloaded, so a later Init retries.
    auto init = reinterpret_cast<VemoInit_Fn>(m_Loader.Symbol(m_hLibrary, VEMO_INIT_FUNCTION_NAME));
    if (init == nullptr) {
        return fail(VEMO_FAIL);
    }
    vemo::VemoFactory* pFactory = nullptr;
    VEMO_RESULT res = init(vemo::VEMO_FULL_VERSION, &pFactory);
    if (res != VEMO_OK || pFactory == nullptr) {
        return fail(res != VEMO_OK ? res : VEMO_FAIL);
    }

    auto queryVersion =
        reinterpret_cast<VemoQueryVersion_Fn>(m_Loader.Symbol(m_hLibrary, VEMO_QUERY_VERSION_FUNCTION_NAME));
    if (queryVersion == nullptr) {
        return fail(VEMO_FAIL);
    }
    uint64_t version = 0;
    res = queryVersion(&version);
    if (res != VEMO_OK) {
        return fail(res);
    }

    vemo::VemoTrace* pTrace = nullptr;
    vemo::VemoDebug* pDebug = nullptr;
    if (pFactory->GetTrace(&pTrace) != VEMO_OK || pTrace == nullptr || pFactory->GetDebug(&pDebug) != VEMO_OK ||
        pDebug == nullptr) {
        return fail(VEMO_FAIL);
    }

    m_pFactory = pFactory;
    m_pTrace = pTrace;
    m_pDebug = pDebug;
    m_RuntimeVersion = version;
    ++m_RefCount;
    return VEMO_OK;
}

VEMO_RESULT VemoFactoryHelper::Terminate() {
    void* handle = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (m_hLibrary == nullptr || --m_RefCount > 0) {
            return VEMO_OK;
        }
        m_RefCount = 0;
        handle = ResetLocked();
    }
    FinishReset(handle);
    return VEMO_OK;
}

VEMO_RESULT VemoFactoryHelper::CreateExternalComponent(vemo::VemoContext* pContext, const wchar_t* componentId,
                                                       vemo::VemoComponent** ppComponent) {
    return CreateExternalComponent(pContext, componentId, ppComponent, kComponentLibraryName);
}

VEMO_RESULT VemoFactoryHelper::CreateExternalComponent(vemo::VemoContext* pContext, const wchar_t* componentId,
                                                       vemo::VemoComponent** ppComponent,
                                                       const std::string& libraryName) {
    if (pContext == nullptr) {
        return VEMO_INVALID_ARG;
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    ComponentLibrary* pEntry = nullptr;
    for (ComponentLibrary& entry : m_ComponentLibraries) {
        if (strcasecmp(entry.fileName.c_str(), libraryName.c_str()) == 0) {
            pEntry = &entry;
            break;
        }
    }
    if (pEntry != nullptr) {
        ++pEntry->loadCount;
    } else {
        void* handle = LoadLibrary(libraryName);
        if (handle == nullptr) {
            return VEMO_FAIL;
        }
        pEntry = &m_ComponentLibraries.emplace_back();
        pEntry->handle = handle;
        pEntry->loadCount = 1;
        pEntry->fileName = libraryName;
    }
    auto create =
        reinterpret_cast<VemoCreateComponentInt_Fn>(m_Loader.Symbol(pEntry->handle, VEMO_CREATE_COMPONENT_FUNCTION_NAME));
    if (create == nullptr) {
        return VEMO_FAIL;
    }
    return create(pContext, componentId, ppComponent);
}

int32_t VemoFactoryHelper::GetComponentLibraryLoadCount(const std::string& libraryName) const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (const ComponentLibrary& entry : m_ComponentLibraries) {
        if (strcasecmp(entry.fileName.c_str(), libraryName.c_str()) == 0) {
            return entry.loadCount.load();
        }
    }
    return 0;
}

#pragma once

#include <string>

namespace vemo {

// Loads shared libraries and resolves their entry points. Tests replace it.
class LibraryLoader {
public:
    virtual ~LibraryLoader() = default;

    // Loads by absolute path, or by bare file name from the default search path.
    virtual void* Load(const std::string& pathOrName) = 0;
    virtual void* Symbol(void* handle, const char* name) = 0;
    virtual void Unload(void* handle) = 0;
    virtual bool FileExists(const std::string& path) = 0;
};

// The process's loader (dlopen). Never searches the working directory.
LibraryLoader& GetSystemLibraryLoader();

// Folder of the loaded module that contains the given address, without a
// trailing slash; empty when it cannot be found.
std::string GetModuleFolder(const void* addressInModule);

}  // namespace vemo

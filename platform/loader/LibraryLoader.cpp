/*
 * Wraps dlopen, dlsym and dlclose behind the LibraryLoader interface and finds the folder of a
 * loaded module. One static loader serves the whole process.
 */
#include "LibraryLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemo {

namespace {

class DlLibraryLoader final : public LibraryLoader {
public:
    void* Load(const std::string& pathOrName) override {
        // A relative path with a slash would resolve against the working folder.
        if (pathOrName.empty() || (pathOrName.find('/') != std::string::npos && pathOrName[0] != '/')) {
            return nullptr;
        }
        // RTLD_NOW makes unresolved functions fail here rather than at their first call.
        return dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    void* Symbol(void* handle, const char* name) override {
        // A null handle is RTLD_DEFAULT to dlsym on Linux and would search the whole process.
        return handle != nullptr ? dlsym(handle, name) : nullptr;
    }

    void Unload(void* handle) override {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }

    bool FileExists(const std::string& path) override {
        struct stat st {};
        // Follows symbolic links; folders and devices don't count.
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
};

}  // namespace

LibraryLoader& GetSystemLibraryLoader() {
    static DlLibraryLoader loader;
    return loader;
}

std::string GetModuleFolder(const void* addressInModule) {
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/') {
        // The main program is reported by its invocation name.
        char resolved[4096];
        // readlink adds no terminating zero, so the length it returns is used below.
        const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
        if (n <= 0) {
            return {};
        }
        path.assign(resolved, static_cast<size_t>(n));
    }
    const size_t slash = path.rfind('/');
    // "/usr/lib/a.so" gives "/usr/lib"; "/a.so" gives "/", the one result that ends in a slash.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace vemo

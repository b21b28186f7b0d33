#pragma once

#include <string>
#include <vector>

// The host's path registry (openvrpaths.vrpath): where the host's runtime,
// configuration and logs live, and which driver folders it loads.
struct OpenVRPaths {
    std::vector<std::wstring> config;
    std::vector<std::wstring> runtime;
    std::vector<std::wstring> log;
    std::vector<std::wstring> externalDrivers;

    bool IsEmpty() const { return config.empty() && runtime.empty() && log.empty() && externalDrivers.empty(); }

    enum class ReadResult { kRead, kCannotRead, kUnparsable };
    // Replaces the lists with the file's (only when it parses). Each list is
    // its array's texts in order, normalized, without repeats; what is not a
    // text, or empty, is passed over (traced).
    ReadResult Read(const std::wstring& path);

    // Doubled slashes collapsed until none is left, one slash appended when
    // the path does not end in one ("/x////y" gives "/x/y/").
    static std::wstring NormalizePath(std::wstring path);

    // The folder one level above the library's folder, without a trailing
    // slash: the registered driver root ("<root>/bin/linux64") is a leading
    // part of it.
    static std::wstring RegistrationRoot(const std::wstring& moduleFolder);

    // True when an external driver folder is the leading part of the root,
    // character by character over the folder's length.
    bool IsDriverRegistered(const std::wstring& registrationRoot) const;
};

#include "DriverRegistration.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "StringUtils.h"

extern char** environ;

namespace DriverRegistration {

std::string FindTool(const OpenVRPaths& paths) {
    for (const std::wstring& runtime : paths.runtime) {
        // Each folder ends with its slash.
        const std::string tool = vemo::ConvertUtf16ToUtf8(runtime) + kToolPath;
        std::error_code error;
        if (std::filesystem::is_regular_file(tool, error)) {
            return tool;
        }
    }
    return {};
}

std::vector<std::string> CommandLine(const std::string& tool, bool add, const std::string& root) {
    return {tool, add ? "adddriver" : "removedriver", root};
}

int RunTool(const std::vector<std::string>& argv, const std::string& workingFolder) {
    if (argv.empty()) {
        return -1;
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Register(const OpenVRPaths& paths, const std::string& root, bool add, const Runner& runner) {
    if (paths.runtime.empty()) {
        std::fputs("SteamVR is not installed.\n", stderr);
        return 0;
    }
    if (root.empty()) {
        std::fputs("The driver's folder cannot be found.\n", stderr);
        return 0;
    }
    const std::string tool = FindTool(paths);
    if (tool.empty()) {
        return 0;
    }
    std::error_code error;
    const std::string workingFolder = std::filesystem::current_path(error).string();
    const std::vector<std::string> argv = CommandLine(tool, add, root);
    const int exitCode = runner(argv, workingFolder);
    if (exitCode != 0) {
        std::string line;
        for (const std::string& argument : argv) {
            line += (line.empty() ? "\"" : " \"") + argument + "\"";
        }
        std::fprintf(stderr, "Failed to run %s (exit code %d)\n", line.c_str(), exitCode);
        return 0;
    }
    std::fputs("Success!", stdout);
    std::fflush(stdout);
    return 1;
}

}  // namespace DriverRegistration

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "OpenVRPaths.h"

// Registering the driver folder with the host: the host's path-registration
// tool is run with an argument vector (never through a shell) and waited for.
namespace DriverRegistration {

// The tool below each runtime folder of the host's path registry.
inline constexpr const char* kToolPath = "bin/linux64/vrpathreg";

// Runs the program with those arguments (argv[0] is the program) in that
// working folder and waits; the exit code, or -1 when it could not start or
// did not exit normally.
using Runner = std::function<int(const std::vector<std::string>& argv, const std::string& workingFolder)>;

// The first runtime folder's tool that exists; empty when none does.
std::string FindTool(const OpenVRPaths& paths);

// tool, "adddriver" or "removedriver", root.
std::vector<std::string> CommandLine(const std::string& tool, bool add, const std::string& root);

// posix_spawn, no shell, descriptors other than the standard ones closed in
// the child by their close-on-exec flags.
int RunTool(const std::vector<std::string>& argv, const std::string& workingFolder);

// 1 when the tool ran and exited 0; 0 with a message on the error stream
// otherwise. An empty root is refused before anything runs.
int Register(const OpenVRPaths& paths, const std::string& root, bool add, const Runner& runner = RunTool);

}  // namespace DriverRegistration

#pragma once

#include <string>

// A finished command line: its exit status (-1 when it did not exit) and
// what it wrote to stdout and stderr together.
struct CommandRun {
    int status = -1;
    std::string output;
};

// Runs a command line made of the test's own paths through the shell.
CommandRun RunCommand(const std::string& command);

// A loopback UDP port that was free a moment ago.
int FreeUdpPort();
// A loopback TCP port that was free a moment ago; with a ceiling, one below
// it (settings that cap the port); 0 when none was found.
int FreeTcpPort(int below = 65536);

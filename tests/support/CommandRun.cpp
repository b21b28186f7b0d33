/*
 * Runs shell commands to their end and finds free loopback ports. RunCommand joins both output
 * streams in one string and then collects the exit status. The port functions share one helper
 * that binds a socket, reads back its port and closes it, so nothing reserves the port afterwards.
 */
#include "CommandRun.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

CommandRun RunCommand(const std::string& command) {
    CommandRun run;
    std::FILE* pPipe = popen((command + " 2>&1").c_str(), "r");
    if (pPipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer{};
    size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pPipe)) > 0) {
        run.output.append(buffer.data(), read);
    }
    // All output is read before pclose, since closing the pipe earlier would cut off a child that
    // is still writing.
    const int status = pclose(pPipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

namespace {

// Port 0 lets the kernel choose, any other port is tested as given; 0 comes back on failure.
int FreePort(int type, int port = 0) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace

int FreeUdpPort() { return FreePort(SOCK_DGRAM); }
int FreeTcpPort(int below) {
    if (below > 65535) {
        return FreePort(SOCK_STREAM);
    }
    // The kernel's own picks lie above 32767: try ports below the ceiling.
    std::mt19937 random(std::random_device{}());
    // A ceiling of 50000 gives 20000 to 49999, a ceiling of 10000 gives 5000 to 9999.
    std::uniform_int_distribution<int> pick(std::min(20000, below / 2), below - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (const int port = FreePort(SOCK_STREAM, pick(random)); port != 0) {
            return port;
        }
    }
    return 0;
}

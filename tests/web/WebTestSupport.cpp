/*
 * Gives the web tests their tools: a handler that keeps the requests it was sent, a raw TCP
 * client, and helpers that run programs and wait on conditions. The handler's records are written
 * by the server's calls and read by the test, so both sides go through one mutex. The client holds
 * received bytes that no response has used yet in m_Pending, which Read and ClosedByServer share.
 * Waits on sockets and conditions count against a steady-clock deadline, so changes of the system
 * time do not stretch them.
 */
#include "WebTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

void RecordingHandler::OnRequest(tarn::WebServer::SessionContext* pContext) {
    SeenRequest seen;
    seen.path = pContext->GetPath();
    for (size_t i = 0; i < pContext->GetQueryParameterCount(); ++i) {
        const char* name = pContext->GetQueryParameterName(i);
        seen.query[name] = pContext->GetQueryParameter(name);
    }
    for (size_t i = 0; i < pContext->GetHeaderCount(); ++i) {
        const char* name = pContext->GetHeaderName(i);
        seen.headers[name] = pContext->GetHeader(name);
    }
    {
        // The request is stored before the answer goes out, so a test that has its response finds
        // the entry in Seen().
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Seen.push_back(seen);
    }
    const std::string body = m_Name + ":" + seen.path;
    pContext->RespondWithText(200, "OK", "text/plain", body.c_str());
}

void RecordingHandler::OnBody(tarn::WebServer::SessionContext*, const uint8_t* pData, size_t size) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Seen.empty()) {
        m_Seen.back().body.assign(reinterpret_cast<const char*>(pData), size);
    }
}

std::vector<SeenRequest> RecordingHandler::Seen() {
    // The copy is made under the lock, so the caller can walk it while further requests arrive.
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Seen;
}

RawClient::RawClient(uint16_t port) {
    m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves m_Fd at -1, which Connected() reports and the destructor skips.
    if (m_Fd >= 0 && ::connect(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

RawClient::~RawClient() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

bool RawClient::Send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, so the loop goes on from the first unsent byte.
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the test program.
        const ssize_t count = ::send(m_Fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<size_t>(count);
    }
    return true;
}

namespace {

// One receive within the time left; false on a close, a reset or the bound.
bool ReceiveSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    // The time left is worked out anew on each call, so many small pieces cannot extend the
    // caller's bound. The cast cuts to whole milliseconds: with 0.6 ms left the count is 0 and the
    // call gives up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char buffer[16384];
    const ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(count));
    return true;
}

}  // namespace

ClientResponse RawClient::Read(std::chrono::milliseconds bound) {
    ClientResponse response;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    size_t end = std::string::npos;
    // One receive can end inside the head or run past it. The search therefore covers all of
    // m_Pending, and what follows the head stays there for the body or the next response.
    while ((end = m_Pending.find("\r\n\r\n")) == std::string::npos) {
        if (!ReceiveSome(m_Fd, m_Pending, deadline)) {
            return response;
        }
    }
    response.head = m_Pending.substr(0, end + 4);
    m_Pending.erase(0, end + 4);
    // In "HTTP/1.1 200 OK" the number starts at offset 9, and atoi stops at the space behind 200.
    response.status = std::atoi(response.head.c_str() + std::strlen("HTTP/1.1 "));
    size_t length = 0;
    // The leading line break ties the match to the start of a header line. Without the field the
    // length stays 0 and the response completes with an empty body.
    const size_t field = response.head.find("\r\nContent-Length: ");
    if (field != std::string::npos) {
        length = std::strtoull(response.head.c_str() + field + std::strlen("\r\nContent-Length: "), nullptr, 10);
    }
    while (m_Pending.size() < length) {
        if (!ReceiveSome(m_Fd, m_Pending, deadline)) {
            return response;
        }
    }
    response.body = m_Pending.substr(0, length);
    m_Pending.erase(0, length);
    response.complete = true;
    return response;
}

bool RawClient::ClosedByServer(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry{m_Fd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::recv(m_Fd, buffer, sizeof(buffer), 0);
        // 0 is an orderly end and -1 an error such as a reset; both count as closed. Data that
        // comes first is kept for a later Read.
        if (count <= 0) {
            return true;
        }
        m_Pending.append(buffer, static_cast<size_t>(count));
    }
    return false;
}

void RawClient::Reset() {
    // Lingering with a time of 0 makes close send a reset.
    linger immediate{1, 0};
    ::setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof(immediate));
    ::close(m_Fd);
    m_Fd = -1;
}

int RunProgram(const std::vector<std::string>& argv, std::string* pOutput, std::chrono::seconds bound) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next; while it stayed open, the read loop would never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string output;
    bool killed = false;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd entry{pipeFds[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pOutput != nullptr) {
        *pOutput = output;
    }
    return killed || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
}

bool HaveProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        // For "/bin::/usr/bin" the folders end at 4, 5 and 14. The empty one in the middle is
        // skipped, and start = 15 then passes the size of 14 and ends the loop.
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tried before the clock is read, so it gets one chance even with a bound of
    // 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

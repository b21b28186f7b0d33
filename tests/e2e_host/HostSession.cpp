/*
 * Builds a sandbox of settings, free ports and a status block name, runs the host in it and
 * reaches that host through other programs: the headset client, curl and the status reader. The
 * constructor only prepares the files; Start spawns the process, and Wait or the destructor
 * collects it. m_Pid links these steps: it is positive while there is a child still to be
 * collected and -1 otherwise. The host writes its output to a file, which Start polls for the line
 * that means ready and which Output can read at any time, even after the end.
 */
#include "HostSession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Numbers the sessions of one test process. Together with the process id it keeps status block
// names apart, both within a process and between tests running in parallel.
std::atomic<int> s_Runs{0};

void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

}  // namespace

HostSession::HostSession(HostOptions options) : m_Options(std::move(options)) {
    m_AppData = m_Folder.File("appdata");
    m_StatusBlock = "/tarnvr-e2e-" + std::to_string(getpid()) + "-" + std::to_string(s_Runs.fetch_add(1));
    m_Port = static_cast<uint16_t>(FreeUdpPort());
    // The management server takes ports up to 32767.
    m_WebPort = static_cast<uint16_t>(FreeTcpPort(32768));
    // The log folder named here is the one Log() reads from.
    WriteFile(m_AppData + "/openvr/openvrpaths.vrpath",
              R"({"config": [], "runtime": [], "log": [")" + m_Folder.File("logs") +
                  R"("], "external_drivers": [")" + std::string(DRIVER_FOLDER) + R"("]})");
    std::filesystem::create_directories(m_Folder.File("logs"));
    std::string headset = R"("BindInterface": "127.0.0.1", "Port": )" + std::to_string(m_Port);
    if (!m_Options.headset.empty()) {
        // The extra members go behind the fixed ones after a comma, so they must be bare JSON
        // members: "Microphone": true ends up in the same object as BindInterface and Port. An
        // empty string adds no comma, which would break the JSON.
        headset += ", " + m_Options.headset;
    }
    std::string application =
        R"("EnableManagementServer": true, "ManagementServerPort": )" + std::to_string(m_WebPort);
    if (!m_Options.application.empty()) {
        application += ", " + m_Options.application;
    }
    WriteFile(m_AppData + "/Quorva/OpenVR/settings/settings.json",
              "{\"Headset\": {" + headset + "}, \"Application\": {" + application + "}}\n");
}

// The host has to be gone before the members are destroyed, because m_Folder holds the files it is
// using. Wait also bounds this: a host that ignores SIGTERM is killed at the deadline.
HostSession::~HostSession() {
    if (m_Pid > 0) {
        kill(m_Pid, SIGTERM);
        Wait();
    }
}

bool HostSession::Start() {
    std::vector<std::string> variables;
    // Picks out the variables that are set anew below, so that none is passed twice. The names
    // ending in an equals sign match one variable each; TARNVR_ matches every variable that begins
    // with it.
    const auto ours = [](const std::string& variable) {
        for (const char* name : {"LOCALAPPDATA=", "PULSE_SERVER=", "TSAN_OPTIONS=", "TARNVR_"}) {
            if (variable.rfind(name, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    for (char** pVariable = environ; *pVariable != nullptr; ++pVariable) {
        if (!ours(*pVariable)) {
            variables.push_back(*pVariable);
        }
    }
    variables.push_back("LOCALAPPDATA=" + m_AppData);
    variables.push_back("TARNVR_MANAGEMENT_HOST=127.0.0.1");
    variables.push_back("TARNVR_STATUS_BLOCK=" + m_StatusBlock);
    // No sound server of the machine's: the test's own, or none at all.
    variables.push_back("PULSE_SERVER=" +
                        (m_Options.pulseServer.empty() ? "unix:" + m_Folder.File("no-sound-server") : m_Options.pulseServer));
    if (const char* pOptions = std::getenv("TSAN_OPTIONS"); pOptions != nullptr) {
        // Debian's FFmpeg libraries are not instrumented: their races are theirs.
        variables.push_back(std::string("TSAN_OPTIONS=") + pOptions + ":suppressions=" + TSAN_SUPPRESSIONS);
    }
    // These pointers lead into the strings of variables, so that vector must not change from here
    // until the spawn. The same holds for arguments and argv.
    std::vector<char*> environment;
    for (std::string& variable : variables) {
        environment.push_back(variable.data());
    }
    environment.push_back(nullptr);

    std::vector<std::string> arguments = {TARN_HOST, "--driver", DRIVER_FOLDER, "--seconds",
                                          std::to_string(m_Options.seconds)};
    // Splits at spaces without any quoting, so an argument cannot contain a space. For "--a  1"
    // the words are at 0 to 3 and 5 to 6; the empty one between the two spaces is skipped. At the
    // last word find returns npos, min turns that into the length, and begin then passes the end.
    for (size_t begin = 0; begin < m_Options.hostArguments.size();) {
        const size_t end = std::min(m_Options.hostArguments.find(' ', begin), m_Options.hostArguments.size());
        if (end > begin) {
            arguments.push_back(m_Options.hostArguments.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = m_Folder.File("host.txt");
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added: stdout is the file by now, so stderr joins it
    // and both share one write position.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawn(&m_Pid, TARN_HOST, &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // After a failed spawn the value of the pid is unspecified, and the destructor would
        // otherwise send it a signal.
        m_Pid = -1;
        return false;
    }
    m_Started = std::chrono::steady_clock::now();
    // The server listens once the provider's Init is through, before the
    // devices are activated and the texture sets made.
    for (const auto deadline = m_Started + kReadyBound; std::chrono::steady_clock::now() < deadline;) {
        const std::string text = Output();
        // Looked for before the check for an early end, so a host that got ready and has already
        // finished still counts as started, and its status is left for Wait.
        if (text.find("host: swap texture sets") != std::string::npos) {
            return true;
        }
        int status = 0;
        if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            // This waitpid has collected the child, so the id no longer belongs to it and must not
            // be waited for or signalled again.
            m_Pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Out of time with the host still running: m_Pid stays set so that the destructor can end it.
    return false;
}

int HostSession::Wait() {
    if (m_Pid <= 0) {
        return -1;
    }
    // Counted from the start of the host, not from this call: with 9 seconds set, the host is
    // killed 39 seconds after it was spawned.
    const auto deadline = m_Started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(m_Options.seconds + 30.0));
    int status = 0;
    while (waitpid(m_Pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, &status, 0);
            m_Pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The status can be collected only once, so a second Wait returns -1. A host ended by a signal
    // gives -1 as well.
    m_Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostSession::Output() const { return ReadWholeFile(m_Folder.File("host.txt")); }

std::string HostSession::Log() const { return ReadWholeFile(m_Folder.File("logs/QuorvaWirelessVR.log")); }

std::string HostSession::PairedDevices() const {
    return ReadWholeFile(m_AppData + "/Quorva/OpenVR/settings/paired_devices.json");
}

CommandRun HostSession::Client(const std::string& arguments, uint16_t port) const {
    return RunCommand(std::string(TARN_CLIENT) + " --host 127.0.0.1 --port " +
                      std::to_string(port != 0 ? port : m_Port) + " " + arguments);
}

nlohmann::json HostSession::Report(const CommandRun& run) {
    static const std::string kPrefix = "client: report ";
    // The last report counts if the output has several.
    const size_t at = run.output.rfind(kPrefix);
    if (at == std::string::npos) {
        return nullptr;
    }
    const size_t end = run.output.find('\n', at);
    // With exceptions off, broken JSON gives a discarded value instead of a throw. is_object() is
    // false for that and for null, so callers need just the one check.
    return nlohmann::json::parse(run.output.substr(at + kPrefix.size(), end == std::string::npos ? end : end - at - kPrefix.size()),
                                 nullptr, false);
}

HostSession::HttpAnswer HostSession::Http(const std::string& method, const std::string& route,
                                          const std::string& body) const {
    // All calls of a session share this file, so requests with a body must not overlap.
    const std::string bodyFile = m_Folder.File("request-body.json");
    std::ofstream(bodyFile) << body;
    const CommandRun run = RunCommand("curl -s -m 5 -w '\\n%{http_code}' -X " + method +
                                      (body.empty() ? std::string() : " --data-binary @" + bodyFile) +
                                      " http://127.0.0.1:" + std::to_string(m_WebPort) + "/" + route);
    HttpAnswer answer;
    // curl's -w puts the status on a line of its own after the body, so {} with 200 arrives as {},
    // a newline and 200. Cutting at the last newline keeps those within the body. Without an
    // answer curl writes 000, which becomes 0.
    const size_t last = run.output.rfind('\n');
    if (last != std::string::npos) {
        answer.status = std::atoi(run.output.c_str() + last + 1);
        answer.body = run.output.substr(0, last);
    }
    return answer;
}

std::string HostSession::ReadStatusBlock() const {
    return RunCommand(std::string(STATUS_READER) + " " + m_AppData + " " + m_StatusBlock + " " + m_StatusBlock +
                      ".Guard read")
        .output;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The needle needs at least one character,
// because its length is the step to the next search.
size_t CountOf(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

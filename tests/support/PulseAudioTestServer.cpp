/*
 * Starts pulseaudio as a child process whose configuration, home, runtime folder, log and socket
 * all lie in one temporary folder. The constructor writes the configuration, spawns the server and
 * waits until pactl gets an answer; on failure it leaves a text in m_Problem and does not throw.
 * The server and each pactl call go through Spawn, so they see the same private environment. A
 * positive m_Pid means there is a child still to be ended and reaped.
 */
#include "PulseAudioTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

// Waits for a child to end, at most about the bound; false when it did not.
bool WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. Once it returns the pid the child
        // is reaped, and the pid must not be signalled or waited for again.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives the child five seconds to obey the signal. SIGKILL cannot be caught, so the blocking wait
// after it comes to an end and leaves no zombie.
void EndChild(pid_t pid, int signal) {
    ::kill(pid, signal);
    if (!WaitForExit(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace

PulseAudioTestServer::PulseAudioTestServer() {
    m_Socket = m_Folder.File("native");
    for (const char* sub : {"run", "home", "state", "config"}) {
        ::mkdir(m_Folder.File(sub).c_str(), 0700);
    }
    const std::string config = m_Folder.File("server.pa");
    // The order counts: the remapped microphone names tarn_mic_feed.monitor as its master, so that
    // sink is loaded first.
    std::ofstream(config) << "load-module module-native-protocol-unix socket=" << m_Socket << " auth-anonymous=1\n"
                          << "load-module module-null-sink sink_name=tarn_speakers\n"
                          << "load-module module-null-sink sink_name=tarn_headphones rate=44100\n"
                          << "load-module module-null-sink sink_name=tarn_mic_feed\n"
                          << "load-module module-remap-source source_name=tarn_mic master=tarn_mic_feed.monitor "
                             "source_properties=device.description=TarnMic\n"
                          << "set-default-sink tarn_speakers\n";
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
                                     "--use-pid-file=false", "--disallow-exit=false", "-F", config,
                                     "--log-target=file:" + m_Folder.File("server.log")};
    const int result = Spawn("pulseaudio", args, &m_Pid);
    if (result != 0) {
        // posix_spawnp returns the error number itself, so the text is made from the result and
        // not from errno.
        m_Problem = "pulseaudio cannot be started: " + std::string(std::strerror(result));
        m_Pid = -1;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The socket file can exist before the server answers, hence the pactl call as well. While the
    // file is missing, no pactl is spawned.
    while (::access(m_Socket.c_str(), F_OK) != 0 || Pactl({"info"}) != 0) {
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            // The child is already reaped here; -1 keeps Stop from signalling a pid that may
            // belong to another process by then.
            m_Pid = -1;
            m_Problem = "pulseaudio exited at start: " + ReadWholeFile(m_Folder.File("server.log"));
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // m_Pid stays set, so the destructor still ends the silent server.
            m_Problem = "pulseaudio did not answer within 10 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseAudioTestServer::~PulseAudioTestServer() { Stop(); }

void PulseAudioTestServer::Stop() {
    if (m_Pid > 0) {
        EndChild(m_Pid, SIGTERM);
        m_Pid = -1;
    }
}

// Waits for pactl to finish. -1 means that it could not be started or was ended by a signal.
int PulseAudioTestServer::Pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> args = {"pactl", "--server=" + Address()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    pid_t pid = -1;
    if (Spawn("pactl", args, &pid) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PulseAudioTestServer::Spawn(const char* file, const std::vector<std::string>& args, pid_t* pPid) const {
    // The child gets this list in place of the test's own environment, so the user's PulseAudio
    // settings do not reach it.
    std::vector<std::string> env = {"HOME=" + m_Folder.File("home"), "PULSE_RUNTIME_PATH=" + m_Folder.File("run"),
                                    "XDG_RUNTIME_DIR=" + m_Folder.File("run"),
                                    "PULSE_STATE_PATH=" + m_Folder.File("state"),
                                    "XDG_CONFIG_HOME=" + m_Folder.File("config"), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers lead into args and env, which both outlive the spawn call.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int result = posix_spawnp(pPid, file, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

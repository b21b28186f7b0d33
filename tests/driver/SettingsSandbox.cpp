/*
 * Builds a private place on disk and in shared memory for one test's driver settings, and the
 * objects that run in it. The constructor picks the names and makes the folders, Environment()
 * passes both on to a Settings object, and the destructor removes the shared names again.
 * SettingsRig joins such an object to a fake server and application settings, while the free
 * functions prepare and check files.
 */
#include "SettingsSandbox.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "SharedMemory.h"
#include "StringUtils.h"

namespace {

// The process id separates test runs going on side by side and the counter separates sandboxes
// within one process: in process 812 the first sandbox gets "/QuorvaTest.Block.812.0" and
// "/QuorvaTest.Guard.812.1".
std::string UniqueName(const char* kind) {
    static std::atomic<uint32_t> s_Counter{0};
    return std::string("/QuorvaTest.") + kind + "." + std::to_string(::getpid()) + "." +
           std::to_string(s_Counter.fetch_add(1));
}

}  // namespace

SettingsSandbox::SettingsSandbox() : m_BlockName(UniqueName("Block")), m_GuardName(UniqueName("Guard")) {
    std::filesystem::create_directories(SettingsFolder());
    std::filesystem::create_directories(ModuleFolder());
    std::filesystem::create_directories(ProfileFolder());
    std::filesystem::create_directories(AppData() + "/openvr");
}

SettingsSandbox::~SettingsSandbox() {
    vemo::SharedMemory::Unlink(m_BlockName);
    if (m_GuardCreated) {
        ::sem_unlink(m_GuardName.c_str());
    }
}

Settings::Environment SettingsSandbox::Environment(uint32_t monitorIntervalMs) const {
    Settings::Environment environment;
    environment.localAppData = vemo::ConvertUtf8ToUtf16(AppData());
    environment.moduleFolder = vemo::ConvertUtf8ToUtf16(ModuleFolder());
    environment.statusBlockName = m_BlockName;
    environment.guardName = m_GuardName;
    environment.guardTimeoutMs = 200;
    environment.monitorIntervalMs = monitorIntervalMs;
    return environment;
}

bool SettingsSandbox::CreateGuard() {
    // O_EXCL makes this fail when the name exists, so a second call returns false. The initial
    // value 1 means one holder can lock it at once.
    sem_t* pGuard = ::sem_open(m_GuardName.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (pGuard == SEM_FAILED) {
        return false;
    }
    ::sem_close(pGuard);
    // Closing the handle leaves the named semaphore in place; from here on the destructor has to
    // unlink it.
    m_GuardCreated = true;
    return true;
}

SettingsRig::SettingsRig(const SettingsSandbox& sandbox, bool init, bool isDriverProcess, uint32_t monitorIntervalMs)
    : app(new AppSettings(vemo::ConvertUtf8ToUtf16(sandbox.AppData()))),
      server(new FakeNerinServer(vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()))),
      settings(new Settings(sandbox.Environment(monitorIntervalMs))) {
    server->SetStorage(app);
    if (init) {
        settings->Init(server, app, isDriverProcess);
    }
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool FileExists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool SetModificationTime(const std::string& path, int64_t seconds, int64_t nanoseconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)},
                               {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

/*
 * Polls two files by modification time and calls back into the target when one no longer matches
 * its recorded state. Start records that state through Begin, then the thread runs Check after
 * each interval until a stop is requested. Begin also keeps the paths, so the passes do not ask
 * the target for them again.
 */
#include "SettingsFileMonitor.h"

#include <sys/stat.h>

#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"Settings";
constexpr int64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

bool SettingsFileMonitor::ReadModificationTime(const std::wstring& path, int64_t* pNanoseconds) {
    struct stat status {};
    if (path.empty() || ::stat(vemo::ConvertUtf16ToUtf8(path).c_str(), &status) != 0) {
        // Every failure of stat counts as an absent file, and the output keeps its old value.
        return false;
    }
    *pNanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * kNanosecondsPerSecond + status.st_mtim.tv_nsec;
    return true;
}

SettingsFileMonitor::SettingsFileMonitor(Target& target, uint32_t intervalMs, ModificationTimeFn modificationTime)
    : m_Target(target), m_IntervalMs(intervalMs), m_ModificationTime(modificationTime) {}

void SettingsFileMonitor::Begin() {
    vemo::VemoLock lock(m_Target.GetMonitorLock());
    m_SettingsPath = m_Target.GetSettingsFilePath();
    m_PairedPath = m_Target.GetPairedDevicesFilePath();
    m_Settings.present = m_ModificationTime(m_SettingsPath, &m_Settings.time);
    m_Paired.present = m_ModificationTime(m_PairedPath, &m_Paired.time);
}

void SettingsFileMonitor::Check() {
    vemo::VemoLock lock(m_Target.GetMonitorLock());
    int64_t time = 0;
    // An absent settings file leaves the record alone: seen at time 500, gone, then back at 500
    // means no reload.
    if (m_ModificationTime(m_SettingsPath, &time) && (!m_Settings.present || time != m_Settings.time)) {
        m_Target.ReloadSettingsFile();
        m_Settings = {true, time};
        VEMO_TRACE_I(kScope, L"Re-loaded settings file %s", m_SettingsPath.c_str());
    }
    if (!m_ModificationTime(m_PairedPath, &time)) {
        if (m_Paired.present) {
            m_Target.ClearPairedDevices();
            // Forgetting the time makes a file that comes back load again, even with the same
            // time.
            m_Paired = {};
            VEMO_TRACE_I(kScope, L"File %s deleted, clearing the paired devices list", m_PairedPath.c_str());
        }
    } else if (!m_Paired.present || time != m_Paired.time) {
        m_Target.ReloadPairedDevices();
        m_Paired = {true, time};
        VEMO_TRACE_I(kScope, L"Re-loaded paired devices list from file %s", m_PairedPath.c_str());
    }
}

bool SettingsFileMonitor::Start() {
    if (!IsRunning()) {
        // Before the thread exists: no stop request is lost, and a change
        // made right after Start is one the first pass sees.
        m_StopEvent.ResetEvent();
        Begin();
    }
    return VemoThread::Start();
}

void SettingsFileMonitor::Run() {
    // Start has just taken the times: the first pass is one interval later.
    while (!StopRequested()) {
        m_StopEvent.Lock(m_IntervalMs);
        // The wait ends by timeout or by the event; this second test keeps a stop from costing
        // another pass.
        if (StopRequested()) {
            return;
        }
        Check();
    }
}

bool SettingsFileMonitor::RequestStop() {
    // The request comes before the event, so the woken thread already finds it.
    VemoThread::RequestStop();
    m_StopEvent.SetEvent();
    return true;
}

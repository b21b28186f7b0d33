/*
 * Loads the display library at run time, resolves its entry points and keeps one context, one
 * device and one logging run on the chosen adapter. Initialize must succeed before StartLogging;
 * from then on the library fills the block behind m_pOutput, and ReadSensors copies from it
 * without calling the library. m_bInitialized and m_bLogging gate these steps, so a call out of
 * order returns a failure or unknown values. Teardown runs in reverse: logging, device, context,
 * library.
 */
#include "HWStats.h"

#include <cstdlib>
#include <vector>

#include "TraceAdapter.h"

namespace {

constexpr const wchar_t* kScope = L"HWStats";
// The 64-bit library first, then its older name.
constexpr const char* kLibraryNames[] = {"tyrolibxx.so", "tyrolibxy.so"};

// Handed to the library as its allocator. The size is signed, and a negative one cast to size_t
// would become a huge request, so anything not above 0 gives null.
void* AllocateForLibrary(int32_t size) { return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr; }

// F is deduced from the member passed in, which gives the symbol its signature. On failure the
// member is overwritten with null.
template <class F>
bool Resolve(vemo::LibraryLoader& loader, void* handle, const char* name, F& out) {
    out = reinterpret_cast<F>(loader.Symbol(handle, name));
    return out != nullptr;
}

}  // namespace

HWStats::HWStats(vemo::LibraryLoader& loader) : m_Loader(loader) {}

// The order is fixed: stopping needs the context, and m_pDestroy points into the library, so the
// library is unloaded last. StopLogging simply returns 1 if nothing is running.
HWStats::~HWStats() {
    StopLogging();
    if (m_bInitialized && m_pDestroy != nullptr) {
        m_pDestroy(m_pContext);
    }
    m_bInitialized = false;
    Unload();
}

// Can be called repeatedly because the handle is cleared. The resolved entry points keep their old
// values, so m_bInitialized must be false whenever the library is not loaded.
void HWStats::Unload() {
    if (m_hModule != nullptr) {
        m_Loader.Unload(m_hModule);
        m_hModule = nullptr;
    }
}

// Each failure after loading unloads the library again and leaves m_bInitialized false, so a later
// call can start afresh.
int32_t HWStats::Initialize() {
    if (m_bInitialized) {
        VEMO_TRACE_E(kScope, L"Gpu Stats already initialized");
        return 1;
    }
    for (const char* name : kLibraryNames) {
        m_hModule = m_Loader.Load(name);
        if (m_hModule != nullptr) {
            break;
        }
    }
    if (m_hModule == nullptr) {
        VEMO_TRACE_E(kScope, L"Failed to load Tyro library");
        return 1;
    }
    // The chain stops at the first missing symbol. All entry points are required, so the later
    // methods call them without null checks.
    const bool resolved = Resolve(m_Loader, m_hModule, "TYRO_Main_Control_Create", m_pCreate) &&
                          Resolve(m_Loader, m_hModule, "TYRO_Main_Control_Destroy", m_pDestroy) &&
                          Resolve(m_Loader, m_hModule, "TYRO_Adapter_NumberOfAdapters_Get", m_pNumberOfAdapters) &&
                          Resolve(m_Loader, m_hModule, "TYRO_Adapter_AdapterInfo_Get", m_pAdapterInfo) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Adapter_PMLog_Support_Get", m_pSupportGet) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Adapter_PMLog_Start", m_pStart) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Adapter_PMLog_Stop", m_pStop) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Device_PMLog_Device_Create", m_pDeviceCreate) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Device_PMLog_Device_Destroy", m_pDeviceDestroy) &&
                          Resolve(m_Loader, m_hModule, "TYRO2_Adapter_Primary_Get", m_pPrimaryGet);
    if (!resolved) {
        VEMO_TRACE_E(kScope, L"Failed to get Tyro function pointers");
        Unload();
        return 1;
    }
    if (m_pCreate(AllocateForLibrary, 1, &m_pContext) != 0) {
        VEMO_TRACE_E(kScope, L"Failed to initialize nested Tyro2 context");
        m_pContext = nullptr;
        Unload();
        return 1;
    }
    m_bInitialized = true;
    VEMO_TRACE_I(kScope, L"Tyro Initialised");
    return 0;
}

// Returns the library's own adapterIndex, not the position in the list, or -1 if no adapter fits.
int32_t HWStats::FindPrimaryAdapterIndex() {
    if (!m_bInitialized) {
        return -1;
    }
    int32_t count = 0;
    if (m_pNumberOfAdapters(m_pContext, &count) != 0 || count <= 0) {
        VEMO_TRACE_E(kScope, L"Failed to get any graphics adapter");
        return -1;
    }
    // The library fills as many records as it reports; a count beyond any
    // real machine is not trusted with an allocation.
    constexpr int32_t kMaxAdapters = 64;
    if (count > kMaxAdapters) {
        count = kMaxAdapters;
    }
    // The records start zeroed, so one the library does not fill has vendor 0 and cannot match
    // below. A reported count of 200 is cut to 64 records, 64 * 1572 = 100608 bytes.
    std::vector<AdapterInfo> infos(static_cast<size_t>(count));
    if (m_pAdapterInfo(m_pContext, infos.data(), static_cast<int32_t>(infos.size() * sizeof(AdapterInfo))) != 0) {
        VEMO_TRACE_E(kScope, L"Failed to get any graphics adapter");
        return -1;
    }
    int32_t primary = -1;
    if (m_pPrimaryGet(m_pContext, &primary) != 0) {
        VEMO_TRACE_I(kScope, L"Failed to get adapter with primary display");
        // Reset because a failed call may have written to it. A negative primary means unknown,
        // and the first adapter of the maker is then taken. If primary is 2 and the maker's only
        // adapter is 0, nothing matches and the result is -1.
        primary = -1;
    }
    for (const AdapterInfo& info : infos) {
        if (info.vendorId == kMakerVendorId && (primary < 0 || info.adapterIndex == primary)) {
            VEMO_TRACE_I(kScope, L"Found adapter with index: %d", info.adapterIndex);
            return info.adapterIndex;
        }
    }
    return -1;
}

// Device, output block and m_bLogging are stored only once everything has succeeded. Until then
// each failure path must destroy the device itself, because StopLogging does nothing while
// m_bLogging is false.
int32_t HWStats::StartLogging() {
    if (!m_bInitialized || m_bLogging) {
        VEMO_TRACE_E(kScope, L"Failed to start logging. Already active or Tyro is not initialized");
        return 1;
    }
    m_AdapterIndex = FindPrimaryAdapterIndex();
    if (m_AdapterIndex < 0) {
        VEMO_TRACE_E(kScope, L"Failed to start logging. Couldn't find an adapter.");
        return 1;
    }
    void* pDevice = nullptr;
    if (m_pDeviceCreate(m_pContext, m_AdapterIndex, &pDevice) != 0) {
        VEMO_TRACE_E(kScope, L"Failed to create D3D Device, can not start PMLOG");
        return 1;
    }
    PMLogSupportInfo support{};
    if (m_pSupportGet(m_pContext, m_AdapterIndex, &support) != 0) {
        VEMO_TRACE_E(kScope, L"Failed to get supported sensors, can not start PMLOG");
        m_pDeviceDestroy(m_pContext, pDevice);
        return 1;
    }
    bool hotspotSupported = false;
    // The list ends at the first 0, or after all 256 entries if it is full.
    for (uint16_t sensor : support.sensors) {
        if (sensor == 0) {
            break;
        }
        hotspotSupported = hotspotSupported || sensor == kSensorGpuHotspotTemperature;
    }
    PMLogStartInput input{};
    // Only one of the two GPU temperatures is requested, the hotspot if supported, since both end
    // up in the same reading. The final 0 ends the list.
    const uint16_t requested[] = {kSensorGpuClock, kSensorGpuLoad,
                                  hotspotSupported ? uint16_t{kSensorGpuHotspotTemperature}
                                                   : uint16_t{kSensorGpuTemperature},
                                  kSensorCpuClock, kSensorCpuTemperature, 0};
    for (size_t i = 0; i < std::size(requested); ++i) {
        input.sensors[i] = requested[i];
    }
    input.sampleValue = kSampleValue;
    PMLogStartOutput output{};
    if (m_pStart(m_pContext, m_AdapterIndex, &input, &output, pDevice) != 0) {
        VEMO_TRACE_E(kScope, L"Failed to start MCLK PMGLOG");
        m_pDeviceDestroy(m_pContext, pDevice);
        return 1;
    }
    m_pDevice = pDevice;
    // The block is the library's memory and is only borrowed until StopLogging. It may be null,
    // which ReadSensors checks.
    m_pOutput = output.pLoggingAddress;
    m_bLogging = true;
    VEMO_TRACE_I(kScope, L"Tyro logging started");
    return 0;
}

int32_t HWStats::StopLogging() {
    if (!m_bLogging || m_AdapterIndex < 0 || !m_bInitialized) {
        return 1;
    }
    // Stopping comes before the device is destroyed. If it fails, only the log message is skipped;
    // the device and state are still cleared so that logging can be started again.
    if (m_pStop(m_pContext, m_AdapterIndex, m_pDevice) == 0) {
        VEMO_TRACE_I(kScope, L"Tyro logging stopped");
    }
    m_pDeviceDestroy(m_pContext, m_pDevice);
    m_pDevice = nullptr;
    m_pOutput = nullptr;
    m_bLogging = false;
    return 0;
}

// Sensors absent from the block keep -1. Entries {1, 2400} and {28, 71} give gpuClock 2400 and
// gpuTemperature 71, and the rest stay unknown.
HWStats::Readings HWStats::ReadSensors() const {
    Readings readings;
    if (!m_bLogging || m_pOutput == nullptr) {
        return readings;
    }
    // The library writes the block while it is read: take the count once and
    // never read past the block.
    uint32_t count = m_pOutput->sensorCount;
    if (count > kMaxSensors) {
        count = kMaxSensors;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Copied first, so the sensor number tested and the value stored come from the same copy
        // while the library goes on writing.
        const PMLogSensorValue entry = m_pOutput->values[i];
        switch (entry.sensor) {
            case kSensorGpuClock: readings.gpuClock = entry.value; break;
            case kSensorGpuLoad: readings.gpuUsage = entry.value; break;
            case kSensorGpuTemperature:
            case kSensorGpuHotspotTemperature: readings.gpuTemperature = entry.value; break;
            case kSensorCpuClock: readings.cpuClock = entry.value; break;
            case kSensorCpuTemperature: readings.cpuTemperature = entry.value; break;
            default: break;
        }
    }
    return readings;
}

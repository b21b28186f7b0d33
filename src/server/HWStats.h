#pragma once

#include <cstddef>
#include <cstdint>

#include "LibraryLoader.h"

// The server GPU's clock, load and temperature and the CPU's clock and
// temperature, sampled by the maker's display library, which is loaded at
// run time. Without the library (or without an adapter of the maker) the
// statistics stay off and every sensor reads as unknown (-1).
//
// No lock of its own: the server serialises Initialize, StartLogging and
// StopLogging; ReadSensors reads the block the library keeps writing.
class HWStats {
public:
    // The library's records as this object reads them.
    static constexpr size_t kAdapterInfoBytes = 1572;
    static constexpr size_t kMaxSensors = 256;
    static constexpr int32_t kMakerVendorId = 1002;

    enum Sensor : uint16_t {
        kSensorGpuClock = 1,
        kSensorGpuLoad = 19,
        kSensorGpuTemperature = 27,
        kSensorGpuHotspotTemperature = 28,
        kSensorCpuTemperature = 32,
        kSensorCpuClock = 34,
    };
    static constexpr uint32_t kSampleValue = 3000;

    struct AdapterInfo {
        int32_t size;
        int32_t adapterIndex;
        uint8_t udid[256];
        int32_t busNumber;
        int32_t deviceNumber;
        int32_t functionNumber;
        int32_t vendorId;
        uint8_t rest[kAdapterInfoBytes - 280];
    };
    static_assert(sizeof(AdapterInfo) == kAdapterInfoBytes);

    struct PMLogSupportInfo {
        uint16_t sensors[kMaxSensors];  // supported sensor numbers, ended by 0
        int32_t reserved[16];
    };
    struct PMLogStartInput {
        uint16_t sensors[kMaxSensors];  // requested, ended by 0
        uint32_t sampleValue;
        int32_t reserved[15];
    };
    struct PMLogSensorValue {
        uint32_t sensor;
        int32_t value;
    };
    // What the library fills while logging runs.
    struct PMLogData {
        uint32_t sensorCount;
        PMLogSensorValue values[kMaxSensors];
    };
    struct PMLogStartOutput {
        PMLogData* pLoggingAddress;
        int32_t reserved[14];
    };

    // Entry points; 0 is success.
    using MallocCallback = void* (*)(int32_t size);
    using ControlCreate = int32_t (*)(MallocCallback callback, int32_t connectedAdapters, void** ppContext);
    using ControlDestroy = int32_t (*)(void* pContext);
    using NumberOfAdaptersGet = int32_t (*)(void* pContext, int32_t* pCount);
    using AdapterInfoGet = int32_t (*)(void* pContext, AdapterInfo* pInfo, int32_t bytes);
    using PMLogSupportGet = int32_t (*)(void* pContext, int32_t adapter, PMLogSupportInfo* pInfo);
    using PMLogStart = int32_t (*)(void* pContext, int32_t adapter, const PMLogStartInput* pInput,
                                   PMLogStartOutput* pOutput, void* pDevice);
    using PMLogStop = int32_t (*)(void* pContext, int32_t adapter, void* pDevice);
    using PMLogDeviceCreate = int32_t (*)(void* pContext, int32_t adapter, void** ppDevice);
    using PMLogDeviceDestroy = int32_t (*)(void* pContext, void* pDevice);
    using PrimaryGet = int32_t (*)(void* pContext, int32_t* pAdapter);

    // The latest values; -1 for a sensor the block does not carry.
    struct Readings {
        int32_t gpuClock = -1;
        int32_t gpuUsage = -1;
        int32_t gpuTemperature = -1;
        int32_t cpuClock = -1;
        int32_t cpuTemperature = -1;
    };

    // Tests pass a loader that serves a fake library.
    explicit HWStats(vemo::LibraryLoader& loader = vemo::GetSystemLibraryLoader());
    ~HWStats();
    HWStats(const HWStats&) = delete;
    HWStats& operator=(const HWStats&) = delete;

    // 0 on success, 1 on failure (also when already initialized).
    int32_t Initialize();
    int32_t FindPrimaryAdapterIndex();
    int32_t StartLogging();
    // 0 when stopped, 1 when logging was not active.
    int32_t StopLogging();
    bool IsLogging() const { return m_bLogging; }
    // All -1 while logging is off.
    Readings ReadSensors() const;

private:
    void Unload();

    vemo::LibraryLoader& m_Loader;
    void* m_hModule = nullptr;
    ControlCreate m_pCreate = nullptr;
    ControlDestroy m_pDestroy = nullptr;
    NumberOfAdaptersGet m_pNumberOfAdapters = nullptr;
    AdapterInfoGet m_pAdapterInfo = nullptr;
    PMLogSupportGet m_pSupportGet = nullptr;
    PMLogStart m_pStart = nullptr;
    PMLogStop m_pStop = nullptr;
    PMLogDeviceCreate m_pDeviceCreate = nullptr;
    PMLogDeviceDestroy m_pDeviceDestroy = nullptr;
    PrimaryGet m_pPrimaryGet = nullptr;
    void* m_pContext = nullptr;
    void* m_pDevice = nullptr;
    int32_t m_AdapterIndex = -1;
    const PMLogData* m_pOutput = nullptr;
    bool m_bInitialized = false;
    bool m_bLogging = false;
};

#include "HWStats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TraceCapture.h"

namespace {

// The display library as a table of entry points, with a log of the calls.
struct FakeTyro {
    static inline std::vector<std::string> calls;
    static inline bool startFails = false;
    static inline HWStats::PMLogData output{};

    static int32_t Create(HWStats::MallocCallback, int32_t, void** pp) {
        calls.push_back("create");
        *pp = &output;
        return 0;
    }
    static int32_t Destroy(void*) {
        calls.push_back("destroy");
        return 0;
    }
    static int32_t Count(void*, int32_t* pCount) {
        *pCount = 2;
        return 0;
    }
    static int32_t Info(void*, HWStats::AdapterInfo* pInfo, int32_t) {
        pInfo[0] = HWStats::AdapterInfo{};
        pInfo[0].adapterIndex = 0;
        pInfo[0].vendorId = 4318;  // another maker's
        pInfo[1] = HWStats::AdapterInfo{};
        pInfo[1].adapterIndex = 3;
        pInfo[1].vendorId = HWStats::kMakerVendorId;
        return 0;
    }
    static int32_t Support(void*, int32_t, HWStats::PMLogSupportInfo* pInfo) {
        pInfo->sensors[0] = 1;
        pInfo->sensors[1] = 28;
        return 0;
    }
    static int32_t Start(void*, int32_t adapter, const HWStats::PMLogStartInput* pIn, HWStats::PMLogStartOutput* pOut,
                         void*) {
        calls.push_back("start " + std::to_string(adapter) + " temp " + std::to_string(pIn->sensors[2]));
        if (startFails) {
            return 1;
        }
        output.sensorCount = 2;
        output.values[0] = {1, 1800};
        output.values[1] = {28, 65};
        pOut->pLoggingAddress = &output;
        return 0;
    }
    static int32_t Stop(void*, int32_t, void*) {
        calls.push_back("stop");
        return 0;
    }
    static int32_t DeviceCreate(void*, int32_t, void** pp) {
        calls.push_back("device");
        *pp = &output;
        return 0;
    }
    static int32_t DeviceDestroy(void*, void*) {
        calls.push_back("device destroy");
        return 0;
    }
    static int32_t Primary(void*, int32_t* p) {
        *p = 3;
        return 0;
    }
};

class FakeLoader final : public vemo::LibraryLoader {
public:
    bool present = true;
    void* Load(const std::string& name) override {
        loaded.push_back(name);
        return present ? this : nullptr;
    }
    void* Symbol(void*, const char* name) override {
        static const std::map<std::string, void*> table = {
            {"TYRO_Main_Control_Create", reinterpret_cast<void*>(&FakeTyro::Create)},
            {"TYRO_Main_Control_Destroy", reinterpret_cast<void*>(&FakeTyro::Destroy)},
            {"TYRO_Adapter_NumberOfAdapters_Get", reinterpret_cast<void*>(&FakeTyro::Count)},
            {"TYRO_Adapter_AdapterInfo_Get", reinterpret_cast<void*>(&FakeTyro::Info)},
            {"TYRO2_Adapter_PMLog_Support_Get", reinterpret_cast<void*>(&FakeTyro::Support)},
            {"TYRO2_Adapter_PMLog_Start", reinterpret_cast<void*>(&FakeTyro::Start)},
            {"TYRO2_Adapter_PMLog_Stop", reinterpret_cast<void*>(&FakeTyro::Stop)},
            {"TYRO2_Device_PMLog_Device_Create", reinterpret_cast<void*>(&FakeTyro::DeviceCreate)},
            {"TYRO2_Device_PMLog_Device_Destroy", reinterpret_cast<void*>(&FakeTyro::DeviceDestroy)},
            {"TYRO2_Adapter_Primary_Get", reinterpret_cast<void*>(&FakeTyro::Primary)},
        };
        const auto found = table.find(name);
        return found != table.end() && name != missing ? found->second : nullptr;
    }
    void Unload(void*) override { ++unloads; }
    bool FileExists(const std::string&) override { return false; }
    std::vector<std::string> loaded;
    std::string missing;
    int unloads = 0;
};

}  // namespace

TEST(HWStatsTest, WithoutTheLibraryEverySensorReadsUnknown) {
    FakeLoader loader;
    loader.present = false;
    TraceCapture trace;
    HWStats stats(loader);
    EXPECT_EQ(stats.Initialize(), 1);
    EXPECT_TRUE(trace.Contains("Failed to load Tyro library"));
    EXPECT_EQ(loader.loaded.size(), 2u);
    EXPECT_EQ(stats.StartLogging(), 1);
    EXPECT_EQ(stats.StopLogging(), 1);
    const HWStats::Readings readings = stats.ReadSensors();
    EXPECT_EQ(readings.gpuClock, -1);
    EXPECT_EQ(readings.cpuTemperature, -1);
}

TEST(HWStatsTest, TheSystemLoaderFindsNoLibraryOnThisPlatform) {
    HWStats stats;
    EXPECT_EQ(stats.Initialize(), 1);
    EXPECT_EQ(stats.ReadSensors().gpuUsage, -1);
}

TEST(HWStatsTest, AMissingEntryPointUnloadsTheLibrary) {
    FakeLoader loader;
    loader.missing = "TYRO2_Adapter_Primary_Get";
    TraceCapture trace;
    HWStats stats(loader);
    EXPECT_EQ(stats.Initialize(), 1);
    EXPECT_TRUE(trace.Contains("Failed to get Tyro function pointers"));
    EXPECT_EQ(loader.unloads, 1);
}

TEST(HWStatsTest, LoggingStartsOnTheMakersPrimaryAdapterAndStopsOnce) {
    FakeTyro::calls.clear();
    FakeTyro::startFails = false;
    FakeLoader loader;
    {
        HWStats stats(loader);
        ASSERT_EQ(stats.Initialize(), 0);
        EXPECT_EQ(stats.Initialize(), 1);  // already
        EXPECT_EQ(stats.FindPrimaryAdapterIndex(), 3);
        ASSERT_EQ(stats.StartLogging(), 0);
        EXPECT_EQ(stats.StartLogging(), 1);  // already active
        const HWStats::Readings readings = stats.ReadSensors();
        EXPECT_EQ(readings.gpuClock, 1800);
        EXPECT_EQ(readings.gpuTemperature, 65);
        EXPECT_EQ(readings.gpuUsage, -1);
        EXPECT_EQ(stats.StopLogging(), 0);
        EXPECT_EQ(stats.StopLogging(), 1);
        ASSERT_EQ(stats.StartLogging(), 0);
    }
    EXPECT_EQ(FakeTyro::calls,
              (std::vector<std::string>{"create", "device", "start 3 temp 28", "stop", "device destroy", "device",
                                        "start 3 temp 28", "stop", "device destroy", "destroy"}));
    EXPECT_EQ(loader.unloads, 1);
}

TEST(HWStatsTest, AFailedStartDestroysTheDeviceAndLeavesLoggingOff) {
    FakeTyro::calls.clear();
    FakeTyro::startFails = true;
    FakeLoader loader;
    HWStats stats(loader);
    ASSERT_EQ(stats.Initialize(), 0);
    TraceCapture trace;
    EXPECT_EQ(stats.StartLogging(), 1);
    EXPECT_TRUE(trace.Contains("Failed to start MCLK PMGLOG"));
    EXPECT_FALSE(stats.IsLogging());
    EXPECT_EQ(FakeTyro::calls.back(), "device destroy");
    FakeTyro::startFails = false;
}

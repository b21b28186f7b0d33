#include "VemoFactoryHelper.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vemo::VemoContext;
using vemo::VemoDebug;
using vemo::VemoFactory;
using vemo::VemoTrace;

// A factory whose trace/debug answers are scripted per test.
class FakeFactory final : public VemoFactory {
public:
    VEMO_RESULT traceResult = VEMO_OK;
    VEMO_RESULT CreateContext(VemoContext**) override { return VEMO_NOT_IMPLEMENTED; }
    VEMO_RESULT CreateComponent(VemoContext*, const wchar_t*, vemo::VemoComponent**) override {
        return VEMO_NOT_SUPPORTED;
    }
    VEMO_RESULT SetCacheFolder(const wchar_t*) override { return VEMO_OK; }
    const wchar_t* GetCacheFolder() override { return L""; }
    VEMO_RESULT GetDebug(VemoDebug** ppDebug) override {
        *ppDebug = reinterpret_cast<VemoDebug*>(&m_Debug);
        return VEMO_OK;
    }
    VEMO_RESULT GetTrace(VemoTrace** ppTrace) override {
        if (traceResult != VEMO_OK) {
            return traceResult;
        }
        *ppTrace = reinterpret_cast<VemoTrace*>(&m_Trace);
        return VEMO_OK;
    }
    VEMO_RESULT GetPrograms(vemo::VemoPrograms**) override { return VEMO_NOT_IMPLEMENTED; }

private:
    int m_Debug = 0;
    int m_Trace = 0;
};

FakeFactory g_Factory;
VEMO_RESULT g_InitResult = VEMO_OK;
VEMO_RESULT g_VersionResult = VEMO_OK;
uint64_t g_RequestedVersion = 0;

VEMO_RESULT FakeVemoInit(uint64_t version, VemoFactory** ppFactory) {
    g_RequestedVersion = version;
    if (g_InitResult == VEMO_OK) {
        *ppFactory = &g_Factory;
    }
    return g_InitResult;
}

VEMO_RESULT FakeQueryVersion(uint64_t* pVersion) {
    *pVersion = 0x0001000400210000ull;
    return g_VersionResult;
}

VEMO_RESULT FakeCreateComponent(VemoContext*, const wchar_t*, vemo::VemoComponent**) { return VEMO_OK; }

// Records every call; libraries are fake handles with scripted symbols.
class FakeLoader final : public vemo::LibraryLoader {
public:
    std::map<std::string, void*> symbols;
    std::vector<std::string> existingFiles;
    std::vector<std::string> loaded;
    int unloads = 0;
    bool loadFails = false;

    void* Load(const std::string& pathOrName) override {
        loaded.push_back(pathOrName);
        return loadFails ? nullptr : reinterpret_cast<void*>(0x1000 + loaded.size());
    }
    void* Symbol(void* handle, const char* name) override {
        if (handle == nullptr) {
            return nullptr;
        }
        auto it = symbols.find(name);
        return it == symbols.end() ? nullptr : it->second;
    }
    void Unload(void*) override { ++unloads; }
    bool FileExists(const std::string& path) override {
        for (const auto& f : existingFiles) {
            if (f == path) {
                return true;
            }
        }
        return false;
    }
};

class FactoryHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_InitResult = VEMO_OK;
        g_VersionResult = VEMO_OK;
        g_Factory.traceResult = VEMO_OK;
        loader.symbols = {
            {"VemoInit", reinterpret_cast<void*>(&FakeVemoInit)},
            {"VemoQueryVersion", reinterpret_cast<void*>(&FakeQueryVersion)},
            {"VemoCreateComponentInt", reinterpret_cast<void*>(&FakeCreateComponent)},
        };
        helper.SetModuleFolder("/opt/driver/bin");
    }

    FakeLoader loader;
    VemoFactoryHelper helper{loader};
};

TEST_F(FactoryHelperTest, InitLoadsOnceAndCountsLaterCalls) {
    ASSERT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(g_RequestedVersion, 0x0001000400210000ull);
    EXPECT_EQ(helper.GetFactory(), &g_Factory);
    EXPECT_NE(helper.GetTrace(), nullptr);
    EXPECT_NE(helper.GetDebug(), nullptr);
    EXPECT_EQ(helper.GetRuntimeVersion(), 0x0001000400210000ull);

    EXPECT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(loader.loaded.size(), 1u);
    EXPECT_EQ(helper.GetRefCount(), 2);

    helper.Terminate();
    EXPECT_EQ(loader.unloads, 0);
    EXPECT_NE(helper.GetFactory(), nullptr);
    helper.Terminate();
    EXPECT_EQ(loader.unloads, 1);
    EXPECT_EQ(helper.GetFactory(), nullptr);
    EXPECT_EQ(helper.GetTrace(), nullptr);
    EXPECT_EQ(helper.GetDebug(), nullptr);
}

TEST_F(FactoryHelperTest, LooksBesideTheModuleFirstThenOnTheDefaultPath) {
    loader.existingFiles = {"/opt/driver/bin/libvemort64.so"};
    ASSERT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(loader.loaded, std::vector<std::string>{"/opt/driver/bin/libvemort64.so"});
    helper.Terminate();

    loader.existingFiles.clear();
    loader.loaded.clear();
    ASSERT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(loader.loaded, std::vector<std::string>{"libvemort64.so"});
    helper.Terminate();
}

struct InitFailure {
    const char* name;
    const char* missingSymbol;
    VEMO_RESULT initResult;
    VEMO_RESULT versionResult;
    VEMO_RESULT traceResult;
    VEMO_RESULT expected;
};

class FactoryHelperFailureTest : public FactoryHelperTest, public ::testing::WithParamInterface<InitFailure> {};

TEST_P(FactoryHelperFailureTest, FailureLeavesHelperUnloadedAndLaterInitRetries) {
    const InitFailure& c = GetParam();
    if (c.missingSymbol != nullptr) {
        loader.symbols.erase(c.missingSymbol);
    }
    g_InitResult = c.initResult;
    g_VersionResult = c.versionResult;
    g_Factory.traceResult = c.traceResult;

    EXPECT_EQ(helper.Init(), c.expected);
    EXPECT_EQ(loader.unloads, 1);
    EXPECT_EQ(helper.GetFactory(), nullptr);
    EXPECT_EQ(helper.GetTrace(), nullptr);
    EXPECT_EQ(helper.GetRefCount(), 0);

    SetUp();  // the fault is gone
    EXPECT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(loader.loaded.size(), 2u);
    EXPECT_EQ(helper.GetFactory(), &g_Factory);
    helper.Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FactoryHelperFailureTest,
    ::testing::Values(InitFailure{"NoInitEntry", "VemoInit", VEMO_OK, VEMO_OK, VEMO_OK, VEMO_FAIL},
                      InitFailure{"InitFails", nullptr, VEMO_NOT_SUPPORTED, VEMO_OK, VEMO_OK, VEMO_NOT_SUPPORTED},
                      InitFailure{"NoVersionEntry", "VemoQueryVersion", VEMO_OK, VEMO_OK, VEMO_OK, VEMO_FAIL},
                      InitFailure{"VersionFails", nullptr, VEMO_OK, VEMO_UNEXPECTED, VEMO_OK, VEMO_UNEXPECTED},
                      InitFailure{"NoTrace", nullptr, VEMO_OK, VEMO_OK, VEMO_NOT_IMPLEMENTED, VEMO_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FactoryHelperTest, LibraryThatDoesNotLoadFailsAndRetries) {
    loader.loadFails = true;
    EXPECT_EQ(helper.Init(), VEMO_FAIL);
    EXPECT_EQ(helper.GetRefCount(), 0);
    loader.loadFails = false;
    EXPECT_EQ(helper.Init(), VEMO_OK);
    helper.Terminate();
}

TEST_F(FactoryHelperTest, TerminateWithoutInitDoesNothing) {
    EXPECT_EQ(helper.Terminate(), VEMO_OK);
    EXPECT_EQ(loader.unloads, 0);
}

TEST_F(FactoryHelperTest, ExternalComponentLibraryLoadsOnceAndCountsLoads) {
    auto* pContext = reinterpret_cast<VemoContext*>(0x10);
    vemo::VemoComponent* pComponent = nullptr;
    EXPECT_EQ(helper.CreateExternalComponent(nullptr, L"AudioEncoderFFMPEG", &pComponent), VEMO_INVALID_ARG);
    EXPECT_TRUE(loader.loaded.empty());

    EXPECT_EQ(helper.CreateExternalComponent(pContext, L"AudioEncoderFFMPEG", &pComponent), VEMO_OK);
    EXPECT_EQ(helper.CreateExternalComponent(pContext, L"AudioDecoderFFMPEG", &pComponent), VEMO_OK);
    EXPECT_EQ(loader.loaded, std::vector<std::string>{"libvemo-component-ffmpeg64.so"});
    EXPECT_EQ(helper.GetComponentLibraryLoadCount("LIBVEMO-COMPONENT-FFMPEG64.SO"), 2);
}

TEST_F(FactoryHelperTest, ComponentLibraryWithoutEntryPointFails) {
    loader.symbols.erase("VemoCreateComponentInt");
    vemo::VemoComponent* pComponent = nullptr;
    EXPECT_EQ(helper.CreateExternalComponent(reinterpret_cast<VemoContext*>(0x10), L"H264EncoderFFMPEG", &pComponent),
              VEMO_FAIL);
}

// Against the real libraries built beside this test.
VEMO_RESULT FakeCreateVirtualAudioManager(uint64_t, VemoContext*, vemo::VirtualAudioManager**) {
    return VEMO_NOT_IMPLEMENTED;
}

TEST_F(FactoryHelperTest, RuntimeSymbolIsLookedUpInTheLoadedRuntimeOnly) {
    loader.symbols["VemoCreateVirtualAudioManager"] = reinterpret_cast<void*>(&FakeCreateVirtualAudioManager);
    EXPECT_EQ(helper.GetRuntimeSymbol("VemoCreateVirtualAudioManager"), nullptr) << "not loaded yet";

    ASSERT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(helper.GetRuntimeSymbol(VEMO_CREATE_VIRTUAL_AUDIO_MANAGER_FUNCTION_NAME),
              reinterpret_cast<void*>(&FakeCreateVirtualAudioManager));
    EXPECT_EQ(helper.GetRuntimeSymbol("VemoNoSuchEntry"), nullptr);
    EXPECT_EQ(helper.GetRuntimeSymbol(nullptr), nullptr);
    helper.Terminate();
    EXPECT_EQ(helper.GetRuntimeSymbol("VemoCreateVirtualAudioManager"), nullptr) << "unloaded";
}

// Notes what it is told and what the helper looked like at that moment.
class RecordingObserver final : public VemoFactoryHelperObserver {
public:
    RecordingObserver(VemoFactoryHelper& helper, FakeLoader& loader) : m_Helper(helper), m_Loader(loader) {}
    void OnRuntimeReset() override {
        ++resets;
        factoryGoneWhenTold = m_Helper.GetFactory() == nullptr;
        unloadsWhenTold = m_Loader.unloads;
    }
    void OnHelperDestroyed() override { ++destroyed; }

    int resets = 0;
    int destroyed = 0;
    bool factoryGoneWhenTold = false;
    int unloadsWhenTold = -1;

private:
    VemoFactoryHelper& m_Helper;
    FakeLoader& m_Loader;
};

TEST_F(FactoryHelperTest, ObserversAreToldOfTheLastTerminateBeforeTheUnload) {
    RecordingObserver observer(helper, loader);
    helper.AddObserver(&observer);
    helper.AddObserver(&observer);  // once only
    ASSERT_EQ(helper.Init(), VEMO_OK);
    ASSERT_EQ(helper.Init(), VEMO_OK);
    helper.Terminate();
    EXPECT_EQ(observer.resets, 0) << "still held once";
    helper.Terminate();
    EXPECT_EQ(observer.resets, 1);
    EXPECT_TRUE(observer.factoryGoneWhenTold);
    EXPECT_EQ(observer.unloadsWhenTold, 0);
    EXPECT_EQ(loader.unloads, 1);

    helper.RemoveObserver(&observer);
    ASSERT_EQ(helper.Init(), VEMO_OK);
    helper.Terminate();
    EXPECT_EQ(observer.resets, 1);
}

TEST_F(FactoryHelperTest, ObserversAreToldOfAFailedInitOnlyWhenSomethingWasPublished) {
    RecordingObserver observer(helper, loader);
    helper.AddObserver(&observer);
    g_InitResult = VEMO_NOT_SUPPORTED;
    EXPECT_EQ(helper.Init(), VEMO_NOT_SUPPORTED);
    EXPECT_EQ(observer.resets, 0);
    helper.RemoveObserver(&observer);
}

TEST(FactoryHelperDestructionTest, ObserversAreToldOfTheResetAndTheEnd) {
    FakeLoader loader;
    loader.symbols = {{"VemoInit", reinterpret_cast<void*>(&FakeVemoInit)},
                      {"VemoQueryVersion", reinterpret_cast<void*>(&FakeQueryVersion)}};
    g_InitResult = VEMO_OK;
    g_VersionResult = VEMO_OK;
    g_Factory.traceResult = VEMO_OK;
    auto pHelper = std::make_unique<VemoFactoryHelper>(loader);
    RecordingObserver observer(*pHelper, loader);
    pHelper->AddObserver(&observer);
    ASSERT_EQ(pHelper->Init(), VEMO_OK);
    pHelper.reset();
    EXPECT_EQ(observer.resets, 1);
    EXPECT_EQ(observer.destroyed, 1);
    EXPECT_EQ(observer.unloadsWhenTold, 0);
    EXPECT_EQ(loader.unloads, 1);
}

class RealRuntimeTest : public ::testing::Test {
protected:
    VemoFactoryHelper helper;
};

TEST_F(RealRuntimeTest, LoadsTheRuntimeStandIn) {
    ASSERT_EQ(helper.Init(), VEMO_OK);
    EXPECT_EQ(helper.GetRuntimeVersion(), vemo::VEMO_FULL_VERSION);
    VemoFactory* pFactory = helper.GetFactory();
    ASSERT_NE(pFactory, nullptr);

    vemo::VemoInterfacePtr_T<VemoContext> context;
    ASSERT_EQ(pFactory->CreateContext(&context), VEMO_OK);
    ASSERT_NE(context.GetPtr(), nullptr);
    EXPECT_EQ(pFactory->CreateContext(nullptr), VEMO_INVALID_ARG);

    vemo::VemoInterfacePtr_T<vemo::VemoComponent> component;
    for (const wchar_t* id : {L"VemoVideoEncoderHmx_AVC", L"VemoVideoEncoderHW_HEVC", L"VemoVideoEncoderHW_AV1",
                              L"VemoVideoConverter"}) {
        EXPECT_EQ(pFactory->CreateComponent(context, id, &component), VEMO_OK) << "component not available";
        EXPECT_NE(component.GetPtr(), nullptr);
    }
    vemo::VemoPrograms* pPrograms = nullptr;
    EXPECT_EQ(pFactory->GetPrograms(&pPrograms), VEMO_OK);
    EXPECT_NE(pPrograms, nullptr);

    VemoDebug* pDebug = helper.GetDebug();
    pDebug->AssertsEnable(false);
    EXPECT_FALSE(pDebug->AssertsEnabled());
    pDebug->AssertsEnable(true);
    EXPECT_TRUE(pDebug->AssertsEnabled());

    context.Reset();
    helper.Terminate();
    EXPECT_EQ(helper.GetFactory(), nullptr);
}

TEST_F(RealRuntimeTest, RuntimeRefusesAnotherMajorVersion) {
    void* handle = vemo::GetSystemLibraryLoader().Load(vemo::GetModuleFolder(&g_VemoFactoryHelper) +
                                                       "/libvemort64.so");
    ASSERT_NE(handle, nullptr);
    auto init = reinterpret_cast<VemoInit_Fn>(vemo::GetSystemLibraryLoader().Symbol(handle, "VemoInit"));
    ASSERT_NE(init, nullptr);
    VemoFactory* pFactory = nullptr;
    EXPECT_EQ(init(vemo::VEMO_MAKE_VERSION(2, 0, 0, 0), &pFactory), VEMO_NOT_SUPPORTED);
    EXPECT_EQ(init(vemo::VEMO_FULL_VERSION, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(init(vemo::VEMO_MAKE_VERSION(1, 0, 0, 0), &pFactory), VEMO_OK);
    vemo::GetSystemLibraryLoader().Unload(handle);
}

TEST_F(RealRuntimeTest, CreatesComponentOfARealComponentLibrary) {
    ASSERT_EQ(helper.Init(), VEMO_OK);
    vemo::VemoInterfacePtr_T<VemoContext> context;
    ASSERT_EQ(helper.GetFactory()->CreateContext(&context), VEMO_OK);

    vemo::VemoInterfacePtr_T<vemo::VemoComponent> component;
    ASSERT_EQ(helper.CreateExternalComponent(context, L"TestComponent", &component, "libvemo-test-component.so"),
              VEMO_OK);
    EXPECT_NE(component.GetPtr(), nullptr);
    EXPECT_EQ(helper.CreateExternalComponent(context, L"Other", &component, "libvemo-test-component.so"),
              VEMO_NOT_SUPPORTED);
    EXPECT_EQ(helper.GetComponentLibraryLoadCount("libvemo-test-component.so"), 2);
    EXPECT_EQ(helper.CreateExternalComponent(context, L"TestComponent", &component, "libno-such-library.so"),
              VEMO_FAIL);
    component.Reset();
    context.Reset();
    helper.Terminate();
}

TEST(SystemLoaderTest, RefusesPathsRelativeToTheWorkingFolder) {
    EXPECT_EQ(vemo::GetSystemLibraryLoader().Load("./libvemort64.so"), nullptr);
    EXPECT_EQ(vemo::GetSystemLibraryLoader().Load("bin/libvemort64.so"), nullptr);
    EXPECT_EQ(vemo::GetSystemLibraryLoader().Load(""), nullptr);
}

}  // namespace

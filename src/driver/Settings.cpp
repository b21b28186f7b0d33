/*
 * Serves the driver's properties, paired headsets, active headset and commands through a
 * reference-counted object that GetInstance shares across the process. Init attaches the server
 * and the application settings, loads the host paths and the pairings, and starts the file
 * monitor. A property set is validated, handed to the object that owns the property and then kept
 * here as well; a get asks the owner where there is one and otherwise uses the local value.
 * Pairing commands change the map and save it, while the active headset passes through a shared
 * status block as JSON text. Calls nest under m_Lock, so it has to allow re-entry.
 */
#include "Settings.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "DriverJSONFile.h"
#include "HeadsetProfiles.h"
#include "JSONHelpers.h"
#include "LibraryLoader.h"
#include "LocalAppData.h"
#include "ManagementServer.h"
#include "NerinVideoCompositor.h"
#include "PropertyStorageExJSON.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "VemoLock.h"
#include "VemoTaskMemory.h"

namespace {

using vemo::VemoScopedVariant;
using vemo::VemoVariant;
using NodePtr = vemo::VemoInterfacePtr_T<vemo::JSONParser::Node>;
using ParserPtr = vemo::VemoInterfacePtr_T<vemo::JSONParser>;

constexpr const wchar_t* kScope = L"Settings";

constexpr uint32_t kAccessReadWrite = vemo::VEMO_PROPERTY_ACCESS_READ_WRITE;
constexpr uint32_t kAccessFull = vemo::VEMO_PROPERTY_ACCESS_FULL;
// Lacks the write bit, so SetProperty answers VEMO_ACCESS_DENIED for a property declared with it.
constexpr uint32_t kAccessReadOnlyPrivate = PropertyStorageExJSON::kAccessNotSaved | vemo::VEMO_PROPERTY_ACCESS_READ;
constexpr uint32_t kAccessReadWritePrivate = PropertyStorageExJSON::kAccessNotSaved | kAccessReadWrite;

constexpr const wchar_t* kNumOfPairedHeadsets = L"NumOfPairedHeadsets";
constexpr const wchar_t* kResetPairingsName = L"Reset pairings";
constexpr const wchar_t* kTcp = L"TCP";
constexpr const wchar_t* kCanSetFov = L"CanSetFOV";
// The server's property for the path of its settings file. LoadHeadsetProfile points it at a
// profile for the length of one load.
constexpr const wchar_t* kCfgPath = L"CfgPath";

// Below the local application data folder.
constexpr const wchar_t* kPairedDevicesFile = L"/Quorva/OpenVR/settings/paired_devices.json";
constexpr const wchar_t* kOpenVRPathsFile = L"/openvr/openvrpaths.vrpath";
// Below the library's own folder.
constexpr const wchar_t* kProfileFolder = L"/../../settings/";

constexpr int64_t kDefaultVideoBitrate = 50000000;
constexpr int64_t kMinVideoBitrate = 5000000;
constexpr int64_t kMaxVideoBitrate = 170000000;
constexpr int64_t kMaxPairedHeadsets = 100000000;
constexpr int64_t kDefaultHeadsetProfile = 1;
constexpr int32_t kDefaultEyeSize = 1440;
constexpr int32_t kMinEyeSize = 64;
constexpr float kDefaultFovRadians = 1.7453293f;  // 100 degrees
constexpr float kMinFps = 1.0f;
// Also the default of MaxFPS, so the local value sets no tighter cap until somebody chooses one.
constexpr float kMaxFps = 10000.0f;
constexpr float kDefaultMinFps = 40.0f;

// The entry with the null text ends the table. The number 0 could not mark the end, as it is a
// real choice.
constexpr vemo::VemoEnumDescriptionEntry kVirtualWallTypes[] = {
    {0, L"None"}, {1, L"Rectangular"}, {2, L"Circular"}, {0, nullptr}};
constexpr vemo::VemoEnumDescriptionEntry kNetworkTypes[] = {{0, L"UDP"}, {1, L"TCP"}, {0, nullptr}};
constexpr vemo::VemoEnumDescriptionEntry kCodecs[] = {
    {0, L"Default"}, {1, L"AVC (H.264)"}, {2, L"HEVC (H.265)"}, {3, L"AV1"}, {0, nullptr}};

// The lock of the process-wide instance; never destroyed, so a release at
// process exit still finds it.
vemo::VemoCriticalSection& ProcessLock() {
    // A function-local static is built once even if several threads arrive together, and it is
    // ready for calls made during static initialisation.
    static auto* pLock = new vemo::VemoCriticalSection();
    return *pLock;
}

// Set by GetInstance and put back to null by the destructor, both under ProcessLock(), so a later
// GetInstance builds a new instance instead of handing out a dead one.
Settings* g_pInstance = nullptr;

// Anchors the library's folder.
const int kModuleAnchor = 0;

bool IsName(const wchar_t* name, const wchar_t* wanted) { return std::wcscmp(name, wanted) == 0; }

// The flag tells a failed conversion from a text that really is empty, since both come back as an
// empty string.
std::string NarrowText(const VemoVariant& value, bool* pConverted) {
    char* pText = vemo::VariantToNarrowString(&value);
    *pConverted = pText != nullptr;
    std::string text = pText != nullptr ? pText : "";
    // The text has been copied by now; the converter's buffer belongs to this function and would
    // leak without this call.
    vemo::CoTaskMemFree(pText);
    return text;
}

// The overload with an error code gives false for a missing file or a failed look-up instead of
// throwing. A folder of that name gives false as well.
bool FileExists(const std::wstring& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(vemo::ConvertUtf16ToUtf8(path), error);
}

// Puts "CfgPath" of the server back however the profile load ends.
class ConfigPathRestorer {
public:
    // The caller reads the path before it swaps in another one. The server is held by plain
    // pointer, so it has to outlive this object; the reference in Settings sees to that.
    ConfigPathRestorer(nerin::NerinServer* pServer, std::wstring path) : m_pServer(pServer), m_Path(std::move(path)) {}
    ~ConfigPathRestorer() {
        // A destructor has no result to return, so a failed restore can only be traced.
        const VEMO_RESULT result = vemo::SetProperty(m_pServer, kCfgPath, m_Path.c_str());
        if (result != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"Failed to restore CfgPath %s, err=%d", m_Path.c_str(), result);
        }
    }
    ConfigPathRestorer(const ConfigPathRestorer&) = delete;
    ConfigPathRestorer& operator=(const ConfigPathRestorer&) = delete;

private:
    nerin::NerinServer* m_pServer;
    std::wstring m_Path;
};

}  // namespace

// Where a forwarded property really lives.
struct Settings::Forward {
    enum Owner { kServer, kPipeline, kApplication };
    const wchar_t* name;
    Owner owner;
    // The name can differ at the owner: Codec is VideoCodec there, and MinFPS is MinFramerate.
    const wchar_t* ownerName;
    bool onGet;  // "TCP" is read here, set at the server
};

// Returns an entry of a static table, valid for the whole run, or null for a property that lives
// in this storage alone, such as VirtualWallType. TCP and Network lead to the same property of the
// server, so a set of either one changes it.
const Settings::Forward* Settings::FindForward(const wchar_t* name) {
    static constexpr Forward kForwards[] = {
        {L"TCP", Forward::kServer, L"Network", false},
        {L"Network", Forward::kServer, L"Network", true},
        {L"Microphone", Forward::kServer, L"Microphone", true},
        {L"Codec", Forward::kPipeline, L"VideoCodec", true},
        {L"VideoBitrate", Forward::kPipeline, L"VideoBitrate", true},
        {L"RenderResolution", Forward::kPipeline, L"EyeResolution", true},
        {L"EncoderResolution", Forward::kPipeline, L"EncoderResolution", true},
        {L"MinFPS", Forward::kPipeline, L"MinFramerate", true},
        {L"MaxFPS", Forward::kPipeline, L"MaxFramerate", true},
        {L"FOV", Forward::kPipeline, L"FOV", true},
        {L"NonLinearScale", Forward::kPipeline, L"NonLinearScale", true},
        {L"Special10BitSRGB", Forward::kPipeline, L"10BitSRGB", true},
        {L"UseControllers", Forward::kApplication, L"UseControllers", true},
        {L"PairedHeadsetsOnly", Forward::kApplication, L"PairedHeadsetsOnly", true},
        {L"PairingModeEnabled", Forward::kApplication, L"PairingModeEnabled", true},
        {L"HeadsetProfile", Forward::kApplication, L"HeadsetProfile", true},
    };
    for (const Forward& forward : kForwards) {
        if (IsName(name, forward.name)) {
            return &forward;
        }
    }
    return nullptr;
}

Settings::Environment Settings::Environment::Default() {
    Environment environment;
    environment.localAppData = vemo::GetLocalAppDataFolder();
    environment.moduleFolder = vemo::ConvertUtf8ToUtf16(vemo::GetModuleFolder(&kModuleAnchor));
    environment.statusBlockName = kStatusBlockName;
    environment.guardName = kGuardName;
    // The block is named system-wide: runs side by side (tests) name their own.
    if (const char* block = std::getenv("TARNVR_STATUS_BLOCK"); block != nullptr && block[0] == '/' &&
                                                                 std::strlen(block) < 200) {
        // The guard's name is derived from the block's, so runs with different blocks do not share
        // a guard: /run1 gives /run1.Guard. A name without the leading slash, or of 200 bytes and
        // more, leaves both defaults in place.
        environment.statusBlockName = block;
        environment.guardName = std::string(block) + ".Guard";
    }
    environment.guardTimeoutMs = kGuardTimeoutMs;
    environment.monitorIntervalMs = SettingsFileMonitor::kDefaultIntervalMs;
    // The host program's run on loopback narrows it; the host never sets it.
    const char* managementHost = std::getenv("TARNVR_MANAGEMENT_HOST");
    // An unset and an empty variable both give the default.
    environment.managementHost = managementHost != nullptr && *managementHost != '\0' ? managementHost : "*";
    return environment;
}

vemo::VemoInterfacePtr_T<Settings> Settings::GetInstance() {
    vemo::VemoLock lock(ProcessLock());
    if (g_pInstance == nullptr) {
        // Built with the lock held: two first calls at once would otherwise make two instances,
        // each with a pairing map of its own.
        g_pInstance = new Settings(Environment::Default());
    }
    return vemo::VemoInterfacePtr_T<Settings>(g_pInstance);
}

Settings::Settings(const Environment& environment)
    : SettingsBase(environment.localAppData),
      m_Environment(environment),
      m_StatusBlock(environment.statusBlockName, environment.guardName, environment.guardTimeoutMs) {
    // Passed as minimum and maximum where a property has no range.
    const VemoVariant none{};
    // The arguments in the calls below are name, description, type, default, minimum, maximum and
    // access, followed for a choice by the table of its texts.
    const auto declare = [this](auto&&... arguments) { Declare(m_PropertiesInfo, arguments...); };
    const VemoScopedVariant fpsMin(kMinFps);
    const VemoScopedVariant fpsMax(kMaxFps);
    const VemoScopedVariant floatSizeMin(vemo::VemoFloatSize{0.0f, 0.0f});
    const VemoScopedVariant floatSizeMax(vemo::VemoFloatSize{FLT_MAX, FLT_MAX});
    const VemoScopedVariant sizeMax(vemo::VemoSize{INT32_MAX, INT32_MAX});

    declare(L"IsSteamVRInstalled", L"SteamVR installed", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none,
            none, kAccessReadWrite);
    declare(L"IsDriverRegistered", L"OpenVR driver registered", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false),
            none, none, kAccessReadWrite);
    declare(L"UseControllers", L"Controller enabled", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(true), none, none,
            kAccessReadWrite);
    declare(L"VideoBitrate", L"Video encoding bit rate", vemo::VEMO_VARIANT_INT64,
            VemoScopedVariant(kDefaultVideoBitrate), VemoScopedVariant(kMinVideoBitrate),
            VemoScopedVariant(kMaxVideoBitrate), kAccessReadWrite);
    declare(L"VirtualWallType", L"Virtual wall type", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none,
            none, kAccessFull, kVirtualWallTypes);
    declare(L"VirtualWallSize", L"Virtual wall size", vemo::VEMO_VARIANT_FLOAT_SIZE, floatSizeMin, floatSizeMin,
            floatSizeMax, kAccessFull);
    declare(L"Microphone", L"Enable microphone", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(true), none, none,
            kAccessFull);
    declare(kTcp, L"TCP support", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false), none, none, kAccessReadWrite);
    declare(L"Network", L"Network type", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none, none,
            kAccessFull, kNetworkTypes);
    declare(L"HeadsetProfile", L"Headset Profile Name", vemo::VEMO_VARIANT_INT64,
            VemoScopedVariant(kDefaultHeadsetProfile), none, none, kAccessFull, HeadsetProfiles::kTable);
    declare(kNumOfPairedHeadsets, L"Number of currently paired headsets", vemo::VEMO_VARIANT_INT64,
            VemoScopedVariant(int64_t{0}), VemoScopedVariant(int64_t{0}), VemoScopedVariant(kMaxPairedHeadsets),
            kAccessReadOnlyPrivate);
    declare(L"PairedHeadsetsOnly", L"Accept paired devices only", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false),
            none, none, kAccessFull);
    declare(L"PairingModeEnabled", L"Enable headsetpairing mode", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(false),
            none, none, kAccessFull);
    declare(L"Codec", L"Video Codec", vemo::VEMO_VARIANT_INT64, VemoScopedVariant(int64_t{0}), none, none,
            kAccessFull, kCodecs);
    declare(L"MinFPS", L"Minimum frame rate", vemo::VEMO_VARIANT_FLOAT, VemoScopedVariant(kDefaultMinFps), fpsMin,
            fpsMax, kAccessReadWrite);
    declare(L"MaxFPS", L"Maximum frame rate", vemo::VEMO_VARIANT_FLOAT, fpsMax, fpsMin, fpsMax, kAccessReadWrite);
    declare(L"RenderResolution", L"Eye resolution", vemo::VEMO_VARIANT_SIZE,
            VemoScopedVariant(vemo::VemoSize{kDefaultEyeSize, kDefaultEyeSize}),
            VemoScopedVariant(vemo::VemoSize{kMinEyeSize, kMinEyeSize}), sizeMax, kAccessFull);
    // The minimum equals the default here, so 0 by 0 is accepted, whereas RenderResolution starts
    // at 64 by 64.
    declare(L"EncoderResolution", L"Encoder resolution", vemo::VEMO_VARIANT_SIZE,
            VemoScopedVariant(vemo::VemoSize{0, 0}), VemoScopedVariant(vemo::VemoSize{0, 0}), sizeMax, kAccessFull);
    declare(L"FOV", L"FOV in radians", vemo::VEMO_VARIANT_FLOAT_SIZE,
            VemoScopedVariant(vemo::VemoFloatSize{kDefaultFovRadians, kDefaultFovRadians}), floatSizeMin,
            floatSizeMax, kAccessFull);
    declare(L"NonLinearScale", L"Enable non-linear scaling", vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(true), none,
            none, kAccessFull);
    declare(L"Special10BitSRGB", L"Enable special 10-bit sRGB treatment", vemo::VEMO_VARIANT_BOOL,
            VemoScopedVariant(false), none, none, kAccessFull);
    declare(kCanSetFov, L"Whether the field of view may be set: false while a headset profile sets it",
            vemo::VEMO_VARIANT_BOOL, VemoScopedVariant(true), none, none, kAccessReadWritePrivate);

    // With no local folder the path stays empty. Joining it anyway would give a path that starts
    // at the root of the file system.
    if (!m_LocalAppData.empty()) {
        m_PairedDevicesPath = m_LocalAppData + kPairedDevicesFile;
    }

    if (vemo::VemoDebug* pDebug = vemo::GetDebug()) {
        pDebug->AssertsEnable(false);
    }
    if (vemo::VemoTrace* pTrace = vemo::GetTrace()) {
        pTrace->SetGlobalLevel(vemo::VEMO_TRACE_ERROR);
        pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, true);
        pTrace->SetWriterLevel(VEMO_TRACE_WRITER_DEBUG_OUTPUT, vemo::VEMO_TRACE_DEBUG);
    }
}

Settings::~Settings() {
    // When the last Release destroys the object, this thread already holds the lock, so the
    // critical section has to allow re-entry.
    vemo::VemoLock lock(ProcessLock());
    // A running management server's handlers hold these settings, so none
    // runs here: nothing else reaches the pointer, and its lock stays out.
    m_pManagementServer.reset();
    if (m_pFileMonitor) {
        // The monitor works on this object through its Target interface. It has to be stopped and
        // waited for while the members it uses still exist.
        m_pFileMonitor->RequestStop();
        m_pFileMonitor->WaitForStop();
        m_pFileMonitor.reset();
    }
    m_StatusBlock.Close();
    // An instance made with an environment of its own must not clear the pointer to the shared
    // one.
    if (g_pInstance == this) {
        g_pInstance = nullptr;
    }
}

uint32_t Settings::Release() {
    // A last release and GetInstance never meet: the instance is handed out
    // and dropped under the same lock.
    vemo::VemoLock lock(ProcessLock());
    // The object may be gone when this returns. The lock lies outside it, so it can still be
    // unlocked; m_Lock would have been destroyed while held.
    return ReleaseInternal();
}

VEMO_RESULT Settings::QueryInterface(const vemo::VemoGuid& iid, void** ppInterface) {
    if (ppInterface == nullptr) {
        return VEMO_INVALID_ARG;
    }
    // Each base can sit at its own address within the object, so the pointer is cast to the very
    // type that was asked for. VemoInterface is answered through one fixed base, which gives
    // repeated queries the same address.
    if (iid == OpenVRCmd::IID()) {
        *ppInterface = static_cast<OpenVRCmd*>(this);
    } else if (iid == vemo::VemoPropertyStorage::IID()) {
        *ppInterface = static_cast<vemo::VemoPropertyStorage*>(this);
    } else if (iid == vemo::VemoPropertyStorageEx::IID() || iid == vemo::VemoInterface::IID()) {
        *ppInterface = static_cast<vemo::VemoPropertyStorageEx*>(this);
    } else {
        return VEMO_NO_INTERFACE;
    }
    // The caller gets a reference of its own and has to release it.
    Acquire();
    return VEMO_OK;
}

bool Settings::Init(nerin::NerinServer* pServer, AppSettings* pAppSettings, bool isDriverProcess) {
    vemo::VemoLock lock(m_Lock);
    // A second call returns true and ignores its arguments. After a failed call this is still
    // false, so Init can be tried again.
    if (m_Initialized) {
        return true;
    }
    m_pServer = pServer;
    m_pAppSettings = pAppSettings;
    // Has to be set before CreateStatusBlock, which takes the value of Running from it.
    m_IsDriverProcess = isDriverProcess;
    // Each loader runs whatever the others gave.
    const bool mapped = CreateStatusBlock();
    const bool pathsLoaded = LoadOpenVRPaths();
    const bool pairedLoaded = LoadPairedDevices();
    // One loader that worked is enough. A missing file of paired headsets counts as loaded, so a
    // first start without any pairing passes.
    if (!mapped && !pathsLoaded && !pairedLoaded) {
        return false;
    }
    if (isDriverProcess) {
        ClearActiveHeadset(true);
    }
    m_Initialized = true;
    // Started last, when the lists are loaded and the object counts as initialised, because the
    // monitor calls back into it.
    if (!m_pFileMonitor) {
        m_pFileMonitor = std::make_unique<SettingsFileMonitor>(static_cast<SettingsFileMonitor::Target&>(*this),
                                                               m_Environment.monitorIntervalMs);
        m_pFileMonitor->Start();
    }
    return true;
}

// ---- properties

VEMO_RESULT Settings::SetAtOwner(const Forward& forward, const VemoVariant& value, bool* pOwnerFound) {
    *pOwnerFound = false;
    vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorageEx> pOwner;
    switch (forward.owner) {
        case Forward::kServer:
            pOwner = m_pServer.GetPtr();
            break;
        case Forward::kPipeline: {
            vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
            if (m_pServer->GetVideoPipeline(&pPipeline) == VEMO_OK && pPipeline) {
                // pPipeline ends with this case. pOwner holds a reference of its own, which keeps
                // the compositor alive until the set is done.
                pOwner = pPipeline.GetPtr();
            }
            break;
        }
        case Forward::kApplication:
            pOwner = m_pAppSettings.GetPtr();
            break;
    }
    // A missing owner is no error, as there may be no video pipeline at the moment. The caller
    // sees the flag still false and stores the value here only.
    if (!pOwner) {
        return VEMO_OK;
    }
    *pOwnerFound = true;
    // The owner's access rights are checked besides the ones declared here. If the owner has no
    // entry for the name, the set goes ahead and its result decides.
    const vemo::VemoPropertyInfo* pInfo = nullptr;
    if (pOwner->GetPropertyInfo(forward.ownerName, &pInfo) == VEMO_OK && pInfo != nullptr &&
        (pInfo->accessType & vemo::VEMO_PROPERTY_ACCESS_WRITE) == 0) {
        return VEMO_ACCESS_DENIED;
    }
    return pOwner->SetProperty(forward.ownerName, value);
}

VEMO_RESULT Settings::GetFromOwner(const Forward& forward, VemoVariant* pValue, bool* pOwnerFound) {
    *pOwnerFound = false;
    // The flag, not the result, tells GetProperty whether somebody answered: without an owner this
    // returns VEMO_OK and leaves the value alone. The server is used without a test, so the caller
    // has to check it first.
    switch (forward.owner) {
        case Forward::kServer:
            *pOwnerFound = true;
            return m_pServer->GetProperty(forward.ownerName, pValue);
        case Forward::kPipeline: {
            vemo::VemoInterfacePtr_T<nerin::NerinVideoCompositor> pPipeline;
            if (m_pServer->GetVideoPipeline(&pPipeline) != VEMO_OK || !pPipeline) {
                return VEMO_OK;
            }
            *pOwnerFound = true;
            return pPipeline->GetProperty(forward.ownerName, pValue);
        }
        case Forward::kApplication:
            if (!m_pAppSettings) {
                return VEMO_OK;
            }
            *pOwnerFound = true;
            return m_pAppSettings->GetProperty(forward.ownerName, pValue);
    }
    return VEMO_OK;
}

VEMO_RESULT Settings::SetProperty(const wchar_t* name, VemoVariant value) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, name);
    vemo::VemoLock lock(m_Lock);
    // SetAtOwner and SaveSettings below use the server without a further test, so nothing is
    // accepted before Init has supplied one.
    if (!m_pServer) {
        return VEMO_NOT_INITIALIZED;
    }
    // A command in the form of a property: setting it to any value clears the pairings. It is not
    // in the declared table, so it has to be caught before the look-up.
    if (IsName(name, kResetPairingsName)) {
        return ResetPairings();
    }
    const vemo::VemoPropertyInfo* pInfo = nullptr;
    VEMO_RESULT result = GetPropertyInfo(name, &pInfo);
    if (result != VEMO_OK) {
        return result;
    }
    if ((pInfo->accessType & vemo::VEMO_PROPERTY_ACCESS_WRITE) == 0) {
        return VEMO_ACCESS_DENIED;
    }
    VemoScopedVariant validated;
    result = ValidateProperty(name, value, &validated);
    if (result != VEMO_OK) {
        return result;
    }
    // From here on the validated value is used, both for the owner and for the local copy.
    if (const Forward* pForward = FindForward(name)) {
        // The server's "Network" is a number: TCP on is network type 1.
        const VemoScopedVariant forwarded =
            IsName(name, kTcp) ? VemoScopedVariant(int64_t{vemo::VariantToBool(&validated) ? 1 : 0}) : validated;
        bool ownerFound = false;
        result = SetAtOwner(*pForward, forwarded, &ownerFound);
        // If the owner refuses, the set ends before the local copy changes, so this storage does
        // not show a value that the owner never took.
        if (result != VEMO_OK) {
            return result;
        }
        if (ownerFound) {
            // Saved only when an owner took the value. A failed save is traced and does not fail
            // the set, because the value is already in force at the owner.
            const VEMO_RESULT saved = m_pServer->SaveSettings();
            if (saved != VEMO_OK) {
                VEMO_TRACE_E(kScope, L"Failed to save the settings file after setting %s, err=%d", name, saved);
            }
        }
    }
    // Forwarded properties are stored here too, since this copy answers while the owner is
    // missing. For TCP it is the one that gets read: setting true sends 1 to the server's Network
    // and keeps true here.
    return SetPrivateProperty(name, validated);
}

VEMO_RESULT Settings::GetProperty(const wchar_t* name, VemoVariant* pValue) {
    VEMO_RETURN_IF_INVALID_POINTER(kScope, name);
    VEMO_RETURN_IF_INVALID_POINTER(kScope, pValue);
    vemo::VemoLock lock(m_Lock);
    // Counted from the map on each call, so pairing and unpairing have no stored number to keep up
    // to date. This works before Init as well.
    if (IsName(name, kNumOfPairedHeadsets)) {
        VariantInit(pValue);
        pValue->type = vemo::VEMO_VARIANT_INT64;
        pValue->int64Value = static_cast<int64_t>(m_PairedHeadsets.size());
        return VEMO_OK;
    }
    if (m_pServer) {
        // The local value answers before Init, for a property without onGet and while the owner is
        // missing. When an owner was asked, its failure is returned as it is and not covered by
        // the local value.
        if (const Forward* pForward = FindForward(name); pForward != nullptr && pForward->onGet) {
            bool ownerFound = false;
            const VEMO_RESULT result = GetFromOwner(*pForward, pValue, &ownerFound);
            if (ownerFound) {
                return result;
            }
        }
    }
    return VemoPropertyStorageExImpl::GetProperty(name, pValue);
}

// ---- status block

std::string Settings::ClearedStatusText(bool running) const {
    ParserPtr pParser;
    NodePtr pRoot;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK) {
        // An empty text is also what GetActiveHeadset takes for no active headset.
        return {};
    }
    vemo::JSONPutBool(pParser, pRoot, "Running", running);
    // The text has no Active node, and that absence is how readers learn that no headset is
    // active.
    return pParser->Stringify(pRoot);
}

bool Settings::CreateStatusBlock() { return m_StatusBlock.Create(ClearedStatusText(m_IsDriverProcess)); }

void Settings::SetActiveHeadset(const std::string& id, const std::string& type) {
    vemo::VemoLock lock(m_Lock);
    if (!m_StatusBlock.IsMapped()) {
        VEMO_TRACE_E(kScope, L"Failed to set active headset - memory mapping is NULL");
        return;
    }
    if (!PairedDevicesFile::IsStorableId(id) || !PairedDevicesFile::IsStorableText(type)) {
        VEMO_TRACE_E(kScope, L"Failed to set active headset - its ID or type cannot be stored");
        return;
    }
    ParserPtr pParser;
    NodePtr pRoot;
    NodePtr pActive;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->CreateNode(&pRoot) != VEMO_OK ||
        pParser->CreateNode(&pActive) != VEMO_OK) {
        return;
    }
    // A look-up with find adds nothing to the map: a headset that is not paired can be active too
    // and must not become paired by being shown.
    const auto paired = m_PairedHeadsets.find(id);
    DriverJSONFile::PutText(pParser, pActive, "ID", id);
    // A headset that is not paired has no stored name, so the key is left out.
    if (paired != m_PairedHeadsets.end()) {
        DriverJSONFile::PutText(pParser, pActive, "Name", paired->second.Name);
    }
    // The type passed in wins. An empty one is replaced by the type stored at pairing, and for an
    // unpaired headset it stays empty.
    const std::string& shownType = !type.empty() || paired == m_PairedHeadsets.end() ? type : paired->second.Type;
    DriverJSONFile::PutText(pParser, pActive, "Type", shownType);
    pRoot->AddElement("Active", pActive);
    vemo::JSONPutBool(pParser, pRoot, "Running", true);
    const std::string text = pParser->Stringify(pRoot);
    if (m_StatusBlock.Write(text) == SharedStatusBlock::Access::kDone) {
        VEMO_TRACE_D(kScope, L"Active headset is set to %S", text.c_str());
    }
}

void Settings::ClearActiveHeadset(bool running) {
    vemo::VemoLock lock(m_Lock);
    // Silent, unlike SetActiveHeadset: without a mapped block there is no entry to clear.
    if (!m_StatusBlock.IsMapped()) {
        return;
    }
    const std::string text = ClearedStatusText(running);
    if (m_StatusBlock.Write(text) == SharedStatusBlock::Access::kDone) {
        VEMO_TRACE_D(kScope, L"Cleared active headset and set it to %S", text.c_str());
    }
}

VEMO_RESULT Settings::GetActiveHeadset(uint32_t* pCount, VemoVariant** ppOut) {
    std::string text;
    // The answer comes from the shared block and not from a member, so a process other than the
    // driver can ask as well. The caller has to pass a valid pCount; Execute checks it.
    if (m_StatusBlock.Read(text) != SharedStatusBlock::Access::kDone) {
        *pCount = 0;
        return VEMO_FAIL;
    }
    // Nothing written yet is a success with zero outputs. A block that cannot be read or parsed
    // gives VEMO_FAIL instead.
    if (text.empty()) {
        return WriteOutputs({}, pCount, ppOut);
    }
    ParserPtr pParser;
    NodePtr pRoot;
    if (vemo::CreateJSONParser(&pParser) != VEMO_OK || pParser->Parse(text, &pRoot) != VEMO_OK || !pRoot) {
        VEMO_TRACE_E(kScope, L"Error parsing data in the shared buffer");
        *pCount = 0;
        return VEMO_FAIL;
    }
    const NodePtr pActive = NodePtr::QueryFrom(pRoot->GetElementByName("Active"));
    if (!pActive) {
        return WriteOutputs({}, pCount, ppOut);
    }
    // The order ID, Type, Name is the same as in GetPairedHeadsets. A key that is missing leaves
    // an empty string in its place, so the count is 3 whenever a headset is active.
    std::vector<std::string> values(3);
    vemo::GetStringValue(pActive, "ID", values[0]);
    vemo::GetStringValue(pActive, "Type", values[1]);
    vemo::GetStringValue(pActive, "Name", values[2]);
    return WriteOutputs(values, pCount, ppOut);
}

// ---- paired headsets

bool Settings::PairHeadset(const std::string& id, const std::string& type) {
    vemo::VemoLock lock(m_Lock);
    if (!PairedDevicesFile::IsStorableId(id) || !PairedDevicesFile::IsStorableText(type)) {
        VEMO_TRACE_E(kScope, L"Refused to pair a headset whose ID or type cannot be stored");
        return false;
    }
    // emplace changes nothing when the ID is already there, so a headset paired before keeps its
    // type and name, and the caller gets false.
    if (!m_PairedHeadsets.emplace(id, PairedHeadset{type, {}}).second) {
        return false;
    }
    SavePairedDevices();
    // A successful pairing switches pairing mode off. Going through SetProperty passes the change
    // on to the application settings too; that call takes m_Lock a second time on this thread.
    SetProperty(L"PairingModeEnabled", VemoScopedVariant(false));
    return true;
}

bool Settings::IsHeadsetPaired(const std::string& id) {
    vemo::VemoLock lock(m_Lock);
    return m_PairedHeadsets.count(id) != 0;
}

bool Settings::LoadPairedDevices() {
    vemo::VemoLock lock(m_Lock);
    const PairedDevicesFile::ReadResult result = PairedDevicesFile::Read(m_PairedDevicesPath, m_PairedHeadsets);
    // False means that the file is there but could not be read in full. Init treats that as one
    // failed loader and goes on if another one worked.
    return result == PairedDevicesFile::ReadResult::kRead || result == PairedDevicesFile::ReadResult::kCannotOpen;
}

bool Settings::SavePairedDevices() {
    vemo::VemoLock lock(m_Lock);
    // The lock is held during the write so that the map cannot change while it is being walked.
    return PairedDevicesFile::Write(m_PairedDevicesPath, m_PairedHeadsets);
}

void Settings::ClearPairedDevices() {
    vemo::VemoLock lock(m_Lock);
    // Empties the list in memory only. The file keeps its entries; ResetPairings is the method
    // that writes the empty list.
    m_PairedHeadsets.clear();
}

VEMO_RESULT Settings::UnpairHeadsets(uint32_t count, const VemoVariant* pIds) {
    if (pIds == nullptr || count == 0) {
        VEMO_TRACE_E(kScope, L"No headsets to unpair were provided");
        return VEMO_INVALID_ARG;
    }
    // The IDs are converted and checked as a whole before the first one is removed, so a bad
    // parameter leaves the list untouched.
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) {
        bool converted = false;
        std::string id = NarrowText(pIds[i], &converted);
        if (!converted || !PairedDevicesFile::IsStorableId(id)) {
            VEMO_TRACE_E(kScope, L"Unpair: parameter %u is not a headset ID", static_cast<unsigned>(i));
            return VEMO_INVALID_ARG;
        }
        ids.push_back(std::move(id));
    }
    bool removed = false;
    for (const std::string& id : ids) {
        if (m_PairedHeadsets.erase(id) != 0) {
            removed = true;
            VEMO_TRACE_I(kScope, L"Headset with device ID %S was unpaired", id.c_str());
        }
    }
    // IDs that are not in the list are skipped: with two known IDs out of three the command
    // succeeds. If none matched, it fails and the file is not written again.
    if (!removed) {
        return VEMO_FAIL;
    }
    return SavePairedDevices() ? VEMO_OK : VEMO_FAIL;
}

VEMO_RESULT Settings::ResetPairings() {
    // Reached from Execute and from SetProperty, both of which hold m_Lock. The result tells
    // whether the empty list got to disk.
    m_PairedHeadsets.clear();
    return SavePairedDevices() ? VEMO_OK : VEMO_FAIL;
}

VEMO_RESULT Settings::GetPairedHeadsets(uint32_t* pCount, VemoVariant** ppOut) {
    std::vector<std::string> values;
    // One flat list with three strings per headset, ordered by ID: two headsets give a count of 6.
    values.reserve(m_PairedHeadsets.size() * 3);
    for (const auto& [id, headset] : m_PairedHeadsets) {
        values.push_back(id);
        values.push_back(headset.Type);
        values.push_back(headset.Name);
    }
    return WriteOutputs(values, pCount, ppOut);
}

VEMO_RESULT Settings::SetHeadsetName(uint32_t count, const VemoVariant* pParams) {
    if (pParams == nullptr) {
        VEMO_TRACE_E(kScope, L"inParams cannot be NULL");
        return VEMO_INVALID_ARG;
    }
    if (count != 2) {
        VEMO_TRACE_E(kScope, L"numOfInParams must be 2");
        return VEMO_INVALID_ARG;
    }
    bool idConverted = false;
    bool nameConverted = false;
    // The parameters are the ID and the new name, in this order. The name may be empty, which
    // removes the old one; the ID may not.
    const std::string id = NarrowText(pParams[0], &idConverted);
    const std::string name = NarrowText(pParams[1], &nameConverted);
    if (!idConverted || !nameConverted || !PairedDevicesFile::IsStorableId(id) ||
        !PairedDevicesFile::IsStorableText(name)) {
        VEMO_TRACE_E(kScope, L"SetHeadsetName: the ID or the name cannot be stored");
        return VEMO_INVALID_ARG;
    }
    // Only a headset in the list can be named. An unknown ID is an error and does not create an
    // entry.
    const auto entry = m_PairedHeadsets.find(id);
    if (entry == m_PairedHeadsets.end()) {
        VEMO_TRACE_E(kScope, L"Headset %S not found", id.c_str());
        return VEMO_FAIL;
    }
    entry->second.Name = name;
    return SavePairedDevices() ? VEMO_OK : VEMO_FAIL;
}

// ---- commands

VEMO_RESULT Settings::WriteOutputs(const std::vector<std::string>& values, uint32_t* pCount, VemoVariant** ppOut) {
    // pCount works both ways: on entry the room in the caller's array, on return the number of
    // values. It is set to 0 right after this, so the error returns below report no outputs.
    const uint32_t room = *pCount;
    *pCount = 0;
    if (values.size() > UINT32_MAX) {
        return VEMO_OUT_OF_RANGE;
    }
    const auto needed = static_cast<uint32_t>(values.size());
    // Without an array the call only asks for the size, so a caller can get the count, allocate
    // and call again.
    if (ppOut == nullptr || *ppOut == nullptr) {
        *pCount = needed;
        return VEMO_OK;
    }
    // The list can grow between those two calls. It is then refused as a whole and not cut short:
    // with room for 6 and 9 values needed, nothing is written.
    if (needed > room) {
        return VEMO_OUT_OF_RANGE;
    }
    VemoVariant* pOut = *ppOut;
    for (uint32_t i = 0; i < needed; ++i) {
        vemo::VariantInit(&pOut[i]);
        if (vemo::VariantAssignString(&pOut[i], values[i].c_str()) != VEMO_OK) {
            // Takes back the strings already assigned and the entry that failed, which VariantInit
            // has made fit for clearing. The caller has nothing to free.
            for (uint32_t k = 0; k <= i; ++k) {
                vemo::VariantClear(&pOut[k]);
            }
            return VEMO_OUT_OF_MEMORY;
        }
    }
    *pCount = needed;
    return VEMO_OK;
}

VEMO_RESULT Settings::Execute(uint32_t cmd, uint32_t numOfInParams, const VemoVariant* inParams,
                              uint32_t* numOfOutParams, VemoVariant** outParams) {
    // The handlers for listing, unpairing, resetting and renaming touch the map without a lock of
    // their own and rely on this one.
    vemo::VemoLock lock(m_Lock);
    switch (cmd) {
        case kGetPairedHeadsets:
        case kGetActiveHeadset:
            // These two commands answer through the count, so it is required here, while the
            // commands below accept null.
            if (numOfOutParams == nullptr) {
                VEMO_TRACE_E(kScope, L"numOfOutParams cannot be NULL");
                return VEMO_INVALID_ARG;
            }
            return cmd == kGetPairedHeadsets ? GetPairedHeadsets(numOfOutParams, outParams)
                                             : GetActiveHeadset(numOfOutParams, outParams);
        default:
            break;
    }
    // The remaining commands have no outputs. A caller that passes a count gets 0, even when the
    // command is unknown and fails.
    if (numOfOutParams != nullptr) {
        *numOfOutParams = 0;
    }
    switch (cmd) {
        case kUnpair:
            return UnpairHeadsets(numOfInParams, inParams);
        case kResetPairings:
            return ResetPairings();
        case kSetHeadsetName:
            return SetHeadsetName(numOfInParams, inParams);
        default:
            return VEMO_FAIL;
    }
}

VEMO_RESULT Settings::StartManagementServer() {
    // Keeps a start and a stop on different threads from handling the server pointer at the same
    // time.
    std::lock_guard<std::mutex> guard(m_ManagementLock);
    // The old server's serving thread ends before the new one listens.
    m_pManagementServer.reset();
    vemo::VemoInterfacePtr_T<nerin::NerinServer> pServer;
    vemo::VemoInterfacePtr_T<AppSettings> pAppSettings;
    {
        // Held just for copying the two references. The old server is dropped before this point,
        // because its handlers call into these settings and may need m_Lock to finish.
        vemo::VemoLock lock(m_Lock);
        pServer = m_pServer;
        pAppSettings = m_pAppSettings;
    }
    auto pManagementServer = std::make_shared<tarn::ManagementServer>(
        static_cast<OpenVRCmd*>(this), pServer.GetPtr(), pAppSettings.GetPtr(),
        vemo::ConvertUtf16ToUtf8(m_Environment.moduleFolder), m_Environment.managementHost);
    pManagementServer->Start();
    m_pManagementServer = std::move(pManagementServer);
    return VEMO_OK;
}

VEMO_RESULT Settings::StopManagementServer() {
    // The server is moved into this local and dropped after the guard has gone. Should the last
    // reference to this object go with it, the mutex must not be destroyed while locked, and no
    // member may be used after the reset.
    std::shared_ptr<tarn::ManagementServer> pManagementServer;
    {
        std::lock_guard<std::mutex> guard(m_ManagementLock);
        pManagementServer = std::move(m_pManagementServer);
    }
    // Its handlers hold references to these settings: this may be the last.
    pManagementServer.reset();
    return VEMO_OK;
}

// ---- host paths and headset profiles

bool Settings::LoadOpenVRPaths() {
    vemo::VemoLock lock(m_Lock);
    if (m_LocalAppData.empty()) {
        return false;
    }
    // An unreadable file is taken as SteamVR not being installed. A file that is there but cannot
    // be parsed proves neither, so both properties keep their values.
    switch (m_OpenVRPaths.Read(m_LocalAppData + kOpenVRPathsFile)) {
        case OpenVRPaths::ReadResult::kCannotRead:
            // Stored directly, past the access check and the forwarding in SetProperty, which
            // would also refuse the call while there is no server.
            SetPrivateProperty(L"IsSteamVRInstalled", VemoScopedVariant(false));
            return false;
        case OpenVRPaths::ReadResult::kUnparsable:
            return false;
        case OpenVRPaths::ReadResult::kRead:
            break;
    }
    SetPrivateProperty(L"IsSteamVRInstalled", VemoScopedVariant(true));
    // Whether the driver is registered is decided by the root derived from this library's own
    // folder.
    const bool registered =
        m_OpenVRPaths.IsDriverRegistered(OpenVRPaths::RegistrationRoot(m_Environment.moduleFolder));
    SetPrivateProperty(L"IsDriverRegistered", VemoScopedVariant(registered));
    // A file that was parsed but holds no paths still counts as a failed load, although both
    // properties have been set by then.
    return !m_OpenVRPaths.IsEmpty();
}

OpenVRPaths Settings::GetOpenVRPaths() {
    vemo::VemoLock lock(m_Lock);
    // Returned as a copy, so a caller can walk the folders without the lock while a reload
    // replaces the member.
    return m_OpenVRPaths;
}

std::wstring Settings::HeadsetProfileFolder() const {
    std::wstring folder = m_Environment.moduleFolder;
    // kProfileFolder starts with a slash, so trailing ones are cut first: /opt/a/bin/ becomes
    // /opt/a/bin/../../settings/, which is /opt/settings/. An empty folder ends the loop as well.
    while (!folder.empty() && folder.back() == L'/') {
        folder.pop_back();
    }
    return folder + kProfileFolder;
}

bool Settings::LoadHeadsetProfile() {
    vemo::VemoLock lock(m_Lock);
    // The server's own settings file is loaded first and the profile after it, so that a value set
    // in both ends up as the profile has it.
    if (!m_pServer || m_pServer->LoadSettings() != VEMO_OK) {
        return false;
    }
    int64_t profile = -1;
    // Having no profile to look up is no failure: the server's own settings are loaded, and that
    // is all there is to do. The same goes for a number without a name.
    if (!m_pAppSettings || vemo::GetProperty(m_pAppSettings.GetPtr(), L"HeadsetProfile", &profile) != VEMO_OK) {
        return true;
    }
    const wchar_t* pProfileName = HeadsetProfiles::NameOf(profile);
    if (pProfileName == nullptr) {
        return true;
    }
    VEMO_TRACE_I(kScope, L"Looking up headset profile %s", pProfileName);
    const std::wstring path = HeadsetProfileFolder() + HeadsetProfiles::FileNameOf(pProfileName);
    if (!FileExists(path)) {
        // No profile fixes the field of view now, which also takes back the false that an earlier
        // profile left.
        SetPrivateProperty(kCanSetFov, VemoScopedVariant(true));
        VEMO_TRACE_I(kScope, L"Headset profile not found");
        return true;
    }
    bool loaded = false;
    {
        // The old path is read here, before the next line replaces it, and comes back at the end
        // of this block, whether or not the load worked. m_Lock is held throughout, so
        // GetSettingsFilePath cannot return the profile's path in between.
        const ConfigPathRestorer restorer(m_pServer, vemo::GetPropertyWString(m_pServer, kCfgPath));
        const VEMO_RESULT result = vemo::SetProperty(m_pServer.GetPtr(), kCfgPath, path.c_str());
        loaded = result == VEMO_OK && m_pServer->LoadSettings() == VEMO_OK;
        if (!loaded) {
            VEMO_TRACE_E(kScope, L"Failed to load headset profile %s", path.c_str());
        }
    }
    if (!loaded) {
        return false;
    }
    // Set only after the profile has really been loaded.
    SetPrivateProperty(kCanSetFov, VemoScopedVariant(false));
    VEMO_TRACE_I(kScope, L"Headset profile loaded from %s", path.c_str());
    return true;
}

std::wstring Settings::GetSettingsFilePath() {
    vemo::VemoLock lock(m_Lock);
    // Empty before Init has supplied a server.
    return m_pServer ? vemo::GetPropertyWString(m_pServer, kCfgPath) : std::wstring();
}

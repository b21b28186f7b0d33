/*
 * Plays the OpenVR runtime inside the test process, so a driver can be run without a headset or
 * server. The driver asks GetGenericInterface for interfaces, which are all this one object, and
 * its calls are recorded in lists and maps under m_Lock. Tests steer it by queueing events,
 * presetting properties or withholding interfaces, and read the records back as copies. Recording
 * poses, component updates and some other calls signals m_Changed, on which the bounded waits
 * sleep. m_Lock is not recursive, so methods that hold it must not call others that take it.
 */
#include "FakeVRHost.h"

#include <cstddef>
#include <cstring>

namespace {

// Drops the oldest entries once there are twice as many as kept, so a push
// stays cheap on average.
template <class T>
void Trim(std::vector<T>& entries, size_t keep) {
    // With keep at 100 nothing is dropped until the 200th entry arrives; then the oldest 100 go in
    // one move and 100 remain. A keep of 0 turns trimming off.
    if (keep != 0 && entries.size() >= 2 * keep) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(keep));
    }
}

// Stores the raw bytes of the value, as a driver's own write would arrive. T has to be trivially
// copyable for this.
template <class T>
FakeVRHost::Property Bytes(vr::PropertyTypeTag_t tag, const T& value) {
    FakeVRHost::Property property;
    property.tag = tag;
    property.bytes.resize(sizeof(T));
    std::memcpy(property.bytes.data(), &value, sizeof(T));
    return property;
}

// Reverses Bytes. The size check alone can't tell a float from an int32_t, both four bytes long,
// so callers pass in a property that Latest has already matched by tag.
template <class T>
std::optional<T> Value(const std::optional<FakeVRHost::Property>& property) {
    if (!property || property->bytes.size() != sizeof(T)) {
        return std::nullopt;
    }
    T value;
    // Copying avoids reading through a cast pointer, which alignment and aliasing rules would not
    // allow for a byte buffer.
    std::memcpy(&value, property->bytes.data(), sizeof(T));
    return value;
}

}  // namespace

FakeVRHost::FakeVRHost() = default;

// Takes effect on the next GetGenericInterface call for this version. Pointers handed out earlier
// keep working.
void FakeVRHost::Withhold(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Withheld.insert(version);
}

// Undoes Withhold; for a version that isn't withheld it changes nothing.
void FakeVRHost::Offer(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Withheld.erase(version);
}

// Applies to later TrackedDeviceAdded calls only; devices already listed stay and can still be
// activated.
void FakeVRHost::SetRefuseDevices(bool refuse) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_RefuseDevices = refuse;
}

// Events wait in order of arrival until the driver fetches them through PollNextEvent, one per
// call.
void FakeVRHost::QueueEvent(const vr::VREvent_t& event) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Events.push_back(event);
}

void FakeVRHost::QueueHapticEvent(uint32_t objectId, vr::PropertyContainerHandle_t container,
                                  vr::VRInputComponentHandle_t component, float duration, float frequency,
                                  float amplitude) {
    // Zeroed first, so the event fields not set below have a defined value.
    vr::VREvent_t event{};
    event.eventType = vr::VREvent_Input_HapticVibration;
    event.trackedDeviceIndex = objectId;
    // The values are matched by position, so their order has to follow the members of the OpenVR
    // struct.
    event.data.hapticVibration = {container, component, duration, frequency, amplitude};
    // QueueEvent takes m_Lock itself, so it must not be held here.
    QueueEvent(event);
}

// Gives the driver a value to find through ReadPropertyBatch. It bypasses m_Writes, so
// PropertyWrites still lists only what came in through WritePropertyBatch. A later write to the
// same property replaces it.
void FakeVRHost::PresetFloat(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop, float value) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Properties[{container, prop}] = Bytes(vr::k_unFloatPropertyTag, value);
}

// Works on a copy of the device entry, as FindDevice has released m_Lock by the time it returns.
// An unknown serial gives an error without any driver call; otherwise the driver's own result is
// passed on.
vr::EVRInitError FakeVRHost::ActivateDevice(const std::string& serial) {
    const std::optional<Device> device = FindDevice(serial);
    if (!device) {
        return vr::VRInitError_Init_InterfaceNotFound;
    }
    // Activate typically creates components and writes properties, which lock m_Lock again;
    // holding it here would deadlock.
    return device->pDriver->Activate(device->objectId);  // outside the lock: the driver calls back
}

bool FakeVRHost::DeactivateDevice(const std::string& serial) {
    const std::optional<Device> device = FindDevice(serial);
    if (!device) {
        return false;
    }
    // Called without the lock for the same reason as Activate. The entry stays in m_Devices, so
    // the device can be activated again under the same object id.
    device->pDriver->Deactivate();
    return true;
}

// Returns a copy, so the caller can walk it while driver threads go on adding devices. The other
// list getters do the same.
std::vector<FakeVRHost::Device> FakeVRHost::Devices() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Devices;
}

std::optional<FakeVRHost::Device> FakeVRHost::FindDevice(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Device& device : m_Devices) {
        // If a serial was added twice, the entry added first is found.
        if (device.serial == serial) {
            return device;
        }
    }
    return std::nullopt;
}

std::vector<FakeVRHost::PoseUpdate> FakeVRHost::PoseUpdates() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Once KeepOnlyNewest is in use this holds just the recent poses; PoseCountOf still gives the
    // full number.
    return m_Poses;
}

std::optional<FakeVRHost::PoseUpdate> FakeVRHost::LatestPoseOf(uint32_t objectId) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Read from a map of its own, so a device that has been quiet for long still has its last pose
    // here after Trim dropped it from m_Poses.
    const auto found = m_LatestPoses.find(objectId);
    return found != m_LatestPoses.end() ? std::optional<PoseUpdate>(found->second) : std::nullopt;
}

// Counts poses since the start, whatever Trim has removed. After 500 poses with 100 kept it still
// returns 500, while PoseUpdatesOf returns fewer.
uint64_t FakeVRHost::PoseCountOf(uint32_t objectId) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_PoseCounts.find(objectId);
    return found != m_PoseCounts.end() ? found->second : 0;
}

void FakeVRHost::KeepOnlyNewest(size_t count) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Nothing is cut at once; each list is trimmed at its next push. The limit covers poses,
    // vendor events and component updates, but not property writes or log lines. Long runs need it
    // to keep memory bounded.
    m_Keep = count;
}

std::vector<FakeVRHost::PoseUpdate> FakeVRHost::PoseUpdatesOf(uint32_t objectId) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<PoseUpdate> poses;
    for (const PoseUpdate& update : m_Poses) {
        if (update.objectId == objectId) {
            poses.push_back(update);
        }
    }
    return poses;
}

// Poses recorded before the call count too, so one that arrives early is not missed. The result is
// the condition's state when the wait ends, so false means the bound passed first. The count is
// taken from the trimmed list: with 10 kept, a push leaves at most 19 poses of all devices
// together, so count has to stay within that.
bool FakeVRHost::WaitForPoseUpdates(uint32_t objectId, size_t count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // The wait releases m_Lock while sleeping, which lets driver threads record, and holds it
    // again whenever the condition is evaluated. Other changes also wake it, hence the recount.
    return m_Changed.wait_for(lock, bound, [&] {
        size_t seen = 0;
        for (const PoseUpdate& update : m_Poses) {
            seen += update.objectId == objectId ? 1 : 0;
        }
        return seen >= count;
    });
}

std::vector<FakeVRHost::VendorEvent> FakeVRHost::VendorEvents() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_VendorEvents;
}

std::vector<FakeVRHost::Component> FakeVRHost::Components() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Components;
}

// The container is part of the search because two controllers usually have components of the same
// name. The copy returned carries the handle that UpdatesOf and WaitForComponentUpdates take.
std::optional<FakeVRHost::Component> FakeVRHost::FindComponent(vr::PropertyContainerHandle_t container,
                                                                const std::string& name) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Component& component : m_Components) {
        if (component.container == container && component.name == name) {
            return component;
        }
    }
    return std::nullopt;
}

std::vector<FakeVRHost::ComponentUpdate> FakeVRHost::ComponentUpdates() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Updates;
}

// Keeps the order of arrival, so a press followed by a release reads as true, then false.
std::vector<FakeVRHost::ComponentUpdate> FakeVRHost::UpdatesOf(vr::VRInputComponentHandle_t handle) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<ComponentUpdate> updates;
    for (const ComponentUpdate& update : m_Updates) {
        if (update.handle == handle) {
            updates.push_back(update);
        }
    }
    return updates;
}

// Counts accepted updates only, since RecordUpdate turns away an unknown handle or a wrong kind
// before storing. The limit on count described for WaitForPoseUpdates holds here too, with the
// updates of all components sharing one list.
bool FakeVRHost::WaitForComponentUpdates(vr::VRInputComponentHandle_t handle, size_t count,
                                         std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, bound, [&] {
        size_t seen = 0;
        for (const ComponentUpdate& update : m_Updates) {
            seen += update.handle == handle ? 1 : 0;
        }
        return seen >= count;
    });
}

std::vector<FakeVRHost::PropertyWrite> FakeVRHost::PropertyWrites() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The full history in order: a property written twice appears twice here, while Latest sees
    // just the second value.
    return m_Writes;
}

std::optional<FakeVRHost::Property> FakeVRHost::Latest(vr::PropertyContainerHandle_t container,
                                                       vr::ETrackedDeviceProperty prop, vr::PropertyTypeTag_t tag) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Properties.find({container, prop});
    // A property stored under another type is treated as absent, so asking for a float where an
    // int32_t was written gives no value rather than reinterpreted bytes.
    if (found == m_Properties.end() || found->second.tag != tag) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> FakeVRHost::GetString(vr::PropertyContainerHandle_t container,
                                                 vr::ETrackedDeviceProperty prop) {
    const std::optional<Property> property = Latest(container, prop, vr::k_unStringPropertyTag);
    if (!property) {
        return std::nullopt;
    }
    // The host's strings carry their terminating NUL.
    std::string text(property->bytes.begin(), property->bytes.end());
    // Cuts at the first NUL: the bytes 'a', 'b', NUL give "ab", which then compares equal to a
    // plain literal. Without a NUL the whole text is returned.
    const size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

std::optional<float> FakeVRHost::GetFloat(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) {
    return Value<float>(Latest(container, prop, vr::k_unFloatPropertyTag));
}

std::optional<int32_t> FakeVRHost::GetInt32(vr::PropertyContainerHandle_t container,
                                            vr::ETrackedDeviceProperty prop) {
    return Value<int32_t>(Latest(container, prop, vr::k_unInt32PropertyTag));
}

std::optional<uint64_t> FakeVRHost::GetUint64(vr::PropertyContainerHandle_t container,
                                              vr::ETrackedDeviceProperty prop) {
    return Value<uint64_t>(Latest(container, prop, vr::k_unUint64PropertyTag));
}

// Reads a device property; the overload with section and key further down reads a setting instead.
std::optional<bool> FakeVRHost::GetBool(vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop) {
    return Value<bool>(Latest(container, prop, vr::k_unBoolPropertyTag));
}

// Keys have the form "section/key" and values are text: "true" or "false" for a bool, and
// "0.500000" for a float of 0.5.
std::map<std::string, std::string> FakeVRHost::HostSettings() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Settings;
}

int FakeVRHost::SyncCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_SyncCount;
}

std::vector<std::string> FakeVRHost::LogLines() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Log;
}

int FakeVRHost::WatchdogWakeUps() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_WakeUps;
}

std::vector<std::string> FakeVRHost::FetchedVersions() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Lists each request in order, including repeated ones and those that were refused.
    return m_Fetched;
}

// ---- vr::IVRDriverContext

void* FakeVRHost::GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) {
    const std::string version = pchInterfaceVersion != nullptr ? pchInterfaceVersion : "";
    void* pInterface = nullptr;
    {
        // The block ends the lock before the result is reported, as only the two members used
        // inside need it.
        std::lock_guard<std::mutex> lock(m_Lock);
        // Recorded before the lookup, so a test can also see which interfaces the driver asked for
        // in vain.
        m_Fetched.push_back(version);
        // A withheld version takes the same path as an unknown one: null and InterfaceNotFound.
        if (m_Withheld.count(version) == 0) {
            if (version == vr::IVRServerDriverHost_Version) {
                // The cast is needed because the result travels as void*. Each interface is a
                // separate base with its own address inside this object, and the driver casts the
                // pointer back to exactly that type. Passing plain this would make it call through
                // the wrong function table.
                pInterface = static_cast<vr::IVRServerDriverHost*>(this);
            } else if (version == vr::IVRSettings_Version) {
                pInterface = static_cast<vr::IVRSettings*>(this);
            } else if (version == vr::IVRProperties_Version) {
                pInterface = static_cast<vr::IVRProperties*>(this);
            } else if (version == vr::IVRDriverInput_Version) {
                pInterface = static_cast<vr::IVRDriverInput*>(this);
            } else if (version == vr::IVRDriverLog_Version) {
                pInterface = static_cast<vr::IVRDriverLog*>(this);
            } else if (version == vr::IVRDriverManager_Version) {
                pInterface = static_cast<vr::IVRDriverManager*>(this);
            } else if (version == vr::IVRResources_Version) {
                pInterface = static_cast<vr::IVRResources*>(this);
            } else if (version == vr::IVRWatchdogHost_Version) {
                pInterface = static_cast<vr::IVRWatchdogHost*>(this);
            }
        }
    }
    if (peError != nullptr) {
        *peError = pInterface != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    }
    return pInterface;
}

// ---- vr::IVRServerDriverHost

bool FakeVRHost::TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                                    vr::ITrackedDeviceServerDriver* pDriver) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A refused device leaves no entry and uses up no object id.
    if (m_RefuseDevices || pDriver == nullptr || pchDeviceSerialNumber == nullptr) {
        return false;
    }
    Device device;
    device.serial = pchDeviceSerialNumber;
    device.deviceClass = eDeviceClass;
    // Only the pointer is kept, with no ownership; the driver object has to live as long as tests
    // activate or deactivate it.
    device.pDriver = pDriver;
    // The id is the position in the list: the first device gets 0, the second 1. Entries are never
    // removed, so ids stay unique.
    device.objectId = static_cast<uint32_t>(m_Devices.size());
    m_Devices.push_back(device);
    m_Changed.notify_all();
    return true;
}

void FakeVRHost::TrackedDevicePoseUpdated(uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                          uint32_t unPoseStructSize) {
    // Taken before the lock, so time spent waiting for other threads doesn't shift the stamp. With
    // several threads, entries may therefore be slightly out of time order.
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_Lock);
    // The struct size is stored as passed, not checked, which leaves the comparison to the test.
    m_Poses.push_back({unWhichDevice, newPose, unPoseStructSize, at});
    // Kept as a copy, because Trim can erase or move the entries of m_Poses.
    m_LatestPoses[unWhichDevice] = m_Poses.back();
    m_PoseCounts[unWhichDevice] += 1;
    // Runs before waiters are woken and under the same lock, so they see the list already trimmed.
    Trim(m_Poses, m_Keep);
    m_Changed.notify_all();
}

void FakeVRHost::VendorSpecificEvent(uint32_t unWhichDevice, vr::EVREventType eventType,
                                     const vr::VREvent_Data_t& eventData, double eventTimeOffset) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_VendorEvents.push_back({unWhichDevice, eventType, eventData, eventTimeOffset});
    Trim(m_VendorEvents, m_Keep);
    m_Changed.notify_all();
}

bool FakeVRHost::PollNextEvent(vr::VREvent_t* pEvent, uint32_t uncbVREvent) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The size has to match exactly. On a mismatch or a null pointer the queue is left alone, so
    // the event is still there for the next valid call.
    if (pEvent == nullptr || uncbVREvent != sizeof(vr::VREvent_t) || m_Events.empty()) {
        return false;
    }
    *pEvent = m_Events.front();
    m_Events.pop_front();
    return true;
}

// ---- vr::IVRSettings

bool FakeVRHost::Sync(bool, vr::EVRSettingsError* peError) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Nothing needs flushing, as the setters store at once; the count lets a test check that the
    // driver asked for a sync.
    ++m_SyncCount;
    if (peError != nullptr) {
        *peError = vr::VRSettingsError_None;
    }
    return true;
}

void FakeVRHost::SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                         vr::EVRSettingsError* peError) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Section and key are joined with a slash, so "a" and "b" become "a/b". Neither pointer may be
    // null. A second write replaces the first, whatever type it had.
    m_Settings[std::string(pchSection) + "/" + pchSettingsKey] = bValue ? "true" : "false";
    if (peError != nullptr) {
        *peError = vr::VRSettingsError_None;
    }
}

void FakeVRHost::SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                          vr::EVRSettingsError* peError) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // to_string writes six decimals, so 0.25 becomes "0.250000" and anything finer is rounded
    // away.
    m_Settings[std::string(pchSection) + "/" + pchSettingsKey] = std::to_string(flValue);
    if (peError != nullptr) {
        *peError = vr::VRSettingsError_None;
    }
}

bool FakeVRHost::GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Settings.find(std::string(pchSection) + "/" + pchSettingsKey);
    const bool known = found != m_Settings.end();
    if (peError != nullptr) {
        *peError = known ? vr::VRSettingsError_None : vr::VRSettingsError_UnsetSettingHasNoDefault;
    }
    // False can mean a stored false, a missing key or a value that is not a bool; only a missing
    // key is told apart, through peError.
    return known && found->second == "true";
}

// ---- vr::IVRProperties

vr::ETrackedPropertyError FakeVRHost::ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                        vr::PropertyRead_t* pBatch, uint32_t unBatchEntryCount) {
    if (pBatch == nullptr) {
        return vr::TrackedProp_InvalidContainer;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Each entry carries its own error, and one that fails doesn't stop the rest. The overall
    // result is success even then, so callers have to look at eError.
    for (uint32_t i = 0; i < unBatchEntryCount; ++i) {
        vr::PropertyRead_t& read = pBatch[i];
        const auto found = m_Properties.find({ulContainerHandle, read.prop});
        if (found == m_Properties.end()) {
            read.eError = vr::TrackedProp_ValueNotProvidedByDevice;
            read.unTag = vr::k_unInvalidPropertyTag;
            read.unRequiredBufferSize = 0;
            continue;
        }
        const Property& property = found->second;
        read.unTag = property.tag;
        // Set before the buffer is checked, so a caller can ask with no buffer, learn the size and
        // come back. A float read into two bytes gets BufferTooSmall and a required size of 4.
        read.unRequiredBufferSize = static_cast<uint32_t>(property.bytes.size());
        if (read.pvBuffer == nullptr || read.unBufferSize < property.bytes.size()) {
            read.eError = vr::TrackedProp_BufferTooSmall;
            continue;
        }
        std::memcpy(read.pvBuffer, property.bytes.data(), property.bytes.size());
        read.eError = vr::TrackedProp_Success;
    }
    return vr::TrackedProp_Success;
}

vr::ETrackedPropertyError FakeVRHost::WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                         vr::PropertyWrite_t* pBatch, uint32_t unBatchEntryCount) {
    if (pBatch == nullptr) {
        return vr::TrackedProp_InvalidContainer;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    for (uint32_t i = 0; i < unBatchEntryCount; ++i) {
        vr::PropertyWrite_t& write = pBatch[i];
        // Only plain sets are taken. A null buffer is accepted with size 0 and stores an empty
        // value; with any other size it would be read from, so the entry is refused and the loop
        // goes on.
        if (write.writeType != vr::PropertyWrite_Set || (write.pvBuffer == nullptr && write.unBufferSize != 0)) {
            write.eError = vr::TrackedProp_WrongDataType;
            continue;
        }
        Property property;
        property.tag = write.unTag;
        const auto* pBytes = static_cast<const uint8_t*>(write.pvBuffer);
        // The bytes are copied, so the driver may reuse or free its buffer after the call.
        property.bytes.assign(pBytes, pBytes + write.unBufferSize);
        m_Properties[{ulContainerHandle, write.prop}] = property;
        // m_Properties holds the current value that reads return, m_Writes the history, so both
        // have to be updated together.
        m_Writes.push_back({ulContainerHandle, write.prop, property});
        write.eError = vr::TrackedProp_Success;
    }
    m_Changed.notify_all();
    return vr::TrackedProp_Success;
}

vr::PropertyContainerHandle_t FakeVRHost::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) {
    // Plain arithmetic that needs no lock: device 2 gets kContainerBase + 2. The index isn't
    // checked against m_Devices, so a container can be named before its device is added.
    return kContainerBase + nDevice;
}

// ---- vr::IVRDriverInput

vr::EVRInputError FakeVRHost::CreateComponent(Component component, vr::VRInputComponentHandle_t* pHandle) {
    // The Create methods turn a null name into an empty one, so this test covers both. On failure
    // no handle is used up and *pHandle stays unwritten.
    if (pHandle == nullptr || component.name.empty()) {
        return vr::VRInputError_NameNotFound;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Handles come from one counter for all devices and kinds, so a handle alone identifies a
    // component.
    component.handle = m_NextHandle++;
    m_Components.push_back(component);
    *pHandle = component.handle;
    return vr::VRInputError_None;
}

vr::EVRInputError FakeVRHost::RecordUpdate(const ComponentUpdate& update) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const Component& component : m_Components) {
        if (component.handle == update.handle) {
            // An update must match the kind the component was created with: a scalar value sent to
            // a boolean handle gives WrongType and leaves no record. A haptic handle is refused by
            // both update methods.
            if (component.kind != update.kind) {
                return vr::VRInputError_WrongType;
            }
            m_Updates.push_back(update);
            Trim(m_Updates, m_Keep);
            m_Changed.notify_all();
            return vr::VRInputError_None;
        }
    }
    // Reached when no component has this handle, for instance when the driver updates before
    // creating.
    return vr::VRInputError_InvalidHandle;
}

vr::EVRInputError FakeVRHost::CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                                     vr::VRInputComponentHandle_t* pHandle) {
    Component component;
    component.container = ulContainer;
    component.name = pchName != nullptr ? pchName : "";
    component.kind = ComponentKind::kBoolean;
    return CreateComponent(component, pHandle);
}

vr::EVRInputError FakeVRHost::UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                                     double fTimeOffset) {
    ComponentUpdate update;
    update.handle = ulComponent;
    update.kind = ComponentKind::kBoolean;
    // Only the field matching the kind is filled in; kind tells the reader which one to use.
    update.boolValue = bNewValue;
    update.timeOffset = fTimeOffset;
    return RecordUpdate(update);
}

vr::EVRInputError FakeVRHost::CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                                    vr::VRInputComponentHandle_t* pHandle, vr::EVRScalarType eType,
                                                    vr::EVRScalarUnits eUnits) {
    Component component;
    component.container = ulContainer;
    component.name = pchName != nullptr ? pchName : "";
    component.kind = ComponentKind::kScalar;
    // Range type and units are recorded for tests to inspect; UpdateScalarComponent doesn't check
    // values against them.
    component.scalarType = eType;
    component.scalarUnits = eUnits;
    return CreateComponent(component, pHandle);
}

vr::EVRInputError FakeVRHost::UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue,
                                                    double fTimeOffset) {
    ComponentUpdate update;
    update.handle = ulComponent;
    update.kind = ComponentKind::kScalar;
    update.scalarValue = fNewValue;
    update.timeOffset = fTimeOffset;
    return RecordUpdate(update);
}

// Haptics run the other way: the driver creates the component, and the vibration reaches it as an
// event from QueueHapticEvent carrying this handle.
vr::EVRInputError FakeVRHost::CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                                    vr::VRInputComponentHandle_t* pHandle) {
    Component component;
    component.container = ulContainer;
    component.name = pchName != nullptr ? pchName : "";
    component.kind = ComponentKind::kHaptic;
    return CreateComponent(component, pHandle);
}

// ---- vr::IVRDriverLog, vr::IVRWatchdogHost

void FakeVRHost::Log(const char* pchLogMessage) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A null message is stored as an empty line, so the number of lines still equals the number of
    // calls.
    m_Log.emplace_back(pchLogMessage != nullptr ? pchLogMessage : "");
}

void FakeVRHost::WatchdogWakeUp() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Counted rather than flagged, so a test can tell one wake-up from several.
    ++m_WakeUps;
    m_Changed.notify_all();
}

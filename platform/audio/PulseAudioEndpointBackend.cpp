/*
 * Implements the endpoint seam on a PulseAudio server, with sinks as render endpoints and
 * non-monitor sources as capture endpoints. CreateEnumerator connects, asks for the first lists
 * and subscribes; the enumerator and the streams it activates share that connection, which ends
 * with its last owner. The loop's lock guards the shared state, and queries are awaited under it
 * with Run. Server events lead to fresh lists, whose difference from the previous ones is told to
 * the clients. Captured fragments pass through m_Carry into one pending packet at a time; rendered
 * frames go from m_RenderBuffer to the server.
 */
#include "PulseAudioEndpointBackend.h"

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <list>
#include <set>
#include <vector>

#include "HighPrecisionClock.h"
#include "PulseMainLoop.h"
#include "StringUtils.h"
#include "TraceAdapter.h"
#include "WideFormatter.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"PulseAudioEndpointBackend";

// Null gives an empty string. Endpoint ids are server names widened here and turned back by Narrow
// in Activate, so the two conversions must stay inverses of each other.
std::wstring Wide(const char* text) {
    std::wstring out;
    if (text != nullptr) {
        AppendUtf8AsWide(out, text, std::strlen(text));
    }
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    AppendWideAsUtf8(out, text.c_str(), text.size());
    return out;
}

// Speaker bits by channel position; positions without one give 0.
uint32_t SpeakerBit(pa_channel_position_t position) {
    // Mono shares the front centre bit, so a one-channel mono endpoint reports mask 0x4; MapOf
    // turns a one-channel mask back into the mono position.
    switch (position) {
        case PA_CHANNEL_POSITION_MONO:
        case PA_CHANNEL_POSITION_FRONT_CENTER:
            return kSpeakerFrontCenter;
        case PA_CHANNEL_POSITION_FRONT_LEFT:
            return kSpeakerFrontLeft;
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
            return kSpeakerFrontRight;
        case PA_CHANNEL_POSITION_LFE:
            return kSpeakerLowFrequency;
        case PA_CHANNEL_POSITION_REAR_LEFT:
            return kSpeakerBackLeft;
        case PA_CHANNEL_POSITION_REAR_RIGHT:
            return kSpeakerBackRight;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
            return kSpeakerFrontLeftOfCenter;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
            return kSpeakerFrontRightOfCenter;
        case PA_CHANNEL_POSITION_REAR_CENTER:
            return kSpeakerBackCenter;
        case PA_CHANNEL_POSITION_SIDE_LEFT:
            return kSpeakerSideLeft;
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
            return kSpeakerSideRight;
        default:
            return 0;
    }
}

// The speaker mask of a channel map; 0 when some channel has no bit or two
// share one.
uint32_t MaskOf(const pa_channel_map& map) {
    uint32_t mask = 0;
    // A mask needs one distinct bit per channel, so a single unplaceable channel voids the whole
    // result. Front left plus front right gives 0x1 | 0x2 = 0x3; two channels both marked front
    // left give 0. Channel order is not kept: right before left also gives 0x3.
    for (uint8_t channel = 0; channel < map.channels; ++channel) {
        const uint32_t bit = SpeakerBit(map.map[channel]);
        if (bit == 0 || (mask & bit) != 0) {
            return 0;
        }
        mask |= bit;
    }
    return mask;
}

// A channel map for a mask in speaker order, or the server's default order.
pa_channel_map MapOf(uint16_t channels, uint32_t mask) {
    pa_channel_map map;
    // The mask is used only when it names exactly one speaker per channel: 0x33 with 4 channels
    // gives front left, front right, rear left, rear right, while 0x3 with 4 channels falls
    // through to the default map.
    if (mask != 0 && std::popcount(mask) == channels) {
        // Entry i must stay the position of speaker bit 1 << i, because the loop below uses one
        // index for both.
        static constexpr pa_channel_position_t kOrder[] = {
            PA_CHANNEL_POSITION_FRONT_LEFT,  PA_CHANNEL_POSITION_FRONT_RIGHT,
            PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE,
            PA_CHANNEL_POSITION_REAR_LEFT,   PA_CHANNEL_POSITION_REAR_RIGHT,
            PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER, PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER,
            PA_CHANNEL_POSITION_REAR_CENTER, PA_CHANNEL_POSITION_SIDE_LEFT,
            PA_CHANNEL_POSITION_SIDE_RIGHT};
        map.channels = 0;
        for (uint32_t bit = 0; bit < std::size(kOrder); ++bit) {
            if ((mask & (1u << bit)) != 0) {
                map.map[map.channels++] = channels == 1 ? PA_CHANNEL_POSITION_MONO : kOrder[bit];
            }
        }
        // Bits past the table count in popcount but place no channel: 0x801 with 2 channels places
        // only one, so the half-built map is given up for the default one.
        if (map.channels == channels) {
            return map;
        }
    }
    pa_channel_map_init_auto(&map, channels, PA_CHANNEL_MAP_DEFAULT);
    return map;
}

// Accepts 32-bit float under the plain float tag or under the extensible tag with a float
// subformat. The subformat is looked at only with the extensible tag, where it has a meaning.
bool IsFloat32(const AudioMixFormat& format) {
    const bool isFloat = format.formatTag == AudioMixFormat::kTagIeeeFloat ||
                         (format.IsExtensible() && format.subFormat == AudioMixFormat::SubFormat::IeeeFloat);
    return isFloat && format.bitsPerSample == 32;
}

// Snapshot of one sink or source. The strings are copies because libpulse's info structures are
// valid only during the callback; found stays false when neither kind has the name.
struct EndpointDescription {
    bool found = false;
    bool sink = false;
    std::string name;
    std::string description;
    std::string monitorSource;  // sinks only
    pa_sample_spec spec{};
    pa_channel_map map{};
};

}  // namespace

// One connection to the server: its thread, its context and what the
// notifications compare against. Everything here is touched with the
// loop's lock held (the loop thread holds it while it calls back).
struct PulseConnection : PulseMainLoop {
    // Not owned: a client must stay alive until it unregisters or the enumerator is destroyed,
    // which empties this list.
    std::vector<AudioNotificationClient*> clients;
    // Names from the last complete answers. They start empty, so the first answer counts each
    // endpoint as added.
    std::set<std::string> sinks;
    std::set<std::string> sources;
    std::string defaultSink;

    PulseConnection() : PulseMainLoop(PulseAudioEndpointBackend::kConnectTimeoutMs) {}

    // Closes here and not in the base destructor, because the lists the callbacks use are members
    // of this struct and are destroyed before the base is. The event callback holds a raw pointer
    // to this object, so it is detached first; the null test covers a connection that never got a
    // context.
    ~PulseConnection() {
        Close([this] {
            if (pContext != nullptr) {
                pa_context_set_subscribe_callback(pContext, nullptr, nullptr);
            }
        });
    }

    // With the lock held: runs one query to its end; false when the context
    // failed or the query took too long.
    bool Run(pa_operation* pOperation) {
        if (pOperation == nullptr) {
            return false;
        }
        // The wait also ends when the context stops being ready, since a lost connection would
        // otherwise hold the caller until the timeout.
        const bool done = WaitFor([&] {
            return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING || !ContextReady();
        });
        const bool completed = done && pa_operation_get_state(pOperation) == PA_OPERATION_DONE;
        // Several queries pass pointers to locals of the calling function. Cancelling an
        // unfinished query keeps libpulse from calling back with those pointers after the caller
        // has returned.
        if (!completed) {
            pa_operation_cancel(pOperation);
        }
        pa_operation_unref(pOperation);
        return completed;
    }

    void Notify(const std::function<void(AudioNotificationClient*)>& notify) {
        // Iterates over a copy, so a change to the client list from inside a callback cannot
        // invalidate the loop.
        const std::vector<AudioNotificationClient*> copy = clients;
        for (AudioNotificationClient* pClient : copy) {
            notify(pClient);
        }
    }

    // Compares a fresh list of names with the last one and tells the changes.
    void ApplyNames(std::set<std::string>& known, std::set<std::string> fresh) {
        // Removals are told before additions, and known is replaced only after both. With known
        // {a, b} and fresh {b, c}, a is reported unplugged and removed, c is reported added, and b
        // causes no call.
        for (const std::string& name : known) {
            if (fresh.count(name) == 0) {
                const std::wstring id = Wide(name.c_str());
                Notify([&](AudioNotificationClient* pClient) {
                    pClient->OnDeviceStateChanged(id, kAudioEndpointUnplugged);
                    pClient->OnDeviceRemoved(id);
                });
            }
        }
        for (const std::string& name : fresh) {
            if (known.count(name) == 0) {
                const std::wstring id = Wide(name.c_str());
                Notify([&](AudioNotificationClient* pClient) { pClient->OnDeviceAdded(id); });
            }
        }
        known = std::move(fresh);
    }

    void ApplyDefaultSink(const char* name) {
        // A null name becomes the empty string, so losing the default is told once with an empty
        // id. Answers that repeat the known name are dropped.
        const std::string fresh = name != nullptr ? name : "";
        if (fresh != defaultSink) {
            defaultSink = fresh;
            const std::wstring id = Wide(fresh.c_str());
            Notify([&](AudioNotificationClient* pClient) { pClient->OnDefaultDeviceChanged(id); });
        }
    }

    // Names gathered by one list query.
    struct NameList {
        PulseConnection* pConnection;
        std::set<std::string> names;
    };
    // Lists asked for and not answered yet. The context drops the answers of
    // what is still running when it goes, so these go with the connection.
    std::list<NameList> pendingLists;

    NameList* NewNameList() {
        // A std::list keeps its elements in place while others come and go, so the returned
        // pointer stays usable as callback data until DropNameList, even with several queries
        // running.
        pendingLists.push_back(NameList{this, {}});
        return &pendingLists.back();
    }

    void DropNameList(NameList* pList) {
        // Compares addresses and not contents, since two running queries may have gathered equal
        // names.
        pendingLists.remove_if([pList](const NameList& list) { return &list == pList; });
    }

    static void OnSinkName(pa_context*, const pa_sink_info* pInfo, int eol, void* pUser) {
        auto* pList = static_cast<NameList*>(pUser);
        // libpulse calls this once per sink with eol 0, then a last time with a positive eol at
        // the end or a negative one on error. Only a complete list is applied, because a partial
        // one would make the sinks not yet listed look removed. The drop comes last, as pList
        // dangles after it.
        if (eol == 0 && pInfo != nullptr) {
            pList->names.insert(pInfo->name);
            return;
        }
        if (eol > 0) {
            pList->pConnection->ApplyNames(pList->pConnection->sinks, std::move(pList->names));
        }
        pList->pConnection->DropNameList(pList);
    }

    // Follows the same steps as OnSinkName. Monitor sources are kept in these names, unlike in
    // EnumCaptureEndpoints, so a new sink's monitor can be reported as an added device too.
    static void OnSourceName(pa_context*, const pa_source_info* pInfo, int eol, void* pUser) {
        auto* pList = static_cast<NameList*>(pUser);
        if (eol == 0 && pInfo != nullptr) {
            pList->names.insert(pInfo->name);
            return;
        }
        if (eol > 0) {
            pList->pConnection->ApplyNames(pList->pConnection->sources, std::move(pList->names));
        }
        pList->pConnection->DropNameList(pList);
    }

    static void OnServerInfo(pa_context*, const pa_server_info* pInfo, void* pUser) {
        auto* pConnection = static_cast<PulseConnection*>(pUser);
        // A null answer means the query failed; the known default is then left as it was.
        if (pInfo != nullptr) {
            pConnection->ApplyDefaultSink(pInfo->default_sink_name);
        }
    }

    // Asks for the lists and the server's defaults again; the answers
    // arrive on the loop thread and notify what changed.
    void Refresh(bool sinkList, bool sourceList, bool serverInfo) {
        // Each query gets its own NameList, so overlapping refreshes do not mix their names.
        // Releasing the operation does not cancel it: the context keeps it until the answer
        // arrives. Without an operation no callback will come, so the list is dropped at once.
        if (sinkList) {
            NameList* pList = NewNameList();
            if (pa_operation* pOperation = pa_context_get_sink_info_list(pContext, OnSinkName, pList)) {
                pa_operation_unref(pOperation);
            } else {
                DropNameList(pList);
            }
        }
        if (sourceList) {
            NameList* pList = NewNameList();
            if (pa_operation* pOperation = pa_context_get_source_info_list(pContext, OnSourceName, pList)) {
                pa_operation_unref(pOperation);
            } else {
                DropNameList(pList);
            }
        }
        if (serverInfo) {
            if (pa_operation* pOperation = pa_context_get_server_info(pContext, OnServerInfo, this)) {
                pa_operation_unref(pOperation);
            }
        }
    }

    static void OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* pUser) {
        auto* pConnection = static_cast<PulseConnection*>(pUser);
        // The event type packs facility and kind into one value, hence the two masks. A volume
        // change on a sink asks for nothing, while a new source asks for the source list and the
        // server info.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const bool listChange = kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE;
        // A removed default sink also moves the default: ask for both.
        pConnection->Refresh(facility == PA_SUBSCRIPTION_EVENT_SINK && listChange,
                             facility == PA_SUBSCRIPTION_EVENT_SOURCE && listChange,
                             facility == PA_SUBSCRIPTION_EVENT_SERVER || listChange);
    }

    static void OnContextState(pa_context*, void* pUser) {
        auto* pConnection = static_cast<PulseConnection*>(pUser);
        // Only wakes the waiting thread, which then checks the context's state itself.
        pa_threaded_mainloop_signal(pConnection->pLoop, 0);
    }

    // With the lock held: what the server knows of one sink or source.
    EndpointDescription Describe(const std::string& name) {
        EndpointDescription description;
        // Sinks are asked first, so a name counts as a source only when no sink was found for it.
        // The results of Run are ignored because only the callbacks set found: an unknown name, a
        // failure and a timeout all leave it false.
        pa_operation* pOperation = pa_context_get_sink_info_by_name(
            pContext, name.c_str(),
            [](pa_context*, const pa_sink_info* pInfo, int eol, void* pUser) {
                auto* pOut = static_cast<EndpointDescription*>(pUser);
                if (eol == 0 && pInfo != nullptr) {
                    pOut->found = true;
                    pOut->sink = true;
                    pOut->name = pInfo->name;
                    pOut->description = pInfo->description != nullptr ? pInfo->description : pInfo->name;
                    // A loopback stream records from this source, since PulseAudio plays into
                    // sinks and records only from sources.
                    pOut->monitorSource = pInfo->monitor_source_name != nullptr ? pInfo->monitor_source_name : "";
                    pOut->spec = pInfo->sample_spec;
                    pOut->map = pInfo->channel_map;
                }
            },
            &description);
        Run(pOperation);
        if (description.found) {
            return description;
        }
        pOperation = pa_context_get_source_info_by_name(
            pContext, name.c_str(),
            [](pa_context*, const pa_source_info* pInfo, int eol, void* pUser) {
                auto* pOut = static_cast<EndpointDescription*>(pUser);
                if (eol == 0 && pInfo != nullptr) {
                    pOut->found = true;
                    pOut->name = pInfo->name;
                    pOut->description = pInfo->description != nullptr ? pInfo->description : pInfo->name;
                    pOut->spec = pInfo->sample_spec;
                    pOut->map = pInfo->channel_map;
                }
            },
            &description);
        Run(pOperation);
        return description;
    }
};

namespace {

// One stream on one endpoint. A successful Initialize fixes the direction, and calls for the other
// direction are then refused. It shares ownership of the connection, so a stream can outlive the
// enumerator that made it.
class PulseClient final : public AudioClient {
public:
    PulseClient(std::shared_ptr<PulseConnection> pConnection, EndpointDescription endpoint)
        : m_pConnection(std::move(pConnection)), m_Endpoint(std::move(endpoint)) {}

    ~PulseClient() override {
        PulseConnection::Lock lock(*m_pConnection);
        if (m_pStream != nullptr) {
            // Callbacks are detached before the disconnect, so none reaches this object while it
            // goes away. The lock is a local and is released before the m_pConnection member gives
            // up what may be the last reference to the connection.
            pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
            pa_stream_set_overflow_callback(m_pStream, nullptr, nullptr);
            pa_stream_disconnect(m_pStream);
            pa_stream_unref(m_pStream);
        }
    }

    // Takes rate, channel count and speakers from the description made at activation, but reports
    // 32-bit float whatever sample type the server uses; the server converts.
    AudioStatus GetMixFormat(AudioMixFormat* pFormat) override {
        *pFormat = AudioMixFormat::Float32(m_Endpoint.spec.rate, m_Endpoint.spec.channels, MaskOf(m_Endpoint.map));
        return kAudioOk;
    }

    AudioStatus IsFormatSupported(const AudioMixFormat& format, AudioMixFormat* pClosest) override {
        // The server converts rates and layouts; this side hands out floats.
        const bool shapeOk = format.channels >= 1 && format.channels <= PA_CHANNELS_MAX && format.samplesPerSec >= 1 &&
                             format.samplesPerSec <= PA_RATE_MAX;
        // blockAlign is checked because buffers are later sized and split by it. Stereo float
        // needs 2 * 4 = 8; the same format with 4 gets kAudioFalse and a corrected copy that keeps
        // rate, channels and mask.
        if (IsFloat32(format) && shapeOk && format.blockAlign == format.channels * 4) {
            return kAudioOk;
        }
        if (!shapeOk) {
            return kAudioUnsupportedFormat;
        }
        *pClosest = AudioMixFormat::Float32(format.samplesPerSec, format.channels, format.channelMask);
        return kAudioFalse;
    }

    AudioStatus Initialize(uint32_t streamFlags, int64_t bufferDurationTicks, const AudioMixFormat& format) override {
        // Refused only while a stream exists. A failed attempt leaves m_pStream null, so
        // Initialize can be tried again.
        if (m_pStream != nullptr) {
            return kAudioFail;
        }
        AudioMixFormat closest;
        // A closest match is not enough here: the caller has to pass the adjusted format itself,
        // since the packets come in exactly the layout given.
        if (IsFormatSupported(format, &closest) != kAudioOk) {
            return kAudioUnsupportedFormat;
        }
        const bool loopback = (streamFlags & kAudioStreamLoopback) != 0;
        if (loopback && !m_Endpoint.sink) {
            return kAudioFail;
        }
        // A source always records; a sink records with the loopback flag and plays without it.
        m_bCapture = loopback || !m_Endpoint.sink;
        m_Format = format;
        const uint32_t frameBytes = format.blockAlign;
        // Converts 100 ns ticks to frames: 2,000,000 ticks (200 ms) at 48,000 Hz give 2,000,000 *
        // 48,000 / 10,000,000 = 9,600 frames. The product is formed in 64 bits, as it would not
        // fit in 32, and a zero duration still gives 1 frame.
        m_BufferFrames = static_cast<uint32_t>(
            std::max<int64_t>(bufferDurationTicks * format.samplesPerSec / kVemoTicksPerSecond, 1));

        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, format.samplesPerSec, static_cast<uint8_t>(format.channels)};
        const pa_channel_map map = MapOf(format.channels, format.channelMask);
        PulseConnection::Lock lock(*m_pConnection);
        if (!m_pConnection->ContextReady()) {
            return kAudioDeviceInvalidated;
        }
        m_pStream = pa_stream_new(m_pConnection->pContext, m_bCapture ? "TarnVR capture" : "TarnVR silence", &spec,
                                  &map);
        if (m_pStream == nullptr) {
            return kAudioFail;
        }
        pa_stream_set_state_callback(
            m_pStream, [](pa_stream*, void* pUser) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(pUser), 0); },
            m_pConnection->pLoop);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xFF, sizeof(attributes));  // (uint32_t)-1: the server's choice
        // Gone is gone: a stream the server would move elsewhere ends instead,
        // so the source re-opens on what is current.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_START_CORKED);
        int connected = 0;
        if (m_bCapture) {
            // Both sizes are in bytes: 9,600 frames of 8 bytes ask for 76,800. Recording uses
            // fragsize and playback uses tlength, so one field is set and the others stay at the
            // server's choice.
            attributes.fragsize = m_BufferFrames * frameBytes;
            pa_stream_set_overflow_callback(
                m_pStream, [](pa_stream*, void* pUser) { static_cast<PulseClient*>(pUser)->m_bOverflow = true; }, this);
            const std::string& device = loopback ? m_Endpoint.monitorSource : m_Endpoint.name;
            connected = pa_stream_connect_record(m_pStream, device.c_str(), &attributes, flags);
        } else {
            attributes.tlength = m_BufferFrames * frameBytes;
            connected = pa_stream_connect_playback(m_pStream, m_Endpoint.name.c_str(), &attributes, flags, nullptr,
                                                   nullptr);
        }
        // A failed connect call skips the wait. The wait also ends on the failure states, so a
        // refused stream is noticed without sitting out the timeout; the state is then read again
        // because only READY is a success.
        const bool ready = connected == 0 && m_pConnection->WaitFor([&] {
            const pa_stream_state_t state = pa_stream_get_state(m_pStream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        }) && pa_stream_get_state(m_pStream) == PA_STREAM_READY;
        if (!ready) {
            // The error text is read before the teardown, whose calls may set the context's error
            // themselves.
            VEMO_TRACE_E(kScope, L"Stream on %S failed: %S", m_Endpoint.name.c_str(),
                         pa_strerror(pa_context_errno(m_pConnection->pContext)));
            pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
            pa_stream_set_overflow_callback(m_pStream, nullptr, nullptr);
            pa_stream_disconnect(m_pStream);
            pa_stream_unref(m_pStream);
            m_pStream = nullptr;
            return kAudioDeviceInvalidated;
        }
        return kAudioOk;
    }

    // Gives the size computed from the requested duration, not one granted by the server.
    // GetRenderBuffer and GetCurrentPadding use the same value as their limit.
    AudioStatus GetBufferSize(uint32_t* pFrames) override {
        if (m_pStream == nullptr) {
            return kAudioNotInitialized;
        }
        *pFrames = m_BufferFrames;
        return kAudioOk;
    }

    // The stream is created corked, so no data flows before Start. Stop leaves m_Position and a
    // pending packet as they are.
    AudioStatus Start() override { return Cork(false); }
    AudioStatus Stop() override { return Cork(true); }

    AudioStatus GetNextPacketSize(uint32_t* pFrames) override {
        *pFrames = 0;
        PulseConnection::Lock lock(*m_pConnection);
        // kAudioOk is 0, so the branch is taken only for a failure status.
        if (AudioStatus status = CheckStream(true)) {
            return status;
        }
        // A pending packet is reported again and not replaced, so repeated calls give the same
        // size until ReleaseBuffer. When nothing was fetched, the second check tells an idle
        // stream (0 frames, kAudioOk) from one that has just broken.
        if (!m_bPacketPending && !FetchPacket()) {
            return StreamGood() ? kAudioOk : kAudioDeviceInvalidated;
        }
        *pFrames = m_PacketFrames;
        return kAudioOk;
    }

    AudioStatus GetBuffer(uint8_t** ppData, uint32_t* pFrames, uint32_t* pFlags, uint64_t* pDevicePosition,
                          uint64_t* pCounterPosition) override {
        // Fetches a packet itself when none is pending, so GetNextPacketSize need not come first.
        // Nothing to read is still kAudioOk, with a null pointer and 0 frames, so callers must
        // test the count. The counter position is the time of this call.
        PulseConnection::Lock lock(*m_pConnection);
        if (AudioStatus status = CheckStream(true)) {
            return status;
        }
        *ppData = nullptr;
        *pFrames = 0;
        *pFlags = 0;
        *pDevicePosition = m_Position;
        *pCounterPosition = static_cast<uint64_t>(HighPrecisionClock());
        if (!m_bPacketPending && !FetchPacket()) {
            return kAudioOk;
        }
        *ppData = m_Packet.data();
        *pFrames = m_PacketFrames;
        *pFlags = (m_bPacketIsHole ? kAudioBufferSilent : 0) | (m_bPacketAfterOverflow ? kAudioBufferDiscontinuity : 0);
        return kAudioOk;
    }

    AudioStatus ReleaseBuffer(uint32_t frames) override {
        PulseConnection::Lock lock(*m_pConnection);
        // A count above the pending packet's size is refused and changes nothing. An accepted one
        // ends the whole packet, so callers pass the count GetBuffer gave: after releasing 480
        // frames, the next packet's position is 480 higher.
        if (frames > m_PacketFrames) {
            return kAudioFail;
        }
        m_Position += frames;
        m_bPacketPending = false;
        m_PacketFrames = 0;
        return kAudioOk;
    }

    AudioStatus GetCurrentPadding(uint32_t* pFrames) override {
        PulseConnection::Lock lock(*m_pConnection);
        if (AudioStatus status = CheckStream(false)) {
            return status;
        }
        const size_t writable = pa_stream_writable_size(m_pStream);
        // libpulse signals an error as (size_t)-1, which would otherwise pass for a huge free
        // space.
        if (writable == static_cast<size_t>(-1)) {
            return kAudioDeviceInvalidated;
        }
        // The server may accept more than m_BufferFrames, so the free space is capped to keep the
        // subtraction from wrapping. With 9,600 frames of 8 bytes and 38,400 bytes writable, 4,800
        // are free and the padding is 4,800.
        const uint32_t free = static_cast<uint32_t>(std::min<size_t>(writable / m_Format.blockAlign, m_BufferFrames));
        *pFrames = m_BufferFrames - free;
        return kAudioOk;
    }

    AudioStatus GetRenderBuffer(uint32_t frames, uint8_t** ppData) override {
        if (m_pStream == nullptr || m_bCapture || frames > m_BufferFrames) {
            return kAudioFail;
        }
        // The frames start as zeros, so whatever the caller leaves unwritten plays as silence. The
        // pointer is good until the next GetRenderBuffer, which may reallocate.
        m_RenderBuffer.assign(static_cast<size_t>(frames) * m_Format.blockAlign, 0);
        *ppData = m_RenderBuffer.data();
        return kAudioOk;
    }

    AudioStatus ReleaseRenderBuffer(uint32_t frames, uint32_t flags) override {
        PulseConnection::Lock lock(*m_pConnection);
        if (AudioStatus status = CheckStream(false)) {
            return status;
        }
        const size_t bytes = static_cast<size_t>(frames) * m_Format.blockAlign;
        // Limits the write to what GetRenderBuffer handed out; fewer frames may be released, but
        // not more.
        if (bytes > m_RenderBuffer.size()) {
            return kAudioFail;
        }
        if ((flags & kAudioBufferSilent) != 0) {
            std::fill(m_RenderBuffer.begin(), m_RenderBuffer.end(), 0);
        }
        // With a null free callback pa_stream_write copies the data, so m_RenderBuffer can be
        // reused as soon as this returns.
        return pa_stream_write(m_pStream, m_RenderBuffer.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) == 0
                   ? kAudioOk
                   : kAudioDeviceInvalidated;
    }

private:
    // With the lock held.
    bool StreamGood() const {
        // The stream pointer is tested before its state is read, so this also works before
        // Initialize.
        return m_pConnection->ContextReady() && m_pStream != nullptr && pa_stream_get_state(m_pStream) == PA_STREAM_READY;
    }

    AudioStatus CheckStream(bool capture) const {
        // Tells a call made too early or for the other direction from the loss of a stream that
        // had been working. The caller holds the lock.
        if (m_pStream == nullptr || m_bCapture != capture) {
            return kAudioNotInitialized;
        }
        return StreamGood() ? kAudioOk : kAudioDeviceInvalidated;
    }

    AudioStatus Cork(bool cork) {
        PulseConnection::Lock lock(*m_pConnection);
        if (m_pStream == nullptr) {
            return kAudioNotInitialized;
        }
        if (!StreamGood()) {
            // Stopping a stream that is already gone succeeds, as nothing runs any more; starting
            // it reports the loss.
            return cork ? kAudioOk : kAudioDeviceInvalidated;
        }
        // The request is sent without waiting for the server's answer, so data may still arrive
        // shortly after Stop.
        if (pa_operation* pOperation = pa_stream_cork(m_pStream, cork ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(pOperation);
        }
        return kAudioOk;
    }

    // With the lock held: takes the next fragment the server delivered as
    // the pending packet of whole frames; the odd bytes of a fragment wait
    // for the next one.
    bool FetchPacket() {
        const uint32_t frameBytes = m_Format.blockAlign;
        for (;;) {
            // Each pass drops one fragment, so the loop ends at the latest when the queue is
            // empty. An error here is (size_t)-1, not 0, and is caught by the peek that follows.
            if (pa_stream_readable_size(m_pStream) == 0) {
                return false;
            }
            const void* pData = nullptr;
            size_t bytes = 0;
            // Zero bytes means there is nothing to read and nothing to drop. A null pointer with a
            // byte count is a hole, which has to be dropped like data.
            if (pa_stream_peek(m_pStream, &pData, &bytes) != 0 || bytes == 0) {
                return false;
            }
            m_bPacketAfterOverflow = m_bOverflow;
            m_bOverflow = false;
            if (pData == nullptr) {
                // A hole: the server had nothing there, which plays as silence.
                m_Carry.clear();
                // m_Carry is emptied first because the rest of its partial frame is lost in the
                // gap; joined to later data, it would shift the samples that follow.
                m_PacketFrames = static_cast<uint32_t>(bytes / frameBytes);
                m_Packet.assign(static_cast<size_t>(m_PacketFrames) * frameBytes, 0);
                m_bPacketIsHole = true;
            } else {
                m_Carry.insert(m_Carry.end(), static_cast<const uint8_t*>(pData),
                               static_cast<const uint8_t*>(pData) + bytes);
                // With 8-byte frames, a 20-byte fragment gives 2 frames and leaves 4 bytes in
                // m_Carry; a following 12-byte fragment makes 16 bytes, again 2 frames, with
                // nothing left over.
                m_PacketFrames = static_cast<uint32_t>(m_Carry.size() / frameBytes);
                const size_t whole = static_cast<size_t>(m_PacketFrames) * frameBytes;
                m_Packet.assign(m_Carry.begin(), m_Carry.begin() + static_cast<std::ptrdiff_t>(whole));
                m_Carry.erase(m_Carry.begin(), m_Carry.begin() + static_cast<std::ptrdiff_t>(whole));
                m_bPacketIsHole = false;
            }
            // Dropped only after the copy, because pData points into libpulse's memory and is
            // invalid afterwards.
            pa_stream_drop(m_pStream);
            // A fragment that completes no frame is not handed out; the loop reads on, so a
            // pending packet always has at least one frame.
            if (m_PacketFrames > 0) {
                m_bPacketPending = true;
                return true;
            }
        }
    }

    std::shared_ptr<PulseConnection> m_pConnection;
    EndpointDescription m_Endpoint;
    pa_stream* m_pStream = nullptr;
    AudioMixFormat m_Format;
    bool m_bCapture = false;
    uint32_t m_BufferFrames = 0;
    // Frames released so far, silent ones from holes included.
    uint64_t m_Position = 0;
    // Backs the pointer from GetBuffer. Only FetchPacket rewrites it, and that runs only while no
    // packet is pending.
    std::vector<uint8_t> m_Packet;
    // Start of a frame whose remaining bytes have not arrived; shorter than one frame between
    // fetches.
    std::vector<uint8_t> m_Carry;
    uint32_t m_PacketFrames = 0;
    bool m_bPacketPending = false;
    bool m_bPacketIsHole = false;
    bool m_bPacketAfterOverflow = false;
    bool m_bOverflow = false;  // set on the loop thread, under the lock
    std::vector<uint8_t> m_RenderBuffer;
};

class PulseEnumerator final : public AudioDeviceEnumerator {
public:
    explicit PulseEnumerator(std::shared_ptr<PulseConnection> pConnection) : m_pConnection(std::move(pConnection)) {}

    ~PulseEnumerator() override {
        PulseConnection::Lock lock(*m_pConnection);
        // Streams may keep the connection and its thread alive after the enumerator is gone, so
        // the clients are forgotten here to stop further calls to them.
        m_pConnection->clients.clear();
    }

    AudioStatus EnumCaptureEndpoints(std::vector<AudioEndpoint>* pEndpoints) override {
        pEndpoints->clear();
        PulseConnection::Lock lock(*m_pConnection);
        if (!m_pConnection->ContextReady()) {
            return kAudioServiceNotRunning;
        }
        // The callback fills this local on the loop thread while Run waits. Run cancels an
        // unfinished query before it returns, and a partly filled list is not passed on.
        std::vector<std::pair<std::string, std::string>> found;
        pa_operation* pOperation = pa_context_get_source_info_list(
            m_pConnection->pContext,
            [](pa_context*, const pa_source_info* pInfo, int eol, void* pUser) {
                // Monitors are the sinks' loopbacks, not capture endpoints.
                if (eol == 0 && pInfo != nullptr && pInfo->monitor_of_sink == PA_INVALID_INDEX) {
                    static_cast<std::vector<std::pair<std::string, std::string>>*>(pUser)->emplace_back(
                        pInfo->name, pInfo->description != nullptr ? pInfo->description : pInfo->name);
                }
            },
            &found);
        if (!m_pConnection->Run(pOperation)) {
            return kAudioFail;
        }
        for (const auto& [name, description] : found) {
            pEndpoints->push_back(AudioEndpoint{Wide(name.c_str()), Wide(description.c_str())});
        }
        return kAudioOk;
    }

    AudioStatus GetDefaultRenderEndpoint(AudioEndpoint* pEndpoint) override {
        PulseConnection::Lock lock(*m_pConnection);
        if (!m_pConnection->ContextReady()) {
            return kAudioServiceNotRunning;
        }
        std::string defaultSink;
        // Tells a query whose callback ran from one that ended without it. An answer that names no
        // default sink gives kAudioNotFound, not kAudioFail.
        bool answered = false;
        struct Answer {
            std::string* pName;
            bool* pAnswered;
        } answer{&defaultSink, &answered};
        pa_operation* pOperation = pa_context_get_server_info(
            m_pConnection->pContext,
            [](pa_context*, const pa_server_info* pInfo, void* pUser) {
                auto* pOut = static_cast<Answer*>(pUser);
                if (pInfo != nullptr && pInfo->default_sink_name != nullptr) {
                    *pOut->pName = pInfo->default_sink_name;
                }
                *pOut->pAnswered = true;
            },
            &answer);
        if (!m_pConnection->Run(pOperation) || !answered) {
            return kAudioFail;
        }
        if (defaultSink.empty()) {
            return kAudioNotFound;
        }
        const EndpointDescription description = m_pConnection->Describe(defaultSink);
        // The sink can vanish between the two queries. Describe then finds nothing, or a source of
        // the same name, and neither is a render endpoint.
        if (!description.found || !description.sink) {
            return kAudioNotFound;
        }
        *pEndpoint = AudioEndpoint{Wide(description.name.c_str()), Wide(description.description.c_str())};
        return kAudioOk;
    }

    AudioStatus Activate(const AudioEndpoint& endpoint, std::unique_ptr<AudioClient>* pClient) override {
        PulseConnection::Lock lock(*m_pConnection);
        if (!m_pConnection->ContextReady()) {
            return kAudioServiceNotRunning;
        }
        // Only the id identifies the endpoint; the rest is asked again, so the client starts from
        // the server's present format.
        EndpointDescription description = m_pConnection->Describe(Narrow(endpoint.id));
        if (!description.found) {
            return kAudioNotFound;
        }
        *pClient = std::make_unique<PulseClient>(m_pConnection, std::move(description));
        return kAudioOk;
    }

    AudioStatus RegisterNotificationClient(AudioNotificationClient* pClient) override {
        PulseConnection::Lock lock(*m_pConnection);
        // There is no check for duplicates: a client registered twice is called twice, and each
        // unregistering removes one entry.
        m_pConnection->clients.push_back(pClient);
        return kAudioOk;
    }

    AudioStatus UnregisterNotificationClient(AudioNotificationClient* pClient) override {
        // The loop thread calls clients with this lock held, so none is
        // called after this returns.
        PulseConnection::Lock lock(*m_pConnection);
        auto& clients = m_pConnection->clients;
        const auto found = std::find(clients.begin(), clients.end(), pClient);
        if (found == clients.end()) {
            return kAudioNotFound;
        }
        clients.erase(found);
        return kAudioOk;
    }

private:
    std::shared_ptr<PulseConnection> m_pConnection;
};

}  // namespace

PulseAudioEndpointBackend::PulseAudioEndpointBackend(std::string serverAddress, std::string clientName)
    : m_ServerAddress(std::move(serverAddress)), m_ClientName(std::move(clientName)) {}

PulseAudioEndpointBackend::~PulseAudioEndpointBackend() = default;

AudioStatus PulseAudioEndpointBackend::CreateEnumerator(std::unique_ptr<AudioDeviceEnumerator>* pEnumerator) {
    // Each call opens its own connection. Until the enumerator takes it over, this function holds
    // the only reference, so an early return closes it.
    auto pConnection = std::make_shared<PulseConnection>();
    // A null server name lets libpulse choose its default server.
    const char* pServer = m_ServerAddress.empty() ? nullptr : m_ServerAddress.c_str();
    const std::wstring serverText = pServer != nullptr ? Wide(pServer) : std::wstring(L"(default)");
    switch (pConnection->Connect(kScope, pServer, m_ClientName.c_str(), PulseConnection::OnContextState,
                                 pConnection.get())) {
        case PulseMainLoop::ConnectResult::kStarted:
            break;
        case PulseMainLoop::ConnectResult::kFailed:
            return kAudioFail;
        case PulseMainLoop::ConnectResult::kRefused:
            VEMO_TRACE_E(kScope, L"No sound server answers at %s: %S; desktop audio is off", serverText.c_str(),
                         pa_strerror(pa_context_errno(pConnection->pContext)));
            return kAudioServiceNotRunning;
    }
    // Declared after pConnection, so that on an early return the lock is released before the
    // connection is destroyed.
    PulseConnection::Lock lock(*pConnection);
    pa_context* pContext = pConnection->pContext;
    const bool settled = pConnection->WaitForContext();
    // A context that settled without becoming ready has an error to show; one that did not settle
    // in time is traced as a timeout.
    if (!settled || !pConnection->ContextReady()) {
        VEMO_TRACE_E(kScope, L"No sound server answers at %s: %S; desktop audio is off", serverText.c_str(),
                     settled ? pa_strerror(pa_context_errno(pContext)) : "timed out");
        return kAudioServiceNotRunning;
    }
    // What the notifications compare against, then the notifications.
    pConnection->Refresh(true, true, true);
    // Refresh only sends the queries. No client can register before the enumerator is returned, so
    // answers handled until then just fill the known names.
    pa_context_set_subscribe_callback(pContext, PulseConnection::OnEvent, pConnection.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    // A failed subscription is traced and not fatal: endpoints can still be listed and opened, but
    // later changes are not notified.
    if (!pConnection->Run(pa_context_subscribe(pContext, mask, nullptr, nullptr))) {
        VEMO_TRACE_W(kScope, L"pa_context_subscribe() failed: %S", pa_strerror(pa_context_errno(pContext)));
    }
    *pEnumerator = std::make_unique<PulseEnumerator>(std::move(pConnection));
    return kAudioOk;
}

}  // namespace vemo

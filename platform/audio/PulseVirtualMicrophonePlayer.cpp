/*
 * Plays submitted samples into a null sink on the sound server, whose monitor a remapped source
 * offers to applications as a microphone. Create connects and loads the two modules; SetFormat
 * sizes the ring and opens the playback stream. Submit copies samples into the ring on the
 * caller's thread, and the loop thread drains it through Pump, driven by the stream's write
 * requests and a repeating timer. When the ring is full the oldest samples give way, and Submit
 * reports the bytes lost. The ring has a lock of its own, so submitting does not wait for the
 * loop's.
 */
#include "PulseVirtualMicrophonePlayer.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "PulseMainLoop.h"
#include "TraceAdapter.h"
#include "WideFormatter.h"

namespace vemo {

namespace {

constexpr const wchar_t* kScope = L"PulseVirtualMicrophonePlayer";
// How often the loop moves waiting samples into the stream.
constexpr pa_usec_t kPumpIntervalUs = 10'000;
// Both become stream buffer sizes in SetFormat: the fill level the server aims for, and how much
// must arrive before playback starts.
constexpr uint32_t kTargetLatencyMs = 40;
constexpr uint32_t kStartThresholdMs = 10;

std::wstring Wide(const std::string& text) {
    std::wstring out;
    AppendUtf8AsWide(out, text.c_str(), text.size());
    return out;
}

// Names reach module arguments: letters, digits and "_.-" only, so no name
// can add an argument of its own.
bool IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    // Plain ranges accept ASCII only and, unlike isalnum, do not vary with the locale.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

}  // namespace

// The loop's lock guards the stream, timer and module fields; ringLock guards the ring, its format
// and `connected`. Pump takes ringLock while the loop's lock is held, so nothing may take the
// loop's lock while holding ringLock.
struct PulseVirtualMicrophonePlayer::State : PulseMainLoop {
    pa_stream* pStream = nullptr;
    pa_time_event* pPump = nullptr;
    // PA_INVALID_INDEX means not loaded, which makes Unload do nothing for that module.
    uint32_t sinkModule = PA_INVALID_INDEX;
    uint32_t sourceModule = PA_INVALID_INDEX;
    std::string sinkName;
    std::string serverText;

    // What waits for the stream: a ring of whole frames. The submitting
    // thread and the loop thread hold this lock only to copy.
    std::mutex ringLock;
    // Its size is a whole number of frames and changes only in SetFormat. ringStart is the byte
    // offset of the oldest sample, ringCount the bytes waiting from there, wrapping at the end.
    std::vector<uint8_t> ring;
    size_t ringStart = 0;
    size_t ringCount = 0;
    size_t frameBytes = 0;      // of the stream (doubles arrive, floats play)
    int32_t submittedSampleBytes = 0;
    bool connected = true;
    std::vector<uint8_t> scratch;  // loop thread only

    State() : PulseMainLoop(kConnectTimeoutMs) {}

    // Close has to run here, not just in the base destructor: the cleanup uses members of State
    // that are gone by then. The stream and timer go first, while their context still exists.
    ~State() {
        Close([this] {
            DropStream();
            if (pPump != nullptr) {
                pa_threaded_mainloop_get_api(pLoop)->time_free(pPump);
                pPump = nullptr;
            }
            if (pContext != nullptr) {
                // The source records the sink's monitor, so it is unloaded before the sink.
                Unload(sourceModule);
                Unload(sinkModule);
            }
        });
    }

    // With the lock held: loads a module; its index, or PA_INVALID_INDEX.
    uint32_t Load(const char* module, const std::string& arguments) {
        struct Result {
            bool done = false;
            uint32_t index = PA_INVALID_INDEX;
        } result;
        // The callback runs on the loop thread and writes into `result` on this stack frame, which
        // works because WaitFor keeps the frame alive and gives up the lock between checks.
        pa_operation* pOperation = pa_context_load_module(
            pContext, module, arguments.c_str(),
            [](pa_context*, uint32_t index, void* pUser) {
                auto* pResult = static_cast<Result*>(pUser);
                pResult->index = index;
                pResult->done = true;
            },
            &result);
        if (pOperation == nullptr) {
            return PA_INVALID_INDEX;
        }
        const bool done = WaitFor([&] { return result.done || !ContextReady(); });
        if (!done || !result.done) {
            // After a timeout or a lost connection the callback could still come; cancelling keeps
            // it from writing to `result` once this method has returned.
            pa_operation_cancel(pOperation);
        }
        pa_operation_unref(pOperation);
        return result.done ? result.index : PA_INVALID_INDEX;
    }

    void Unload(uint32_t& module) {
        if (module == PA_INVALID_INDEX || !ContextReady()) {
            module = PA_INVALID_INDEX;
            return;
        }
        // The index is forgotten whatever the outcome, so a module is not unloaded twice. The wait
        // below lets the request reach the server before Close disconnects.
        pa_operation* pOperation = pa_context_unload_module(pContext, module, nullptr, nullptr);
        module = PA_INVALID_INDEX;
        if (pOperation != nullptr) {
            WaitFor([&] { return pa_operation_get_state(pOperation) != PA_OPERATION_RUNNING || !ContextReady(); });
            pa_operation_unref(pOperation);
        }
    }

    void DropStream() {
        if (pStream != nullptr) {
            // Cleared first, so that no write request reaches Pump while the stream is being torn
            // down.
            pa_stream_set_write_callback(pStream, nullptr, nullptr);
            pa_stream_disconnect(pStream);
            pa_stream_unref(pStream);
            pStream = nullptr;
        }
    }

    // Loop thread: moves what waits into the stream, as much as it takes.
    void Pump() {
        if (pStream == nullptr || pa_stream_get_state(pStream) != PA_STREAM_READY) {
            return;
        }
        const size_t writable = pa_stream_writable_size(pStream);
        // libpulse reports an error as size_t(-1), which would otherwise pass for a huge amount of
        // room.
        if (writable == 0 || writable == static_cast<size_t>(-1)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(ringLock);
            if (frameBytes == 0) {
                return;
            }
            // Rounds down to whole frames: with 1001 bytes writable, 5000 waiting and 8-byte
            // frames, 1001 / 8 * 8 takes 1000.
            const size_t take = std::min(writable, ringCount) / frameBytes * frameBytes;
            scratch.resize(take);
            for (size_t i = 0; i < take;) {
                // A run ends at the ring's end at the latest, so a wrapped stretch takes two
                // copies.
                const size_t run = std::min(take - i, ring.size() - ringStart);
                std::memcpy(scratch.data() + i, ring.data() + ringStart, run);
                ringStart = (ringStart + run) % ring.size();
                i += run;
            }
            ringCount -= take;
        }
        if (!scratch.empty()) {
            // Written after ringLock is released, so a submitting thread is not held up by the
            // stream. With no free callback libpulse copies the data, and scratch can be reused at
            // once.
            pa_stream_write(pStream, scratch.data(), scratch.size(), nullptr, 0, PA_SEEK_RELATIVE);
        }
    }

    static void OnWrite(pa_stream*, size_t, void* pUser) { static_cast<State*>(pUser)->Pump(); }

    // A write request that finds the ring empty writes nothing; this timer picks up samples that
    // arrive later.
    static void OnPump(pa_mainloop_api* pApi, pa_time_event* pEvent, const struct timeval*, void* pUser) {
        (void)pApi;
        auto* pState = static_cast<State*>(pUser);
        pState->Pump();
        // The event fires once per setting, so each run sets the next one 10 ms ahead.
        pa_context_rttime_restart(pState->pContext, pEvent, pa_rtclock_now() + kPumpIntervalUs);
    }

    // Under the ring lock: room for the new frames, the oldest going first.
    size_t Append(const uint8_t* pData, size_t size) {
        size_t dropped = 0;
        // More than the ring holds: only the newest part is kept, and the skipped front counts as
        // dropped.
        if (size > ring.size()) {
            dropped += size - ring.size();
            pData += size - ring.size();
            size = ring.size();
        }
        if (ringCount + size > ring.size()) {
            // Whole frames go, so what stays keeps its channels in place.
            const size_t over = ringCount + size - ring.size();
            // With a 16-byte ring, 12 bytes waiting, 6 new ones and 4-byte frames, `over` is 2 and
            // rounds up to 4. That leaves 8 waiting, 14 after the copy, and 4 is returned.
            const size_t make = std::min(ringCount, (over + frameBytes - 1) / frameBytes * frameBytes);
            ringStart = (ringStart + make) % ring.size();
            ringCount -= make;
            dropped += make;
        }
        size_t end = (ringStart + ringCount) % ring.size();
        for (size_t i = 0; i < size;) {
            const size_t run = std::min(size - i, ring.size() - end);
            std::memcpy(ring.data() + end, pData + i, run);
            end = (end + run) % ring.size();
            i += run;
        }
        ringCount += size;
        return dropped;
    }
};

std::unique_ptr<PulseVirtualMicrophonePlayer> PulseVirtualMicrophonePlayer::Create(const std::string& serverAddress,
                                                                                   const std::string& sinkName) {
    const std::string serverText = serverAddress.empty() ? std::string("(default)") : serverAddress;
    if (!IsSafeName(sinkName)) {
        VEMO_TRACE_E(kScope, L"Virtual microphone sink name \"%s\" refused: letters, digits and _.- only",
                     Wide(sinkName).c_str());
        return nullptr;
    }
    auto pState = std::make_unique<State>();
    pState->sinkName = sinkName;
    pState->serverText = serverText;
    switch (pState->Connect(kScope, serverAddress.empty() ? nullptr : serverAddress.c_str(),
                            "TarnVR virtual microphone", nullptr, nullptr)) {
        case PulseMainLoop::ConnectResult::kStarted:
            break;
        case PulseMainLoop::ConnectResult::kFailed:
            return nullptr;
        case PulseMainLoop::ConnectResult::kRefused:
            VEMO_TRACE_W(kScope, L"No sound server answers at %s: the virtual microphone only records",
                         Wide(serverText).c_str());
            return nullptr;
    }
    // Declared after pState, so on an early return the lock is released before the State
    // destructor calls Close, which takes it again and then stops the loop.
    State::Lock lock(*pState);
    pa_context* pContext = pState->pContext;
    const bool settled = pState->WaitForContext();
    if (!settled || !pState->ContextReady()) {
        VEMO_TRACE_W(kScope, L"No sound server answers at %s: the virtual microphone only records",
                     Wide(serverText).c_str());
        return nullptr;
    }
    // The sink is loaded first because the source names its monitor as master. If the source then
    // fails, returning destroys pState, which unloads the sink.
    pState->sinkModule = pState->Load(
        "module-null-sink", "sink_name=" + sinkName + " sink_properties=device.description=TarnVRMicrophoneFeed");
    if (pState->sinkModule != PA_INVALID_INDEX) {
        pState->sourceModule =
            pState->Load("module-remap-source", "source_name=" + sinkName + "_mic master=" + sinkName +
                                                    ".monitor source_properties=device.description=TarnVRMicrophone");
    }
    if (pState->sinkModule == PA_INVALID_INDEX || pState->sourceModule == PA_INVALID_INDEX) {
        VEMO_TRACE_W(kScope, L"The sound server at %s refused the virtual microphone's sink \"%s\": %S",
                     Wide(serverText).c_str(), Wide(sinkName).c_str(), pa_strerror(pa_context_errno(pContext)));
        return nullptr;
    }
    // The raw pointer stays valid when pState is moved into the player below, since the State
    // itself does not move.
    pState->pPump = pa_context_rttime_new(pContext, pa_rtclock_now() + kPumpIntervalUs, State::OnPump, pState.get());
    VEMO_TRACE_I(kScope, L"Virtual microphone \"%s_mic\" on the sound server at %s", Wide(sinkName).c_str(),
                 Wide(serverText).c_str());
    return std::unique_ptr<PulseVirtualMicrophonePlayer>(new PulseVirtualMicrophonePlayer(std::move(pState)));
}

PulseVirtualMicrophonePlayer::PulseVirtualMicrophonePlayer(std::unique_ptr<State> pState)
    : m_pState(std::move(pState)) {}

// Defaulted here because the header only declares State, and unique_ptr needs the full type to
// delete it.
PulseVirtualMicrophonePlayer::~PulseVirtualMicrophonePlayer() = default;

std::string PulseVirtualMicrophonePlayer::GetSinkName() const { return m_pState->sinkName; }

// Has to match the source_name that Create passes to module-remap-source.
std::string PulseVirtualMicrophonePlayer::GetSourceName() const { return m_pState->sinkName + "_mic"; }

bool PulseVirtualMicrophonePlayer::SetFormat(int32_t sampleRate, int32_t channelCount, int32_t bytesPerSample) {
    pa_sample_spec spec{};
    switch (bytesPerSample) {
        case 1:
            spec.format = PA_SAMPLE_U8;
            break;
        case 2:
            spec.format = PA_SAMPLE_S16LE;
            break;
        case 4:
        case 8:  // played as floats
            spec.format = PA_SAMPLE_FLOAT32LE;
            break;
        default:
            return false;
    }
    // A negative rate becomes 0, which pa_sample_spec_valid() rejects. A rejected format returns
    // before anything changes, so the earlier stream and ring stay in use.
    spec.rate = static_cast<uint32_t>(std::max(sampleRate, 0));
    spec.channels = static_cast<uint8_t>(std::clamp(channelCount, 0, 255));
    if (channelCount < 1 || channelCount > static_cast<int32_t>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
        return false;
    }
    State& state = *m_pState;
    const size_t frameBytes = pa_frame_size(&spec);
    {
        std::lock_guard<std::mutex> lock(state.ringLock);
        state.frameBytes = frameBytes;
        state.submittedSampleBytes = bytesPerSample;
        // 500 ms at 48000 Hz is 24000 frames; with 16-bit stereo at 4 bytes a frame the ring gets
        // 96000 bytes. At least one frame is kept, so the modulo by the ring's size stays valid.
        const size_t frames = std::max<size_t>(1, size_t(spec.rate) * kBufferedMs / 1000);
        state.ring.assign(frames * frameBytes, 0);
        state.ringStart = 0;
        state.ringCount = 0;
    }
    // Taken only after ringLock is released, in keeping with the lock order Pump relies on.
    State::Lock lock(state);
    state.DropStream();
    state.pStream = pa_stream_new(state.pContext, "TarnVR microphone", &spec, nullptr);
    if (state.pStream == nullptr) {
        VEMO_TRACE_W(kScope, L"pa_stream_new() failed: %S", pa_strerror(pa_context_errno(state.pContext)));
        return false;
    }
    pa_stream_set_write_callback(state.pStream, State::OnWrite, &state);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    // For 16-bit stereo at 48000 Hz, 40 ms gives 7680 bytes and the 10 ms below 1920. Fields set
    // to -1 leave the choice to the server.
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyMs * 1000, &spec));
    attributes.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(kStartThresholdMs * 1000, &spec));
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    // Connecting is not waited for: the loop starts writing once it is ready.
    if (pa_stream_connect_playback(state.pStream, state.sinkName.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY,
                                   nullptr, nullptr) < 0) {
        VEMO_TRACE_W(kScope, L"pa_stream_connect_playback() failed: %S", pa_strerror(pa_context_errno(state.pContext)));
        state.DropStream();
        return false;
    }
    return true;
}

// Empties only the ring: samples already written to the stream still play. While disconnected,
// Submit drops what it is given.
void PulseVirtualMicrophonePlayer::SetConnected(bool connected) {
    State& state = *m_pState;
    std::lock_guard<std::mutex> lock(state.ringLock);
    state.connected = connected;
    if (!connected) {
        state.ringCount = 0;  // nothing stale plays when the next user comes
    }
}

// Returns how many of the submitted bytes were lost, counting older ones pushed out of the ring.
// Without a format or a connection that is the whole input. Samples must come in the layout last
// given to SetFormat, in whole frames.
size_t PulseVirtualMicrophonePlayer::Submit(const uint8_t* pData, size_t size) {
    State& state = *m_pState;
    if (pData == nullptr || size == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(state.ringLock);
    if (state.frameBytes == 0 || state.ring.empty() || !state.connected) {
        return size;
    }
    if (state.submittedSampleBytes != 8) {
        return state.Append(pData, size);
    }
    // Doubles play as floats, converted in small pieces on the stack.
    float converted[256];
    size_t dropped = 0;
    const size_t count = size / sizeof(double);
    const size_t channels = state.frameBytes / sizeof(float);
    // With 6 channels a piece is 256 / 6 * 6 = 252 floats, so no frame is split between two Append
    // calls.
    const size_t piece = std::size(converted) / channels * channels;  // whole frames
    for (size_t done = 0; done < count;) {
        const size_t run = std::min(count - done, piece);
        for (size_t i = 0; i < run; ++i) {
            double value = 0;
            // Copied bytewise, because pData need not be aligned for a double.
            std::memcpy(&value, pData + (done + i) * sizeof(double), sizeof(double));
            converted[i] = static_cast<float>(value);
        }
        // Append counts float bytes; doubling gives the size in the caller's doubles, so 8 dropped
        // bytes count as 16.
        dropped += state.Append(reinterpret_cast<const uint8_t*>(converted), run * sizeof(float)) * 2;
        done += run;
    }
    return dropped;
}

}  // namespace vemo

#include "SyntheticAudioEndpointBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace vemo {

void ManualAudioClock::SleepMs(uint32_t milliseconds) {
    m_Now.fetch_add(static_cast<int64_t>(milliseconds) * 10'000);
    // Lets the other side of a test run between the loop's turns.
    std::this_thread::yield();
}

struct SyntheticAudioEndpointBackend::EndpointState {
    std::wstring id;
    std::wstring name;
    bool render = false;
    bool removed = false;
    AudioMixFormat mixFormat;
    std::optional<AudioMixFormat> supportedFormat;
    std::deque<Packet> script;
    double toneHz = 0;
    double tonePeak = 0;
    uint32_t tonePacketFrames = 0;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

bool IsFloat(const AudioMixFormat& format) {
    return format.formatTag == AudioMixFormat::kTagIeeeFloat ||
           (format.IsExtensible() && format.subFormat == AudioMixFormat::SubFormat::IeeeFloat);
}

int64_t FramesIn(int64_t ticks, uint32_t sampleRate) {
    return ticks <= 0 ? 0 : static_cast<int64_t>((static_cast<__int128>(ticks) * sampleRate) / 10'000'000);
}

}  // namespace

class SyntheticAudioEndpointBackend::Client final : public AudioClient {
public:
    Client(SyntheticAudioEndpointBackend& backend, std::shared_ptr<EndpointState> pEndpoint)
        : m_Backend(backend), m_pEndpoint(std::move(pEndpoint)) {
        ++m_Backend.m_OpenClients;
    }
    ~Client() override { --m_Backend.m_OpenClients; }

    AudioStatus GetMixFormat(AudioMixFormat* pFormat) override {
        if (AudioStatus failure = m_Backend.Failure(Call::GetMixFormat)) {
            return failure;
        }
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        if (m_pEndpoint->removed) {
            return kAudioDeviceInvalidated;
        }
        *pFormat = m_pEndpoint->mixFormat;
        return kAudioOk;
    }

    AudioStatus IsFormatSupported(const AudioMixFormat& format, AudioMixFormat* pClosest) override {
        if (AudioStatus failure = m_Backend.Failure(Call::IsFormatSupported)) {
            return failure;
        }
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        const AudioMixFormat supported = m_pEndpoint->supportedFormat.value_or(m_pEndpoint->mixFormat);
        if (format == supported) {
            return kAudioOk;
        }
        *pClosest = supported;
        return kAudioFalse;
    }

    AudioStatus Initialize(uint32_t streamFlags, int64_t bufferDurationTicks, const AudioMixFormat& format) override {
        if (AudioStatus failure = m_Backend.Failure(Call::Initialize)) {
            return failure;
        }
        if (m_bInitialized) {
            return kAudioFail;
        }
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        if (m_pEndpoint->removed) {
            return kAudioDeviceInvalidated;
        }
        if ((streamFlags & kAudioStreamLoopback) != 0 && !m_pEndpoint->render) {
            return kAudioFail;  // loopback exists for render endpoints only
        }
        m_bCapture = !m_pEndpoint->render || (streamFlags & kAudioStreamLoopback) != 0;
        m_Format = format;
        m_BufferFrames = static_cast<uint32_t>(std::max<int64_t>(FramesIn(bufferDurationTicks, format.samplesPerSec), 1));
        m_bInitialized = true;
        return kAudioOk;
    }

    AudioStatus GetBufferSize(uint32_t* pFrames) override {
        if (!m_bInitialized) {
            return kAudioNotInitialized;
        }
        *pFrames = m_BufferFrames;
        return kAudioOk;
    }

    AudioStatus Start() override {
        if (AudioStatus failure = m_Backend.Failure(Call::Start)) {
            return failure;
        }
        if (!m_bInitialized) {
            return kAudioNotInitialized;
        }
        m_StartTime = m_Backend.m_Clock.Now();
        m_bStarted = true;
        return kAudioOk;
    }

    AudioStatus Stop() override {
        m_bStarted = false;
        return kAudioOk;
    }

    AudioStatus GetNextPacketSize(uint32_t* pFrames) override {
        if (AudioStatus failure = m_Backend.Failure(Call::GetNextPacketSize)) {
            return failure;
        }
        *pFrames = 0;
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        if (AudioStatus status = CheckCapture()) {
            return status;
        }
        if (!m_pEndpoint->script.empty()) {
            if (m_pEndpoint->script.front().frames == 0) {
                m_pEndpoint->script.pop_front();
                return kAudioOk;
            }
            *pFrames = m_pEndpoint->script.front().frames;
            return kAudioOk;
        }
        if (m_pEndpoint->tonePacketFrames > 0 && m_bStarted &&
            FramesIn(m_Backend.m_Clock.Now() - m_StartTime, m_Format.samplesPerSec) - m_ToneFrames >=
                m_pEndpoint->tonePacketFrames) {
            *pFrames = m_pEndpoint->tonePacketFrames;
        }
        return kAudioOk;
    }

    AudioStatus GetBuffer(uint8_t** ppData, uint32_t* pFrames, uint32_t* pFlags, uint64_t* pDevicePosition,
                          uint64_t* pCounterPosition) override {
        if (AudioStatus failure = m_Backend.Failure(Call::GetBuffer)) {
            return failure;
        }
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        if (AudioStatus status = CheckCapture()) {
            return status;
        }
        Packet packet;
        if (!m_pEndpoint->script.empty()) {
            packet = std::move(m_pEndpoint->script.front());
            m_pEndpoint->script.pop_front();
        } else if (m_pEndpoint->tonePacketFrames > 0) {
            packet.frames = m_pEndpoint->tonePacketFrames;
            packet.data = MakeTone(packet.frames);
        } else {
            *ppData = nullptr;
            *pFrames = 0;
            *pFlags = 0;
            return kAudioOk;
        }
        m_Held = std::move(packet.data);
        m_Held.resize(static_cast<size_t>(packet.frames) * m_Format.blockAlign, 0);
        *ppData = m_Held.data();
        *pFrames = packet.frames;
        *pFlags = packet.flags;
        *pDevicePosition = packet.devicePosition >= 0 ? static_cast<uint64_t>(packet.devicePosition) : m_Position;
        *pCounterPosition = static_cast<uint64_t>(m_Backend.m_Clock.Now());
        m_HeldFrames = packet.frames;
        return kAudioOk;
    }

    AudioStatus ReleaseBuffer(uint32_t frames) override {
        if (AudioStatus failure = m_Backend.Failure(Call::ReleaseBuffer)) {
            return failure;
        }
        if (frames > m_HeldFrames) {
            return kAudioFail;
        }
        m_Position += frames;
        m_HeldFrames = 0;
        return kAudioOk;
    }

    AudioStatus GetCurrentPadding(uint32_t* pFrames) override {
        if (AudioStatus failure = m_Backend.Failure(Call::GetCurrentPadding)) {
            return failure;
        }
        if (!m_bInitialized || m_bCapture) {
            return kAudioNotInitialized;
        }
        // The endpoint plays in real time from the start.
        const int64_t played = m_bStarted ? FramesIn(m_Backend.m_Clock.Now() - m_StartTime, m_Format.samplesPerSec) : 0;
        *pFrames = static_cast<uint32_t>(std::clamp<int64_t>(m_Written - played, 0, m_BufferFrames));
        return kAudioOk;
    }

    AudioStatus GetRenderBuffer(uint32_t frames, uint8_t** ppData) override {
        if (!m_bInitialized || m_bCapture || frames > m_BufferFrames) {
            return kAudioFail;
        }
        m_RenderBuffer.assign(static_cast<size_t>(frames) * m_Format.blockAlign, 0);
        *ppData = m_RenderBuffer.data();
        return kAudioOk;
    }

    AudioStatus ReleaseRenderBuffer(uint32_t frames, uint32_t flags) override {
        if (!m_bInitialized || m_bCapture) {
            return kAudioFail;
        }
        const int64_t played = FramesIn(m_Backend.m_Clock.Now() - m_StartTime, m_Format.samplesPerSec);
        m_Written = std::max(m_Written, played) + frames;
        if ((flags & kAudioBufferSilent) != 0) {
            m_Backend.m_RenderedSilenceFrames += frames;
        }
        return kAudioOk;
    }

private:
    // Under the backend's lock.
    AudioStatus CheckCapture() const {
        if (m_pEndpoint->removed) {
            return kAudioDeviceInvalidated;
        }
        if (!m_bInitialized || !m_bCapture) {
            return kAudioNotInitialized;
        }
        return kAudioOk;
    }

    std::vector<uint8_t> MakeTone(uint32_t frames) {
        std::vector<uint8_t> data(static_cast<size_t>(frames) * m_Format.blockAlign, 0);
        const bool isFloat = IsFloat(m_Format);
        const bool isPcm16 = !isFloat && m_Format.bitsPerSample == 16;
        const double step = 2 * kPi * m_pEndpoint->toneHz / m_Format.samplesPerSec;
        for (uint32_t frame = 0; frame < frames; ++frame) {
            const double value = m_pEndpoint->tonePeak * std::sin(step * static_cast<double>(m_ToneFrames + frame));
            uint8_t* pFrame = data.data() + static_cast<size_t>(frame) * m_Format.blockAlign;
            for (uint16_t channel = 0; channel < m_Format.channels; ++channel) {
                if (isFloat && m_Format.bitsPerSample == 32) {
                    const float sample = static_cast<float>(value);
                    std::memcpy(pFrame + channel * 4, &sample, 4);
                } else if (isPcm16) {
                    const int16_t sample = static_cast<int16_t>(std::lround(value * 32767.0));
                    std::memcpy(pFrame + channel * 2, &sample, 2);
                }
            }
        }
        m_ToneFrames += frames;
        return data;
    }

    SyntheticAudioEndpointBackend& m_Backend;
    std::shared_ptr<EndpointState> m_pEndpoint;
    AudioMixFormat m_Format;
    bool m_bInitialized = false;
    bool m_bCapture = false;
    bool m_bStarted = false;
    int64_t m_StartTime = 0;
    uint32_t m_BufferFrames = 0;
    uint64_t m_Position = 0;
    int64_t m_ToneFrames = 0;
    uint32_t m_HeldFrames = 0;
    std::vector<uint8_t> m_Held;
    int64_t m_Written = 0;
    std::vector<uint8_t> m_RenderBuffer;
};

class SyntheticAudioEndpointBackend::Enumerator final : public AudioDeviceEnumerator {
public:
    explicit Enumerator(SyntheticAudioEndpointBackend& backend) : m_Backend(backend) {}

    AudioStatus EnumCaptureEndpoints(std::vector<AudioEndpoint>* pEndpoints) override {
        if (AudioStatus failure = m_Backend.Failure(Call::EnumCaptureEndpoints)) {
            return failure;
        }
        pEndpoints->clear();
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        for (const auto& pEndpoint : m_Backend.m_Endpoints) {
            if (!pEndpoint->render && !pEndpoint->removed) {
                pEndpoints->push_back(AudioEndpoint{pEndpoint->id, pEndpoint->name});
            }
        }
        return kAudioOk;
    }

    AudioStatus GetDefaultRenderEndpoint(AudioEndpoint* pEndpoint) override {
        if (AudioStatus failure = m_Backend.Failure(Call::GetDefaultRenderEndpoint)) {
            return failure;
        }
        std::lock_guard<std::mutex> lock(m_Backend.m_Lock);
        for (const auto& pState : m_Backend.m_Endpoints) {
            if (pState->render && !pState->removed && pState->id == m_Backend.m_DefaultRender) {
                *pEndpoint = AudioEndpoint{pState->id, pState->name};
                return kAudioOk;
            }
        }
        return kAudioNotFound;
    }

    AudioStatus Activate(const AudioEndpoint& endpoint, std::unique_ptr<AudioClient>* pClient) override {
        if (AudioStatus failure = m_Backend.Failure(Call::Activate)) {
            return failure;
        }
        std::shared_ptr<EndpointState> pState = m_Backend.Find(endpoint.id);
        if (!pState) {
            return kAudioNotFound;
        }
        *pClient = std::make_unique<Client>(m_Backend, std::move(pState));
        return kAudioOk;
    }

    AudioStatus RegisterNotificationClient(AudioNotificationClient* pClient) override {
        if (AudioStatus failure = m_Backend.Failure(Call::RegisterNotificationClient)) {
            return failure;
        }
        std::lock_guard<std::recursive_mutex> lock(m_Backend.m_NotifyLock);
        m_Backend.m_NotificationClients.push_back(pClient);
        return kAudioOk;
    }

    AudioStatus UnregisterNotificationClient(AudioNotificationClient* pClient) override {
        std::lock_guard<std::recursive_mutex> lock(m_Backend.m_NotifyLock);
        auto& clients = m_Backend.m_NotificationClients;
        const auto found = std::find(clients.begin(), clients.end(), pClient);
        if (found == clients.end()) {
            return kAudioNotFound;
        }
        clients.erase(found);
        return kAudioOk;
    }

private:
    SyntheticAudioEndpointBackend& m_Backend;
};

SyntheticAudioEndpointBackend::SyntheticAudioEndpointBackend(AudioClock& clock) : m_Clock(clock) {}

SyntheticAudioEndpointBackend::~SyntheticAudioEndpointBackend() = default;

AudioStatus SyntheticAudioEndpointBackend::CreateEnumerator(std::unique_ptr<AudioDeviceEnumerator>* pEnumerator) {
    if (AudioStatus failure = Failure(Call::CreateEnumerator)) {
        return failure;
    }
    *pEnumerator = std::make_unique<Enumerator>(*this);
    return kAudioOk;
}

void SyntheticAudioEndpointBackend::AddRenderEndpoint(const std::wstring& id, const std::wstring& name,
                                                      const AudioMixFormat& format) {
    bool becameDefault = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto pState = std::make_shared<EndpointState>();
        pState->id = id;
        pState->name = name;
        pState->render = true;
        pState->mixFormat = format;
        m_Endpoints.push_back(std::move(pState));
        if (m_DefaultRender.empty()) {
            m_DefaultRender = id;
            becameDefault = true;
        }
    }
    Notify([&](AudioNotificationClient* pClient) { pClient->OnDeviceAdded(id); });
    if (becameDefault) {
        Notify([&](AudioNotificationClient* pClient) { pClient->OnDefaultDeviceChanged(id); });
    }
}

void SyntheticAudioEndpointBackend::AddCaptureEndpoint(const std::wstring& id, const std::wstring& name,
                                                       const AudioMixFormat& format) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto pState = std::make_shared<EndpointState>();
        pState->id = id;
        pState->name = name;
        pState->mixFormat = format;
        m_Endpoints.push_back(std::move(pState));
    }
    Notify([&](AudioNotificationClient* pClient) { pClient->OnDeviceAdded(id); });
}

void SyntheticAudioEndpointBackend::SetDefaultRenderEndpoint(const std::wstring& id) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_DefaultRender = id;
    }
    Notify([&](AudioNotificationClient* pClient) { pClient->OnDefaultDeviceChanged(id); });
}

void SyntheticAudioEndpointBackend::RemoveEndpoint(const std::wstring& id) {
    bool wasDefault = false;
    std::wstring newDefault;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto found = std::find_if(m_Endpoints.begin(), m_Endpoints.end(),
                                  [&](const auto& pState) { return pState->id == id && !pState->removed; });
        if (found == m_Endpoints.end()) {
            return;
        }
        (*found)->removed = true;  // streams keep the state and see it gone
        m_Endpoints.erase(found);
        if (m_DefaultRender == id) {
            // As the system does, the next render endpoint becomes the default.
            m_DefaultRender.clear();
            for (const auto& pState : m_Endpoints) {
                if (pState->render) {
                    m_DefaultRender = pState->id;
                    break;
                }
            }
            newDefault = m_DefaultRender;
            wasDefault = true;
        }
    }
    Notify([&](AudioNotificationClient* pClient) { pClient->OnDeviceStateChanged(id, kAudioEndpointUnplugged); });
    Notify([&](AudioNotificationClient* pClient) { pClient->OnDeviceRemoved(id); });
    if (wasDefault) {
        Notify([&](AudioNotificationClient* pClient) { pClient->OnDefaultDeviceChanged(newDefault); });
    }
}

void SyntheticAudioEndpointBackend::SetMixFormat(const std::wstring& id, const AudioMixFormat& format) {
    if (auto pState = Find(id)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        pState->mixFormat = format;
    }
}

void SyntheticAudioEndpointBackend::SetSupportedFormat(const std::wstring& id, const AudioMixFormat& format) {
    if (auto pState = Find(id)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        pState->supportedFormat = format;
    }
}

void SyntheticAudioEndpointBackend::QueuePacket(const std::wstring& id, Packet packet) {
    if (auto pState = Find(id)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        pState->script.push_back(std::move(packet));
    }
}

void SyntheticAudioEndpointBackend::SetTone(const std::wstring& id, double frequencyHz, double peak,
                                            uint32_t packetFrames) {
    if (auto pState = Find(id)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        pState->toneHz = frequencyHz;
        pState->tonePeak = peak;
        pState->tonePacketFrames = packetFrames;
    }
}

void SyntheticAudioEndpointBackend::SetFailure(Call call, AudioStatus status) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (status == kAudioOk) {
        m_Failures.erase(call);
    } else {
        m_Failures[call] = status;
    }
}

int32_t SyntheticAudioEndpointBackend::OpenClientCount() const {
    return m_OpenClients.load();
}

int32_t SyntheticAudioEndpointBackend::NotificationClientCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_NotifyLock);
    return static_cast<int32_t>(m_NotificationClients.size());
}

uint64_t SyntheticAudioEndpointBackend::RenderedSilenceFrames() const {
    return m_RenderedSilenceFrames.load();
}

AudioStatus SyntheticAudioEndpointBackend::Failure(Call call) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_Failures.find(call);
    return found == m_Failures.end() ? kAudioOk : found->second;
}

std::shared_ptr<SyntheticAudioEndpointBackend::EndpointState> SyntheticAudioEndpointBackend::Find(
    const std::wstring& id) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& pState : m_Endpoints) {
        if (pState->id == id) {
            return pState;
        }
    }
    return nullptr;
}

void SyntheticAudioEndpointBackend::Notify(const std::function<void(AudioNotificationClient*)>& notify) {
    std::lock_guard<std::recursive_mutex> lock(m_NotifyLock);
    const std::vector<AudioNotificationClient*> clients = m_NotificationClients;
    for (AudioNotificationClient* pClient : clients) {
        notify(pClient);
    }
}

}  // namespace vemo

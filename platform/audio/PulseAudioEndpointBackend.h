#pragma once

#include <memory>
#include <string>

#include "AudioEndpointApi.h"

namespace vemo {

// The endpoints of the local sound server (PulseAudio, or PipeWire's
// PulseAudio service) through libpulse: render endpoints are sinks, whose
// monitor source gives the loopback; capture endpoints are the sources that
// monitor no sink. Sinks and sources are named by their server names. With
// no server answering, CreateEnumerator fails with a trace naming the server
// and the cause, and the capture has no endpoint.
class PulseAudioEndpointBackend final : public AudioEndpointBackend {
public:
    // How long a connection, a stream or a query may take before it counts
    // as failed: a local server answers in milliseconds.
    static constexpr int kConnectTimeoutMs = 2000;

    // An empty server address takes libpulse's default ($PULSE_SERVER, then
    // the user's server); tests give the socket of a server of their own.
    explicit PulseAudioEndpointBackend(std::string serverAddress = std::string(),
                                       std::string clientName = "TarnVR");
    ~PulseAudioEndpointBackend() override;

    AudioStatus CreateEnumerator(std::unique_ptr<AudioDeviceEnumerator>* pEnumerator) override;
    AudioClock& Clock() override { return GetSystemAudioClock(); }

private:
    std::string m_ServerAddress;
    std::string m_ClientName;
};

}  // namespace vemo

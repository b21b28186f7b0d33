#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "TempFolder.h"

// A sound server of the test's own, on a socket in a fresh folder, with two
// null sinks ("tarn_speakers" the default, "tarn_headphones") and a capture
// source "tarn_mic" fed by what plays into the null sink "tarn_mic_feed".
// Problem() says why it does not run where pulseaudio cannot start.
class PulseAudioTestServer {
public:
    PulseAudioTestServer();
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer&) = delete;
    PulseAudioTestServer& operator=(const PulseAudioTestServer&) = delete;

    void Stop();

    // Empty when the server runs.
    const std::string& Problem() const { return m_Problem; }
    std::string Address() const { return "unix:" + m_Socket; }

    // pactl against this server; its exit status.
    int Pactl(const std::vector<std::string>& arguments) const;

private:
    int Spawn(const char* file, const std::vector<std::string>& args, pid_t* pPid) const;

    TempFolder m_Folder;
    std::string m_Socket;
    pid_t m_Pid = -1;
    std::string m_Problem;
};

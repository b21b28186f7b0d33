#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "CommandRun.h"
#include "TempFolder.h"

// One run of the stand-in host with the built driver folder in a sandbox of
// its own (settings, logs, status block, ports), and the headset test
// client's runs against it.
struct HostOptions {
    // Members added to the settings' "Headset" and "Application" objects,
    // JSON text without braces, e.g. "\"Microphone\": true".
    std::string headset;
    std::string application;
    double seconds = 8;
    std::string hostArguments;  // more of tarn-host's options
    // The sound server the driver uses; empty: none answers.
    std::string pulseServer;

    static HostOptions With(std::string headset, std::string application, double seconds) {
        HostOptions options;
        options.headset = std::move(headset);
        options.application = std::move(application);
        options.seconds = seconds;
        return options;
    }
};

class HostSession {
public:
    static constexpr auto kReadyBound = std::chrono::seconds(30);

    explicit HostSession(HostOptions options);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Starts the host and waits until the driver's server runs; false (with
    // the output in Output()) when it does not.
    bool Start();
    // Waits for the host's own end (bounded: its seconds and a margin, then
    // it is killed); its exit status, -1 when it did not exit by itself.
    int Wait();

    uint16_t Port() const { return m_Port; }
    uint16_t WebPort() const { return m_WebPort; }
    const std::string& AppData() const { return m_AppData; }
    const std::string& StatusBlock() const { return m_StatusBlock; }
    std::string Output() const;  // the host's stdout and stderr
    std::string Log() const;     // the driver's log
    std::string PairedDevices() const;

    // tarn-headset-client --port PORT ARGUMENTS (PORT: the host's when 0).
    CommandRun Client(const std::string& arguments, uint16_t port = 0) const;
    // The report line of a scripted client run; null when there is none.
    static nlohmann::json Report(const CommandRun& run);
    struct HttpAnswer {
        int status = 0;  // 0: no answer
        std::string body;
    };
    // curl against the driver's management server.
    HttpAnswer Http(const std::string& method, const std::string& route, const std::string& body = "") const;
    // The status block as a second process reads it: "<result> <count>" and the values.
    std::string ReadStatusBlock() const;

private:
    HostOptions m_Options;
    TempFolder m_Folder;
    std::string m_AppData;
    std::string m_StatusBlock;
    uint16_t m_Port = 0;
    uint16_t m_WebPort = 0;
    pid_t m_Pid = -1;
    std::chrono::steady_clock::time_point m_Started;
};

// The sanitizer trees run the programs many times slower: counts that
// measure a rate are checked at a tenth under AddressSanitizer and only for
// being there at all under ThreadSanitizer; the behaviour in full.
#ifdef E2E_SANITIZED
constexpr int kRateDivisor = E2E_SANITIZED;
#else
constexpr int kRateDivisor = 1;
#endif
constexpr int AtRate(int count) { return count / kRateDivisor; }

// How many times `needle` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

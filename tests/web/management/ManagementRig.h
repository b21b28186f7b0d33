#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "AppSettings.h"
#include "FakeNerinServer.h"
#include "Settings.h"
#include "SettingsSandbox.h"

// One answer as a real client saw it.
struct HttpAnswer {
    bool answered = false;
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

enum class Client { kPython, kCurl };
const char* NameOf(Client client);

// Sends one request with curl or Python's http.client to 127.0.0.1:port.
// Headers are "Name:Value" texts.
HttpAnswer Send(Client client, uint16_t port, const std::string& method, const std::string& path,
                const std::string& body = {}, const std::vector<std::string>& headers = {});

// A port below 32,768 (the management port's range) that nothing on
// 127.0.0.1 listens on right now; 0 when none was found.
uint16_t FreeManagementPort();

// Whether something accepts connections on 127.0.0.1:port.
bool Listening(uint16_t port);

// Driver settings on a fake streaming server in a sandbox of their own, with
// their management server on 127.0.0.1.
class ManagementRig {
public:
    // moduleFolder: where the settings take the driver library to be (the
    // sandbox's when empty); monitorIntervalMs: the settings-file monitor's pause.
    explicit ManagementRig(const std::string& moduleFolder = {}, uint32_t monitorIntervalMs = 3600u * 1000u);
    ~ManagementRig();
    ManagementRig(const ManagementRig&) = delete;
    ManagementRig& operator=(const ManagementRig&) = delete;

    // Enables the management server on a free port and starts it; true when it listens.
    bool StartEnabled();
    uint16_t Port() const { return m_Port; }

    SettingsSandbox sandbox;
    vemo::VemoInterfacePtr_T<AppSettings> app;
    vemo::VemoInterfacePtr_T<FakeNerinServer> server;
    vemo::VemoInterfacePtr_T<Settings> settings;

private:
    uint16_t m_Port = 0;
};

std::string ReadFile(const std::string& path);

/*
 * Sends HTTP requests to a management server through real client programs and sets up driver
 * settings for it to serve. Send builds a command line, runs it with RunProgram and turns the
 * printed output into an HttpAnswer, whichever client was asked. ManagementRig wires the settings
 * to a fake streaming server inside a sandbox, and StartEnabled looks for a port on which the
 * server really listens. Call StartEnabled before using Port(), which is 0 until then.
 */
#include "ManagementRig.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "StringUtils.h"
#include "TempFolder.h"
#include "VemoPropertyStorage.h"
#include "WebTestSupport.h"

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

HttpAnswer FromPython(const std::string& output) {
    HttpAnswer answer;
    // Parsing without exceptions gives a discarded value for text that is not JSON, such as an
    // error message from the script. The answer then stays at answered = false.
    const nlohmann::json line = nlohmann::json::parse(output, nullptr, false);
    if (line.is_discarded() || !line.contains("status")) {
        return answer;
    }
    answer.answered = true;
    answer.status = line["status"].get<int>();
    answer.reason = line["reason"].get<std::string>();
    answer.body = line["body"].get<std::string>();
    for (const auto& [name, value] : line["headers"].items()) {
        answer.headers[name] = value.get<std::string>();
    }
    return answer;
}

// curl -i: the status line, the headers, a blank line and the body.
HttpAnswer FromCurl(const std::string& output) {
    HttpAnswer answer;
    const size_t end = output.find("\r\n\r\n");
    // Output that does not begin with a status line, or that lacks the blank line, counts as no
    // answer.
    if (output.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) {
        return answer;
    }
    std::istringstream head(output.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // For "HTTP/1.1 204 Server restarted" the spaces are at 8 and 12, so the status is the 3
    // characters from 9 and the reason is all that follows 12. With no second space the reason is
    // empty.
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    answer.status = std::stoi(line.substr(first + 1, second - first - 1));
    answer.reason = second == std::string::npos ? "" : line.substr(second + 1);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        // Header names are compared without case in HTTP; lowering them lets tests look up
        // "content-type" whatever the server wrote.
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    answer.body = output.substr(end + 4);
    answer.answered = true;
    return answer;
}

}  // namespace

const char* NameOf(Client client) { return client == Client::kPython ? "http.client" : "curl"; }

HttpAnswer Send(Client client, uint16_t port, const std::string& method, const std::string& path,
                const std::string& body, const std::vector<std::string>& headers) {
    // The folder must live until the client has run, because the client reads the body from a file
    // in it.
    TempFolder folder;
    const std::string bodyFile = folder.File("body");
    if (!body.empty()) {
        std::ofstream(bodyFile, std::ios::binary) << body;
    }
    std::vector<std::string> argv;
    if (client == Client::kPython) {
        argv = {"python3", ProgramFolder() + "/management_clients.py", "request", std::to_string(port), method, path,
                body.empty() ? "-" : bodyFile};
        argv.insert(argv.end(), headers.begin(), headers.end());
    } else {
        // RunProgram puts error output into the same text as normal output, so -s matters: a
        // progress display would come before the status line that FromCurl expects first.
        argv = {"curl", "-s", "-i", "--max-time", "5", "-X", method, "http://127.0.0.1:" + std::to_string(port) + path};
        if (!body.empty()) {
            // --data-binary sends the file byte for byte, while plain -d would strip line breaks.
            argv.insert(argv.end(), {"--data-binary", "@" + bodyFile, "-H", "Content-Type: application/json"});
        }
        for (const std::string& header : headers) {
            argv.insert(argv.end(), {"-H", header});
        }
    }
    std::string output;
    // The exit status is not used: a client that failed shows up as an answer with answered =
    // false.
    RunProgram(argv, &output);
    return client == Client::kPython ? FromPython(output) : FromCurl(output);
}

uint16_t FreeManagementPort() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(20000, 32767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return 0;
        }
        const sockaddr_in address = Loopback(port);
        // Binding without listening is enough to learn whether the port is taken. The port is
        // released again at once, so another process can grab it before the caller does; callers
        // retry for that reason.
        const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (free) {
            return port;
        }
    }
    return 0;
}

bool Listening(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

ManagementRig::ManagementRig(const std::string& moduleFolder, uint32_t monitorIntervalMs)
    : app(new AppSettings(vemo::ConvertUtf8ToUtf16(sandbox.AppData()))),
      server(new FakeNerinServer(vemo::ConvertUtf8ToUtf16(sandbox.SettingsFile()))) {
    Settings::Environment environment = sandbox.Environment(monitorIntervalMs);
    if (!moduleFolder.empty()) {
        environment.moduleFolder = vemo::ConvertUtf8ToUtf16(moduleFolder);
    }
    environment.managementHost = "127.0.0.1";
    settings = new Settings(environment);
    // The fake server gets its application storage before Init receives both of them.
    server->SetStorage(app);
    settings->Init(server, app, true);
}

ManagementRig::~ManagementRig() {
    // Its handlers hold the settings: the server goes first.
    settings->StopManagementServer();
}

bool ManagementRig::StartEnabled() {
    vemo::SetProperty(app.GetPtr(), L"EnableManagementServer", true);
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_Port = FreeManagementPort();
        if (m_Port == 0) {
            return false;
        }
        vemo::SetProperty(app.GetPtr(), L"ManagementServerPort", static_cast<int64_t>(m_Port));
        settings->StartManagementServer();
        // Success is judged by connecting to the port, not by the start call. A port lost to
        // another process leads to a new port, up to 5 times.
        if (Listening(m_Port)) {
            return true;
        }
    }
    return false;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

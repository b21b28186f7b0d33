// The web server answering one small JSON route on loopback, for wrk to load
// beside nginx (bench/web_vs_nginx.sh runs both and prints the figures).
// A standalone program: `WebServer_bench PORT BODY_FILE` serves GET /status
// with the file's bytes as application/json until it gets SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "HTTPMethod.h"
#include "WebServerImpl.h"
#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace {

class JsonHandler final : public vemo::VemoInterfaceImpl<tarn::WebServer::RequestHandler> {
public:
    explicit JsonHandler(std::string body) : m_Body(std::move(body)) {}

    void OnRequest(tarn::WebServer::SessionContext* pContext) override {
        pContext->AddResponseHeader("Cache-Control", "no-cache");
        pContext->Respond(200, "OK", "application/json", m_Body.size(),
                          reinterpret_cast<const uint8_t*>(m_Body.data()));
    }

private:
    std::string m_Body;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT BODY_FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

    tarn::HTTPServerImpl::Options options;
    options.host = "127.0.0.1";
    vemo::VemoInterfacePtr_T<tarn::WebServerImpl> pServer = new tarn::WebServerImpl(options);
    vemo::VemoInterfacePtr_T<JsonHandler> pHandler = new JsonHandler(body);
    pServer->RegisterHandler("status", tarn::HTTP_METHOD_GET, pHandler);
    if (!pServer->Start(static_cast<uint16_t>(std::atoi(argv[1])))) {
        std::fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", pServer->GetPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    pServer->Stop();
    return 0;
}

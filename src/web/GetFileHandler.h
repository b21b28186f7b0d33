#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "WebServerRequestHandler.h"
#include "WebServerSessionContext.h"

namespace tarn {

// Serves the regular files below a web root to GETs without a route: the
// default resource for the empty path, a content type by extension. A path
// that is malformed or leads out of the root (through "..", an absolute
// path or a symbolic link) is refused; whatever is not a regular file is
// never opened for reading, so a FIFO cannot block the serving thread.
class GetFileHandler final : public vemo::VemoInterfaceImpl<WebServer::RequestHandler> {
public:
    // One read of a file while its body is sent.
    static constexpr size_t kChunkBytes = 64 * 1024;

    GetFileHandler(std::string rootFolder, std::string defaultResource, void* pArg);
    ~GetFileHandler() override;

    void OnRequest(WebServer::SessionContext* pContext) override;
    std::span<const uint8_t> ReadResponseBody(WebServer::SessionContext* pContext) override;
    void OnSessionClosed(WebServer::SessionContext* pContext) override;

    // "application/octet-stream" for an extension it does not know.
    static const char* ContentTypeOf(const std::string& path);
    // A relative path of plain names: no empty, "." or ".." segment, no
    // backslash, no NUL, not absolute.
    static bool IsPlainRelativePath(const std::string& path);

private:
    struct Transfer {
        vemo::VemoInterfacePtr_T<WebServer::SessionContext> pContext;
        int fd = -1;
        uint64_t remaining = 0;
        std::vector<uint8_t> buffer;
    };

    // The open file's handle and size, or -1 when it is not served.
    int OpenBelowRoot(const std::string& path, uint64_t* pSize) const;
    void DropTransfer(WebServer::SessionContext* pContext);
    void DropFinishedTransfers();

    std::string m_RootFolder;
    std::string m_DefaultResource;
    void* m_pArg;
    std::map<WebServer::SessionContext*, std::unique_ptr<Transfer>> m_Transfers;
};

}  // namespace tarn

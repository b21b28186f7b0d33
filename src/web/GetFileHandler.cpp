#include "GetFileHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"GetFileHandler";
constexpr const char* kDefaultContentType = "application/octet-stream";

constexpr std::array<std::pair<std::string_view, const char*>, 16> kContentTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

void RespondNotFound(WebServer::SessionContext* pContext) {
    pContext->RespondWithText(404, "Not Found", "text/plain", "Not Found");
}

}  // namespace

GetFileHandler::GetFileHandler(std::string rootFolder, std::string defaultResource, void* pArg)
    : m_RootFolder(std::move(rootFolder)), m_DefaultResource(std::move(defaultResource)), m_pArg(pArg) {}

GetFileHandler::~GetFileHandler() {
    for (auto& [pContext, pTransfer] : m_Transfers) {
        if (pTransfer->fd >= 0) {
            ::close(pTransfer->fd);
        }
    }
}

const char* GetFileHandler::ContentTypeOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return kDefaultContentType;
    }
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const auto& [known, type] : kContentTypes) {
        if (known == extension) {
            return type;
        }
    }
    return kDefaultContentType;
}

bool GetFileHandler::IsPlainRelativePath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = std::string_view(path).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;  // also an absolute path, whose first segment is empty
        }
        start = end + 1;
    }
    return true;
}

int GetFileHandler::OpenBelowRoot(const std::string& path, uint64_t* pSize) const {
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(m_RootFolder, error);
    if (error) {
        return -1;
    }
    // The real path, links resolved, must still lie below the root.
    const std::filesystem::path resolved = std::filesystem::canonical(root / path, error);
    if (error) {
        return -1;
    }
    const std::string rootText = root.string() + "/";
    if (resolved.string().compare(0, rootText.size(), rootText) != 0) {
        return -1;
    }
    // Not blocking: a FIFO put there after the check must not hold the open.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    *pSize = static_cast<uint64_t>(status.st_size);
    return fd;
}

void GetFileHandler::OnRequest(WebServer::SessionContext* pContext) {
    DropFinishedTransfers();
    DropTransfer(pContext);
    std::string path = pContext->GetPath();
    if (path.empty()) {
        path = m_DefaultResource;
    }
    if (!IsPlainRelativePath(path)) {
        VEMO_TRACE_W(kScope, L"OnRequest() refused the path %S", path.c_str());
        pContext->RespondWithText(400, "Bad Request", "text/plain", "Bad Request");
        return;
    }
    uint64_t size = 0;
    const int fd = OpenBelowRoot(path, &size);
    if (fd < 0) {
        RespondNotFound(pContext);
        return;
    }
    if (size == 0) {
        ::close(fd);
        pContext->Respond(200, "OK", ContentTypeOf(path), 0, nullptr);
        return;
    }
    auto pTransfer = std::make_unique<Transfer>();
    pTransfer->pContext = pContext;
    pTransfer->fd = fd;
    pTransfer->remaining = size;
    m_Transfers[pContext] = std::move(pTransfer);
    pContext->RespondWithoutBody(200, "OK", ContentTypeOf(path), size);
}

std::span<const uint8_t> GetFileHandler::ReadResponseBody(WebServer::SessionContext* pContext) {
    const auto found = m_Transfers.find(pContext);
    if (found == m_Transfers.end() || found->second->fd < 0) {
        return {};
    }
    Transfer& transfer = *found->second;
    transfer.buffer.resize(kChunkBytes);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(transfer.remaining, kChunkBytes));
    const ssize_t count = ::read(transfer.fd, transfer.buffer.data(), wanted);
    if (count <= 0) {
        // Shortened or unreadable meanwhile: the answer ends as failed.
        ::close(transfer.fd);
        transfer.fd = -1;
        transfer.remaining = 0;
        transfer.pContext.Reset();
        return {};
    }
    transfer.remaining -= static_cast<uint64_t>(count);
    if (transfer.remaining == 0) {
        ::close(transfer.fd);
        transfer.fd = -1;
        // The context holds this handler: a finished transfer lets it go, or
        // a session whose next request went elsewhere would keep both alive.
        transfer.pContext.Reset();
    }
    // Valid until the next call: the transfer goes with the next request or the session's end.
    return std::span<const uint8_t>(transfer.buffer.data(), static_cast<size_t>(count));
}

void GetFileHandler::OnSessionClosed(WebServer::SessionContext* pContext) { DropTransfer(pContext); }

void GetFileHandler::DropTransfer(WebServer::SessionContext* pContext) {
    const auto found = m_Transfers.find(pContext);
    if (found == m_Transfers.end()) {
        return;
    }
    if (found->second->fd >= 0) {
        ::close(found->second->fd);
    }
    m_Transfers.erase(found);
}

void GetFileHandler::DropFinishedTransfers() {
    for (auto it = m_Transfers.begin(); it != m_Transfers.end();) {
        if (it->second->fd < 0) {
            it = m_Transfers.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tarn

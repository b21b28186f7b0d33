#pragma once

#include <cstdint>

#include "HTTPServerSession.h"

namespace tarn {

// The response a data callback fills before the server writes it.
class HTTPServer::Session::Response {
public:
    virtual void SetStatus(int32_t code, const char* text) = 0;
    // A later value replaces an earlier one; names are kept as given.
    virtual void AddHeader(const char* name, const char* value) = 0;
    virtual void SetContent(uint64_t length, const char* type) = 0;

protected:
    ~Response() = default;
};

}  // namespace tarn

#pragma once

#include <cstdint>

namespace tarn {

// Request methods by code; the request line's text is matched exactly, case included.
enum HTTPMethod : int32_t {
    HTTP_METHOD_OPTIONS = 0,
    HTTP_METHOD_GET = 1,
    HTTP_METHOD_HEAD = 2,
    HTTP_METHOD_POST = 3,
    HTTP_METHOD_PUT = 4,
    HTTP_METHOD_DELETE = 5,
    HTTP_METHOD_TRACE = 6,
    HTTP_METHOD_CONNECT = 7,
};

}  // namespace tarn

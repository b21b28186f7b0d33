#pragma once

#include <cstdint>
#include <string>

#include "VemoResult.h"
#include "VemoRuntime.h"

namespace vemo {

// The runtime's trace writer and debug object; null when the runtime cannot
// be loaded. Loading on demand keeps the runtime loaded for the process's life.
VemoTrace* GetTrace();
VemoDebug* GetDebug();

// Writes one trace line. With argCount 0 the format is written literally.
VEMO_RESULT Trace(const wchar_t* path, int32_t line, int32_t level, const wchar_t* scope, int32_t argCount,
                  const wchar_t* format, ...);

void FormatTraceMessage(std::wstring& out, int32_t argCount, const wchar_t* format, ...);
// "VEMO_ERROR %d : %s: " with the code and the runtime's text for it.
void FormatResult(std::wstring& out, VEMO_RESULT result);
// "Assertion failed:"
const wchar_t* FormatAssertPrefix();

}  // namespace vemo

#define VEMO_WIDEN2(x) L##x
#define VEMO_WIDEN(x) VEMO_WIDEN2(x)
#define VEMO_WFILE VEMO_WIDEN(__FILE__)

#define VEMO_ARG_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define VEMO_ARG_COUNT(...) \
    VEMO_ARG_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)

// Trace lines at a level; the argument count is derived from the arguments.
#define VEMO_TRACE(level, scope, format, ...)                                                      \
    ::vemo::Trace(VEMO_WFILE, __LINE__, (level), (scope), VEMO_ARG_COUNT(__VA_ARGS__), (format) \
                      __VA_OPT__(, ) __VA_ARGS__)
#define VEMO_TRACE_E(scope, format, ...) VEMO_TRACE(::vemo::VEMO_TRACE_ERROR, scope, format __VA_OPT__(, ) __VA_ARGS__)
#define VEMO_TRACE_W(scope, format, ...) \
    VEMO_TRACE(::vemo::VEMO_TRACE_WARNING, scope, format __VA_OPT__(, ) __VA_ARGS__)
#define VEMO_TRACE_I(scope, format, ...) VEMO_TRACE(::vemo::VEMO_TRACE_INFO, scope, format __VA_OPT__(, ) __VA_ARGS__)
#define VEMO_TRACE_D(scope, format, ...) VEMO_TRACE(::vemo::VEMO_TRACE_DEBUG, scope, format __VA_OPT__(, ) __VA_ARGS__)

// Failed checks write one error line and return the named code.
#define VEMO_RETURN_IF_FALSE(scope, condition, code, format, ...)                                         \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            std::wstring vemoCheckText_;                                                                   \
            ::vemo::FormatTraceMessage(vemoCheckText_, VEMO_ARG_COUNT(__VA_ARGS__), (format)               \
                                                           __VA_OPT__(, ) __VA_ARGS__);                    \
            const std::wstring vemoCheckLine_ = std::wstring(::vemo::FormatAssertPrefix()) + vemoCheckText_; \
            ::vemo::Trace(VEMO_WFILE, __LINE__, ::vemo::VEMO_TRACE_ERROR, (scope), 0, vemoCheckLine_.c_str()); \
            return (code);                                                                                 \
        }                                                                                                  \
    } while (false)

#define VEMO_RETURN_IF_FAILED(scope, expression, format, ...)                                           \
    do {                                                                                                 \
        const VEMO_RESULT vemoCheckResult_ = (expression);                                               \
        if (vemoCheckResult_ != VEMO_OK) {                                                               \
            std::wstring vemoCheckText_;                                                                 \
            ::vemo::FormatTraceMessage(vemoCheckText_, VEMO_ARG_COUNT(__VA_ARGS__), (format)             \
                                                           __VA_OPT__(, ) __VA_ARGS__);                  \
            std::wstring vemoCheckLine_;                                                                 \
            ::vemo::FormatResult(vemoCheckLine_, vemoCheckResult_);                                      \
            vemoCheckLine_ += vemoCheckText_;                                                            \
            ::vemo::Trace(VEMO_WFILE, __LINE__, ::vemo::VEMO_TRACE_ERROR, (scope), 0, vemoCheckLine_.c_str()); \
            return vemoCheckResult_;                                                                     \
        }                                                                                                \
    } while (false)

// A null pointer argument: "invalid pointer : <name>", result 7.
#define VEMO_RETURN_IF_INVALID_POINTER(scope, pointer)                                                 \
    do {                                                                                                \
        if ((pointer) == nullptr) {                                                                     \
            ::vemo::Trace(VEMO_WFILE, __LINE__, ::vemo::VEMO_TRACE_ERROR, (scope), 0,                   \
                          L"invalid pointer : " VEMO_WIDEN(#pointer));                                 \
            return VEMO_INVALID_POINTER;                                                                \
        }                                                                                               \
    } while (false)

#include "TraceAdapter.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "VemoFactoryHelper.h"
#include "WideFormatter.h"

namespace vemo {

namespace {

std::atomic<VemoTrace*> s_pCachedTrace{nullptr};
std::atomic<VemoDebug*> s_pCachedDebug{nullptr};
std::once_flag s_AdapterInitOnce;
std::once_flag s_ObserveOnce;
std::atomic<bool> s_HelperGone{false};

// Drops the cached pointers when the global helper lets go of the runtime.
class TraceCacheObserver final : public VemoFactoryHelperObserver {
public:
    void OnRuntimeReset() override {
        s_pCachedTrace = nullptr;
        s_pCachedDebug = nullptr;
    }
    void OnHelperDestroyed() override {
        s_HelperGone = true;
        OnRuntimeReset();
    }
};

// Constant-initialized and trivially destroyed, so it is there whenever the
// global helper tells of its own destruction at exit, in any order of files.
constinit TraceCacheObserver s_TraceCacheObserver;

// Registered before anything is cached.
void ObserveHelper() {
    std::call_once(s_ObserveOnce, [] { g_VemoFactoryHelper.AddObserver(&s_TraceCacheObserver); });
}

// Loads the runtime on behalf of the adapter. The reference is kept for the
// process's life, so a cached pointer can never point into an unloaded library.
void InitForAdapter() {
    std::call_once(s_AdapterInitOnce, [] { g_VemoFactoryHelper.Init(); });
}

// Without a runtime the line still reaches someone.
void WriteToStandardError(int32_t level, const wchar_t* scope, const std::wstring& message) {
    std::string line;
    AppendWideAsUtf8(line, VemoTraceLevelName(level), SIZE_MAX);
    line += " [";
    AppendWideAsUtf8(line, scope != nullptr ? scope : L"", SIZE_MAX);
    line += "] ";
    AppendWideAsUtf8(line, message.c_str(), message.size());
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

VemoTrace* GetTrace() {
    if (s_HelperGone) {
        return nullptr;  // static destruction at exit
    }
    if (VemoTrace* p = s_pCachedTrace.load()) {
        return p;
    }
    ObserveHelper();
    if (VemoTrace* p = g_VemoFactoryHelper.GetTrace()) {
        s_pCachedTrace = p;
        return p;
    }
    InitForAdapter();
    VemoTrace* p = g_VemoFactoryHelper.GetTrace();
    s_pCachedTrace = p;
    return p;
}

VemoDebug* GetDebug() {
    if (s_HelperGone) {
        return nullptr;  // static destruction at exit
    }
    if (VemoDebug* p = s_pCachedDebug.load()) {
        return p;
    }
    ObserveHelper();
    if (VemoDebug* p = g_VemoFactoryHelper.GetDebug()) {
        s_pCachedDebug = p;
        return p;
    }
    InitForAdapter();
    VemoDebug* p = g_VemoFactoryHelper.GetDebug();
    s_pCachedDebug = p;
    return p;
}

VEMO_RESULT Trace(const wchar_t* path, int32_t line, int32_t level, const wchar_t* scope, int32_t argCount,
                  const wchar_t* format, ...) {
    if (format == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    VemoTrace* pTrace = GetTrace();
    va_list args;
    va_start(args, format);
    VEMO_RESULT res = VEMO_OK;
    if (pTrace != nullptr) {
        res = pTrace->Trace(path, line, level, scope, format, argCount > 0 ? &args : nullptr);
    } else {
        WriteToStandardError(level, scope, argCount > 0 ? FormatWideV(format, args) : std::wstring(format));
    }
    va_end(args);
    return res;
}

void FormatTraceMessage(std::wstring& out, int32_t argCount, const wchar_t* format, ...) {
    if (format == nullptr) {
        out.clear();
        return;
    }
    if (argCount <= 0) {
        out = format;
        return;
    }
    va_list args;
    va_start(args, format);
    out = FormatWideV(format, args);
    va_end(args);
}

void FormatResult(std::wstring& out, VEMO_RESULT result) {
    VemoTrace* pTrace = GetTrace();
    const wchar_t* text = pTrace != nullptr ? pTrace->GetResultText(result) : nullptr;
    out = FormatWide(L"VEMO_ERROR %d : %s: ", result, text != nullptr ? text : L"");
}

const wchar_t* FormatAssertPrefix() { return L"Assertion failed:"; }

}  // namespace vemo

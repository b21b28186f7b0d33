#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "VemoRuntime.h"

namespace vemo {

// The runtime's trace: a global level and three writers, each switched on
// and levelled on its own. A line goes to a writer when its level is within
// both the global level and the writer's level.
class VemoTraceImpl final : public VemoTrace {
public:
    VemoTraceImpl();
    ~VemoTraceImpl();

    VEMO_RESULT Trace(const wchar_t* path, int32_t line, int32_t level, const wchar_t* scope, const wchar_t* format,
                      va_list* pArgs) override;
    int32_t SetGlobalLevel(int32_t level) override;
    int32_t GetGlobalLevel() override;
    bool EnableWriter(const wchar_t* writerName, bool enable) override;
    bool WriterEnabled(const wchar_t* writerName) override;
    VEMO_RESULT SetPath(const wchar_t* path) override;
    VEMO_RESULT GetPath(wchar_t* path, int64_t* pSize) override;
    int32_t SetWriterLevel(const wchar_t* writerName, int32_t level) override;
    int32_t GetWriterLevel(const wchar_t* writerName) override;
    const wchar_t* GetResultText(VEMO_RESULT result) override;
    const wchar_t* SurfaceGetFormatName(int32_t format) override;

private:
    struct Writer {
        bool enabled = false;
        int32_t level = VEMO_TRACE_DEBUG;
    };

    Writer* FindWriter(const wchar_t* writerName);
    void WriteLine(const std::string& line);

    std::mutex m_Lock;
    int32_t m_GlobalLevel = VEMO_TRACE_ERROR;
    std::map<std::wstring, Writer> m_Writers;
    std::wstring m_Path;
    FILE* m_pFile = nullptr;
    bool m_FileFailed = false;
};

}  // namespace vemo

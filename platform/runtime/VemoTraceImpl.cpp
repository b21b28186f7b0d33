/*
 * Turns each trace call into one line of text and sends it to stderr, stdout and a file, each with
 * its own switch and level. Trace filters by the global level and then by writer before it
 * formats, so a message that no writer wants costs little. One mutex guards the levels, the
 * writers, the path and the open file, and is held through the writing so that lines from
 * different threads do not mix. The file is opened by the first line that needs it, and SetPath
 * closes it so that the next line opens the new one.
 */
#include "VemoTraceImpl.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "WideFormatter.h"

namespace vemo {

namespace {

std::string TimeStamp() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    // Microseconds are cut to milliseconds and padded: 45678 becomes .045.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return text;
}

}  // namespace

VemoTraceImpl::VemoTraceImpl() {
    // Only the debug output is on at first. Trace reads these three entries with operator[], and
    // the other methods change only writers found here.
    m_Writers[VEMO_TRACE_WRITER_DEBUG_OUTPUT] = Writer{true, VEMO_TRACE_DEBUG};
    m_Writers[VEMO_TRACE_WRITER_CONSOLE] = Writer{false, VEMO_TRACE_DEBUG};
    m_Writers[VEMO_TRACE_WRITER_FILE] = Writer{false, VEMO_TRACE_DEBUG};
}

VemoTraceImpl::~VemoTraceImpl() {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

// The caller must hold m_Lock, also while it uses the result. An unknown name gives null and adds
// no writer.
VemoTraceImpl::Writer* VemoTraceImpl::FindWriter(const wchar_t* writerName) {
    if (writerName == nullptr) {
        return nullptr;
    }
    auto it = m_Writers.find(writerName);
    return it == m_Writers.end() ? nullptr : &it->second;
}

VEMO_RESULT VemoTraceImpl::Trace(const wchar_t* path, int32_t line, int32_t level, const wchar_t* scope,
                                 const wchar_t* format, va_list* pArgs) {
    if (format == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // A higher number is dropped first: with a global level of 3, a message of level 3 goes on and
    // one of level 4 ends here, still with VEMO_OK.
    if (level > m_GlobalLevel) {
        return VEMO_OK;
    }
    const Writer& debugOutput = m_Writers[VEMO_TRACE_WRITER_DEBUG_OUTPUT];
    const Writer& console = m_Writers[VEMO_TRACE_WRITER_CONSOLE];
    const Writer& file = m_Writers[VEMO_TRACE_WRITER_FILE];
    const bool toDebugOutput = debugOutput.enabled && level <= debugOutput.level;
    const bool toConsole = console.enabled && level <= console.level;
    // An enabled file writer stays silent until a path is set.
    const bool toFile = file.enabled && level <= file.level && !m_Path.empty();
    if (!toDebugOutput && !toConsole && !toFile) {
        return VEMO_OK;
    }

    std::wstring message;
    if (pArgs != nullptr) {
        va_list args;
        // Formatting uses up a va_list, so it works on a copy and the caller's list stays as it
        // was.
        va_copy(args, *pArgs);
        message = FormatWideV(format, args);
        va_end(args);
    } else {
        // Without arguments the text is taken as it stands, so a percent sign in it is not
        // expanded.
        message = format;
    }

    std::string text = TimeStamp();
    text += ' ';
    text += std::to_string(static_cast<long>(gettid()));
    text += ' ';
    AppendWideAsUtf8(text, VemoTraceLevelName(level), SIZE_MAX);
    text += " [";
    AppendWideAsUtf8(text, scope != nullptr ? scope : L"", SIZE_MAX);
    text += "] ";
    AppendWideAsUtf8(text, message.c_str(), message.size());
    // A message that already ends in a newline does not get a second one.
    if (text.back() != '\n') {
        text += '\n';
    }
    (void)path;
    (void)line;

    if (toDebugOutput) {
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    if (toConsole) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Flushed at once, so the line is not left in the buffer if the process dies.
        std::fflush(stdout);
    }
    if (toFile) {
        // A failed open is remembered, so it is not tried again for each line; SetPath clears
        // that.
        if (m_pFile == nullptr && !m_FileFailed) {
            std::string narrowPath;
            AppendWideAsUtf8(narrowPath, m_Path.c_str(), m_Path.size());
            // Appends to an existing file; the "e" closes the descriptor on exec, so child
            // programs do not inherit it.
            m_pFile = std::fopen(narrowPath.c_str(), "ae");
            m_FileFailed = (m_pFile == nullptr);
        }
        if (m_pFile != nullptr) {
            std::fwrite(text.data(), 1, text.size(), m_pFile);
            std::fflush(m_pFile);
        }
    }
    return VEMO_OK;
}

int32_t VemoTraceImpl::SetGlobalLevel(int32_t level) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const int32_t previous = m_GlobalLevel;
    m_GlobalLevel = level;
    return previous;
}

int32_t VemoTraceImpl::GetGlobalLevel() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_GlobalLevel;
}

bool VemoTraceImpl::EnableWriter(const wchar_t* writerName, bool enable) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Writer* pWriter = FindWriter(writerName);
    if (pWriter == nullptr) {
        // The same answer as for a writer that was off, so false does not tell an unknown name
        // apart.
        return false;
    }
    const bool previous = pWriter->enabled;
    pWriter->enabled = enable;
    return previous;
}

bool VemoTraceImpl::WriterEnabled(const wchar_t* writerName) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Writer* pWriter = FindWriter(writerName);
    return pWriter != nullptr && pWriter->enabled;
}

VEMO_RESULT VemoTraceImpl::SetPath(const wchar_t* path) {
    if (path == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    // Closing the file and clearing the failure means that even setting the same path again brings
    // a fresh open. An empty path stops file output.
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_FileFailed = false;
    m_Path = path;
    return VEMO_OK;
}

// Sizes are counted in wchar_t with the terminator, so a path of 5 characters needs 6. A null path
// only asks for the size and succeeds; a buffer that is too small gets VEMO_OUT_OF_RANGE, the
// needed size and no text.
VEMO_RESULT VemoTraceImpl::GetPath(wchar_t* path, int64_t* pSize) {
    if (pSize == nullptr) {
        return VEMO_INVALID_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    const int64_t needed = static_cast<int64_t>(m_Path.size()) + 1;
    if (path == nullptr || *pSize < needed) {
        *pSize = needed;
        return path == nullptr ? VEMO_OK : VEMO_OUT_OF_RANGE;
    }
    std::wmemcpy(path, m_Path.c_str(), static_cast<size_t>(needed));
    *pSize = needed;
    return VEMO_OK;
}

int32_t VemoTraceImpl::SetWriterLevel(const wchar_t* writerName, int32_t level) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Writer* pWriter = FindWriter(writerName);
    if (pWriter == nullptr) {
        // Stands for an unknown writer, here and in GetWriterLevel.
        return -1;
    }
    const int32_t previous = pWriter->level;
    pWriter->level = level;
    return previous;
}

int32_t VemoTraceImpl::GetWriterLevel(const wchar_t* writerName) {
    std::lock_guard<std::mutex> lock(m_Lock);
    Writer* pWriter = FindWriter(writerName);
    return pWriter == nullptr ? -1 : pWriter->level;
}

// The names are string literals: they stay valid for the whole run and must not be freed.
const wchar_t* VemoTraceImpl::GetResultText(VEMO_RESULT result) {
    switch (result) {
        case VEMO_OK: return L"VEMO_OK";
        case VEMO_FAIL: return L"VEMO_FAIL";
        case VEMO_UNEXPECTED: return L"VEMO_UNEXPECTED";
        case VEMO_ACCESS_DENIED: return L"VEMO_ACCESS_DENIED";
        case VEMO_INVALID_ARG: return L"VEMO_INVALID_ARG";
        case VEMO_OUT_OF_RANGE: return L"VEMO_OUT_OF_RANGE";
        case VEMO_OUT_OF_MEMORY: return L"VEMO_OUT_OF_MEMORY";
        case VEMO_INVALID_POINTER: return L"VEMO_INVALID_POINTER";
        case VEMO_NO_INTERFACE: return L"VEMO_NO_INTERFACE";
        case VEMO_NOT_IMPLEMENTED: return L"VEMO_NOT_IMPLEMENTED";
        case VEMO_NOT_SUPPORTED: return L"VEMO_NOT_SUPPORTED";
        case VEMO_NOT_FOUND: return L"VEMO_NOT_FOUND";
        case VEMO_ALREADY_INITIALIZED: return L"VEMO_ALREADY_INITIALIZED";
        case VEMO_NOT_INITIALIZED: return L"VEMO_NOT_INITIALIZED";
        case VEMO_FORMAT_CHANGED: return L"VEMO_FORMAT_CHANGED";
        case VEMO_EOF: return L"VEMO_EOF";
        case VEMO_REPEAT: return L"VEMO_REPEAT";
        case VEMO_INPUT_FULL: return L"VEMO_INPUT_FULL";
        case VEMO_CODEC_NOT_FOUND: return L"VEMO_CODEC_NOT_FOUND";
        default: return L"VEMO_UNKNOWN_RESULT";
    }
}

const wchar_t* VemoTraceImpl::SurfaceGetFormatName(int32_t format) {
    // Surface format numbers of the runtime; the video pipeline names them.
    switch (format) {
        case 0: return L"UNKNOWN";
        case 1: return L"NV12";
        case 2: return L"YV12";
        case 3: return L"BGRA";
        case 4: return L"ARGB";
        case 5: return L"RGBA";
        case 6: return L"GRAY8";
        case 7: return L"YUV420P";
        case 8: return L"U8V8";
        case 9: return L"YUY2";
        case 10: return L"P010";
        case 11: return L"RGBA_F16";
        case 12: return L"UYVY";
        case 13: return L"R10G10B10A2";
        // A number outside the table reads the same as 0, so the name alone does not tell them
        // apart.
        default: return L"UNKNOWN";
    }
}

}  // namespace vemo

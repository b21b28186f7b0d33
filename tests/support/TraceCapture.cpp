/*
 * Sends the runtime's trace to a file and answers questions about its text. The constructor saves
 * the global level and swaps the debug output for the file writer, and the destructor undoes this.
 * Every query reads the file afresh from m_Offset, which Clear moves to the current end, so the
 * file itself is never cut. Without a trace object nothing is switched, and the log stays empty.
 */
#include "TraceCapture.h"

#include <thread>

#include "TraceAdapter.h"

TraceCapture::TraceCapture() : m_Path(m_Folder.File("trace.log")) {
    m_pTrace = vemo::GetTrace();
    if (m_pTrace == nullptr) {
        return;
    }
    m_PreviousLevel = m_pTrace->SetGlobalLevel(vemo::VEMO_TRACE_DEBUG);
    m_pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
    // Each byte becomes one wide character, which keeps an ASCII path as it is.
    const std::wstring widePath(m_Path.begin(), m_Path.end());
    m_pTrace->SetPath(widePath.c_str());
    m_pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, true);
    m_pTrace->SetWriterLevel(VEMO_TRACE_WRITER_FILE, vemo::VEMO_TRACE_DEBUG);
}

TraceCapture::~TraceCapture() {
    if (m_pTrace == nullptr) {
        return;
    }
    m_pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, false);
    m_pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, true);
    m_pTrace->SetPath(L"");
    m_pTrace->SetGlobalLevel(m_PreviousLevel);
}

std::string TraceCapture::Log() const {
    const std::string all = ReadWholeFile(m_Path);
    // An offset at or past the end gives an empty text; substr would throw for one past it.
    return m_Offset < all.size() ? all.substr(m_Offset) : std::string();
}

bool TraceCapture::Contains(const std::string& text) const { return Log().find(text) != std::string::npos; }

size_t TraceCapture::Count(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    // The search resumes behind each match, so matches do not overlap: "aa" counts twice in
    // "aaaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool TraceCapture::WaitFor(const std::string& text, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!Contains(text)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void TraceCapture::Clear() { m_Offset = ReadWholeFile(m_Path).size(); }

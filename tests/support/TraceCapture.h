#pragma once

#include <chrono>
#include <string>

#include "TempFolder.h"
#include "VemoRuntime.h"

// Routes the runtime's trace lines (every level) into a file of a fresh
// folder for the life of the object, so tests can check what was written.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::string Log() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    // Polls the log until the text shows up or the bound passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Forgets what was written so far.
    void Clear();

private:
    TempFolder m_Folder;
    std::string m_Path;
    vemo::VemoTrace* m_pTrace = nullptr;
    int32_t m_PreviousLevel = 0;
    size_t m_Offset = 0;
};

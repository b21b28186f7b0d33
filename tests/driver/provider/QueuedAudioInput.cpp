/*
 * Answers property reads from a map and output reads from a first-in, first-out queue. The test
 * fills both, and one mutex guards them, so filling and reading may happen on different threads.
 */
#include "QueuedAudioInput.h"

void QueuedAudioInput::SetInt64(const std::wstring& name, int64_t value) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Values[name] = value;
}

void QueuedAudioInput::Push(vemo::VemoAudioBuffer* pBuffer) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Queue.emplace_back(pBuffer);
}

size_t QueuedAudioInput::Queued() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Queue.size();
}

VEMO_RESULT QueuedAudioInput::GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto entry = m_Values.find(name);
    if (entry == m_Values.end() || pValue == nullptr) {
        return VEMO_NOT_FOUND;
    }
    pValue->type = vemo::VEMO_VARIANT_INT64;
    pValue->int64Value = entry->second;
    return VEMO_OK;
}

VEMO_RESULT QueuedAudioInput::QueryOutput(vemo::VemoAudioBuffer** ppBuffer) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Queue.empty()) {
        // With nothing queued, *ppBuffer is left untouched.
        return VEMO_REPEAT;
    }
    *ppBuffer = m_Queue.front().GetPtr();
    (*ppBuffer)->Acquire();
    // The caller's reference is taken before the queue gives up its own, so the buffer outlives
    // the pop.
    m_Queue.pop_front();
    return VEMO_OK;
}

/*
 * Stands in for an audio input with state that the test supplies. SetInt64 and Push store it,
 * GetProperty and QueryOutput hand it out, and the other audio calls return fixed results without
 * touching it.
 */
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "NerinAudioInput.h"
#include "VemoInterface.h"
#include "VemoPropertyStorageExImpl.h"

// A client's microphone input whose decoded buffers and format the test
// sets; only what the provider reads of it answers.
class QueuedAudioInput final : public vemo::VemoInterfaceBase,
                               public vemo::VemoPropertyStorageExImpl<nerin::NerinAudioInput> {
public:
    uint32_t Acquire() override { return AcquireInternal(); }
    uint32_t Release() override { return ReleaseInternal(); }
    VEMO_RESULT QueryInterface(const vemo::VemoGuid& iid, void** pp) override { return QueryOwnInterface(iid, pp); }

    // Absent names cannot be read.
    void SetInt64(const std::wstring& name, int64_t value);
    void Push(vemo::VemoAudioBuffer* pBuffer);
    size_t Queued();

    // Answers with 64-bit integers only; an absent name and a null pValue both give
    // VEMO_NOT_FOUND.
    VEMO_RESULT GetProperty(const wchar_t* name, vemo::VemoVariant* pValue) override;
    // Hands out buffers in the order they were pushed. The caller gets its own reference and must
    // release it; an empty queue gives VEMO_REPEAT.
    VEMO_RESULT QueryOutput(vemo::VemoAudioBuffer** ppBuffer) override;
    VEMO_RESULT Flush() override { return VEMO_OK; }
    VEMO_RESULT GetCodecConfig(nerin::NerinAudioCodecEntry*, uint32_t) override { return VEMO_OUT_OF_RANGE; }
    void OnPropertyChanged(const wchar_t*) override {}
    // The base is named because a plain call would resolve to this override and recurse.
    uint32_t QueryRefCount() override { return VemoInterfaceBase::QueryRefCount(); }
    VEMO_RESULT SetCodecs(const tarn::CodecsDescription*) override { return VEMO_OK; }
    VEMO_RESULT SetContext(vemo::VemoContext*) override { return VEMO_OK; }
    VEMO_RESULT Terminate() override { return VEMO_OK; }
    VEMO_RESULT OnAudioExtraData(int32_t, int32_t, int32_t, int32_t, int32_t, vemo::VemoBuffer*) override {
        return VEMO_OK;
    }
    VEMO_RESULT OnAudioData(vemo::VemoBuffer*) override { return VEMO_OK; }

private:
    // Guards both m_Values and m_Queue.
    std::mutex m_Lock;
    std::map<std::wstring, int64_t> m_Values;
    std::deque<vemo::VemoInterfacePtr_T<vemo::VemoAudioBuffer>> m_Queue;
};

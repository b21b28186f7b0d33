#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "CodecList.h"
#include "TraceAdapter.h"
#include "VemoResult.h"

namespace nerin {

// An entry of a holder: a codec configuration and the roles it stands in.
template <class Config>
struct SupportedCodecConfigEntry {
    Config config;
    uint32_t flags = 0;
};

// The codecs that concern one pipeline, in the order they were added, each
// with flags naming its roles (chosen, available, supported, the server's).
// The medium's own class turns a protocol configuration into an entry.
template <class Config, class Entry = SupportedCodecConfigEntry<Config>>
class SupportedCodecConfigHolder {
public:
    static constexpr const wchar_t* kHolderScope = L"CodecConfigHolder";
    static constexpr uint32_t kChosenFlag = 8;
    static constexpr uint32_t kAvailableFlag = 4;
    static constexpr uint32_t kSupportedFlag = 2;
    static constexpr uint32_t kServerFlag = 1;

    virtual ~SupportedCodecConfigHolder() = default;

    // The server's description after a negotiation: the roles of the last
    // one go (the decoder's stay), the description's come in.
    virtual VEMO_RESULT SetCodecs(const tarn::CodecsDescription* pCodecs) {
        VEMO_RETURN_IF_INVALID_POINTER(kHolderScope, pCodecs);
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        ClearFlags();
        const VEMO_RESULT current = SetPipelineCodec(pCodecs->m_currentCodec.GetPtr(), kChosenFlag);
        if (current != VEMO_OK) {
            VEMO_TRACE_E(kHolderScope,
                         L"Assertion failed:VEMO_OK == SetPipelineCodec(currentCodec, "
                         L"nerin::NERIN_CURRENTLY_CHOSEN_CODEC) Failed to set current codec.");
        }
        AddCodecs(pCodecs->m_availableCodecs, kAvailableFlag);
        AddCodecs(pCodecs->m_serverCodecs, kServerFlag);
        // The lists are in; that the chosen codec is not is still told.
        return current;
    }

    // An equal entry takes the new flags and ends the search; a compatible
    // one takes them too but the new entry still joins the list.
    virtual VEMO_RESULT AddCodec(const Entry* codecConfig) {
        VEMO_RETURN_IF_INVALID_POINTER(kHolderScope, codecConfig);
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        for (Entry& entry : m_Entries) {
            const bool equal = IsEqual(&entry, codecConfig);
            if (equal || IsCompatible(&entry, codecConfig)) {
                AddFlags(&entry, codecConfig->flags);
            }
            if (equal) {
                return VEMO_OK;
            }
        }
        m_Entries.push_back(*codecConfig);
        return VEMO_OK;
    }

    // 5 for an index at or past the end.
    virtual VEMO_RESULT GetCodec(Entry* pEntry, size_t index) {
        VEMO_RETURN_IF_INVALID_POINTER(kHolderScope, pEntry);
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (index >= m_Entries.size()) {
            VEMO_TRACE_E(kHolderScope, L"Assertion failed:index < m_Entries.size()");
            return VEMO_OUT_OF_RANGE;
        }
        *pEntry = m_Entries[index];
        return VEMO_OK;
    }

    virtual VEMO_RESULT Clear() {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Entries.clear();
        return VEMO_OK;
    }

    virtual VEMO_RESULT SetPipelineCodec(tarn::CodecConfig* pConfig, uint32_t flags) = 0;

    // A configuration that cannot be added is traced and skipped.
    virtual VEMO_RESULT AddCodecs(const tarn::CodecList& codecs, uint32_t flags) {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        for (const tarn::CodecConfigPtr& pConfig : codecs) {
            if (SetPipelineCodec(pConfig.GetPtr(), flags) != VEMO_OK) {
                VEMO_TRACE_E(kHolderScope, L"Failed to add codecs to Pipeline.");
            }
        }
        return VEMO_OK;
    }

    // Without a medium's own rule: the same entry, or the same codec.
    virtual bool IsCompatible(const Entry* pFirst, const Entry* pSecond) {
        if (pFirst == pSecond) {
            return true;
        }
        return pFirst != nullptr && pSecond != nullptr && pFirst->config.codec == pSecond->config.codec;
    }

    virtual bool IsEqual(const Entry* pFirst, const Entry* pSecond) { return IsCompatible(pFirst, pSecond); }

    // Only the decoder's role outlives a negotiation.
    virtual void ClearFlags() {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        for (Entry& entry : m_Entries) {
            entry.flags &= kSupportedFlag;
        }
    }

    virtual void AddFlags(Entry* pEntry, uint32_t flags) {
        if (pEntry != nullptr) {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            pEntry->flags |= flags;
        }
    }

    size_t GetCount() {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        return m_Entries.size();
    }

protected:
    std::recursive_mutex m_Lock;
    std::vector<Entry> m_Entries;
};

}  // namespace nerin

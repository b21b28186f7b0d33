#include "CodecNegotiator.h"

#include <algorithm>

#include "TraceAdapter.h"

namespace tarn {

namespace {
constexpr const wchar_t* kScope = L"CodecNegotiator";
}

VEMO_RESULT CompatibleCodecs(const CodecList& serverCodecs, const CodecList& clientCodecs, CodecList& compatible) {
    for (const CodecConfigPtr& clientCodec : clientCodecs) {
        if (!clientCodec) {
            continue;
        }
        const auto match = std::find_if(serverCodecs.begin(), serverCodecs.end(), [&](const CodecConfigPtr& server) {
            return clientCodec->IsCompatible(server);
        });
        if (match == serverCodecs.end()) {
            continue;
        }
        CodecConfigPtr created;
        if (clientCodec->CreateCompatible(*match, &created) == VEMO_OK && created) {
            compatible.push_back(created);
        }
    }
    return VEMO_OK;
}

VEMO_RESULT CodecNegotiator::Negotiate(const std::vector<CodecList>& clientCodecs, CodecsDescription& description) {
    const CodecList serverCodecs = description.m_serverCodecs;
    description.m_availableCodecs.clear();
    description.m_currentCodec = nullptr;

    std::vector<CodecList> shared;
    for (const CodecList& client : clientCodecs) {
        CodecList compatible;
        VEMO_RETURN_IF_FAILED(kScope, CompatibleCodecs(serverCodecs, client, compatible),
                              L"CompatibleCodecs(serverCodecs, clientCodecs, compatible)");
        if (!compatible.empty()) {
            shared.push_back(std::move(compatible));
        }
    }
    if (shared.empty()) {
        return VEMO_CODEC_NOT_FOUND;
    }

    // The first client that shares anything proposes; each proposal scores the
    // other clients that can take it, and ties go to the earlier proposal.
    const CodecList& candidates = shared.front();
    size_t best = 0;
    size_t bestCount = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const size_t count = static_cast<size_t>(
            std::count_if(shared.begin() + 1, shared.end(), [&](const CodecList& other) {
                return std::any_of(other.begin(), other.end(),
                                   [&](const CodecConfigPtr& codec) { return candidates[i]->IsCompatible(codec); });
            }));
        if (i == 0 || count > bestCount) {
            best = i;
            bestCount = count;
        }
    }
    description.m_availableCodecs = candidates;
    description.m_currentCodec = candidates[best];
    return VEMO_OK;
}

}  // namespace tarn

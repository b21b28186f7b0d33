#include "CodecNegotiator.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "TraceAdapter.h"

namespace tarn {

namespace {

constexpr const wchar_t* kScope = L"CodecNegotiator";

// What decides a configuration's compatibility both ways: its class, codec
// id and (audio) sample rate. Configurations with equal keys answer every
// IsCompatible alike.
typedef std::tuple<int, uint32_t, int64_t> CodecKey;

bool KeyOf(const CodecConfigPtr& codec, CodecKey& key) {
    if (const auto audio = vemo::VemoInterfacePtr_T<AudioCodecConfig>::QueryFrom(codec)) {
        key = CodecKey{1, audio->m_codecId, audio->m_sampleRate};
        return true;
    }
    if (vemo::VemoInterfacePtr_T<VideoCodecConfig>::QueryFrom(codec)) {
        key = CodecKey{0, codec->m_codecId, 0};
        return true;
    }
    return false;
}

// The list without repeats of an earlier equal configuration. Client lists
// come from outside and may repeat one codec without limit; the scoring
// below compares lists pairwise, so repeats would make it quadratic.
CodecList WithoutRepeats(const CodecList& codecs) {
    CodecList distinct;
    std::set<CodecKey> seen;
    for (const CodecConfigPtr& codec : codecs) {
        CodecKey key;
        if (!KeyOf(codec, key) || seen.insert(key).second) {
            distinct.push_back(codec);
        }
    }
    return distinct;
}

}  // namespace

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
    // A repeated candidate scores as its first occurrence and so never wins
    // over it; a repeat in another list adds nothing to that list's answer.
    const CodecList& candidates = shared.front();
    std::vector<CodecList> others;
    for (size_t i = 1; i < shared.size(); ++i) {
        others.push_back(WithoutRepeats(shared[i]));
    }
    std::set<CodecKey> scored;
    size_t best = 0;
    size_t bestCount = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        CodecKey key;
        if (KeyOf(candidates[i], key) && !scored.insert(key).second) {
            continue;
        }
        const size_t count =
            static_cast<size_t>(std::count_if(others.begin(), others.end(), [&](const CodecList& other) {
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

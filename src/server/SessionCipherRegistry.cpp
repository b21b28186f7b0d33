/*
 * Keeps ciphers by session identifier until Take hands one over, Add replaces it, ExpireStale
 * drops it for age or Clear empties the map. Methods that drop ciphers first move them into a
 * local declared outside the locked block, so the release runs after the unlock. Entry ages are
 * counted on the clock given to the constructor, or on the system clock without one.
 */
#include "SessionCipherRegistry.h"

#include <chrono>
#include <vector>

#include "TraceAdapter.h"
#include "VemoLock.h"

namespace {

constexpr const wchar_t* kScope = L"NetworkServer";

int64_t UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

SessionCipherRegistry::SessionCipherRegistry(SecondsClock clock)
    : m_Clock(clock ? std::move(clock) : SecondsClock(UnixSeconds)) {}

VEMO_RESULT SessionCipherRegistry::Add(const char* sessionId, nerin::NerinCipher* pCipher) {
    if (sessionId != nullptr && sessionId[0] == '\0') {
        VEMO_TRACE_E(kScope, L"sessionID cannot be empty when not NULL");
        return VEMO_INVALID_ARG;
    }
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pOld;
    {
        vemo::VemoLock lock(m_Lock);
        // A null identifier shares the entry of the empty string, so a second null registration
        // replaces the first.
        Entry& entry = m_Entries[sessionId != nullptr ? sessionId : ""];
        pOld = std::move(entry.pCipher);
        entry.pCipher = pCipher;
        entry.insertionTime = m_Clock();
    }
    return VEMO_OK;
}

vemo::VemoInterfacePtr_T<nerin::NerinCipher> SessionCipherRegistry::Take(const std::string& sessionId) {
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pCipher;
    {
        vemo::VemoLock lock(m_Lock);
        const auto found = m_Entries.find(sessionId);
        if (found != m_Entries.end()) {
            pCipher = std::move(found->second.pCipher);
            m_Entries.erase(found);
            return pCipher;
        }
    }
    VEMO_TRACE_E(kScope, L"Cipher for Session ID %S was not found in the cipher map", sessionId.c_str());
    return pCipher;
}

size_t SessionCipherRegistry::ExpireStale(int64_t timeoutSeconds) {
    // Read before the lock is taken: an entry added in between is no older than this time and
    // stays.
    const int64_t now = m_Clock();
    std::vector<std::pair<std::string, Entry>> expired;
    {
        vemo::VemoLock lock(m_Lock);
        for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
            // Strictly older: with a time-out of 60, an entry added at 1000 stays at 1060 and goes
            // at 1061. The entry for null identifiers does not age out.
            if (!entry->first.empty() && now - entry->second.insertionTime > timeoutSeconds) {
                expired.emplace_back(entry->first, std::move(entry->second));
                entry = m_Entries.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    for (const auto& [sessionId, entry] : expired) {
        VEMO_TRACE_I(kScope, L"Stale session id %S has expired", sessionId.c_str());
    }
    return expired.size();
}

void SessionCipherRegistry::Clear() {
    std::map<std::string, Entry> entries;
    {
        vemo::VemoLock lock(m_Lock);
        entries.swap(m_Entries);
    }
}

size_t SessionCipherRegistry::Count() {
    vemo::VemoLock lock(m_Lock);
    return m_Entries.size();
}

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "NerinCipher.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"

// The ciphers registered for client session identifiers, until a client
// with that identifier claims its cipher or the entry grows stale. Its lock
// is a leaf: ciphers are released after it is let go.
class SessionCipherRegistry {
public:
    // Wall-clock seconds since 1970; tests pass their own.
    using SecondsClock = std::function<int64_t()>;

    explicit SessionCipherRegistry(SecondsClock clock = nullptr);

    // Replaces the cipher of the identifier (null counts as empty) and
    // renews its time; 4 for a non-null empty identifier.
    VEMO_RESULT Add(const char* sessionId, nerin::NerinCipher* pCipher);
    // The cipher of the identifier, taken out of the registry; null when none.
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> Take(const std::string& sessionId);
    // Removes the entries with a non-empty identifier older than the time-out.
    size_t ExpireStale(int64_t timeoutSeconds);
    void Clear();
    size_t Count();

private:
    struct Entry {
        vemo::VemoInterfacePtr_T<nerin::NerinCipher> pCipher;
        int64_t insertionTime = 0;
    };

    SecondsClock m_Clock;
    vemo::VemoCriticalSection m_Lock;
    // std::string orders bytewise, a shorter one first on a common prefix.
    std::map<std::string, Entry> m_Entries;
};

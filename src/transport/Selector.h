#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "Socket.h"
#include "VemoInterface.h"

namespace Comm {

class WakeEvent;

typedef vemo::VemoInterfacePtr_T<Socket> SocketPtr;

// Orders counted references by the object they hold.
template <class T>
struct ByObject {
    bool operator()(const vemo::VemoInterfacePtr_T<T>& a, const vemo::VemoInterfacePtr_T<T>& b) const {
        return std::less<T*>()(a.GetPtr(), b.GetPtr());
    }
};

typedef std::set<SocketPtr, ByObject<Socket>> SocketSet;

enum SelectResult : uint32_t {
    SELECT_READY = 0,
    SELECT_TIMEOUT = 1,
    SELECT_WOKEN = 2,  // the wake event was signalled
    SELECT_FAILED = 3,
    SELECT_NONE_MARKED = 4,
};

// Waits until sockets of a set are ready, each set holding one reference
// per socket.
class Selector {
public:
    // Sockets a pass looks at, at most; the rest of a set waits for a later pass.
    static constexpr size_t kMaxSocketsPerPass = 64;

    void AddReadableSocket(Socket* pSocket);
    void AddWritableSocket(Socket* pSocket);
    // The wait also ends when the event is signalled (not counted).
    void SetWakeEvent(WakeEvent* pWake) { m_pWake = pWake; }
    void Clear();

    // Waits for reading over the read set; timeoutMs < 0 waits without limit.
    // The ready sockets are put in *pReady when it is given.
    uint32_t Select(int32_t timeoutMs, SocketSet* pReady);
    // The same over the write set.
    uint32_t SelectWritable(int32_t timeoutMs, SocketSet* pReady);

    const SocketSet& GetReadableSockets() const { return m_ReadSet; }

private:
    uint32_t Wait(const SocketSet& set, bool forWriting, int32_t timeoutMs, SocketSet* pReady);

    SocketSet m_ReadSet;
    SocketSet m_WriteSet;
    WakeEvent* m_pWake = nullptr;
};

}  // namespace Comm

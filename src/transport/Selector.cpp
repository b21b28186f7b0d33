#include "Selector.h"

#include <set>
#include <vector>

#include "TraceAdapter.h"
#include "WakeEvent.h"

namespace Comm {

namespace {
constexpr const wchar_t* kScope = L"Comm::Selector";
}

void Selector::AddReadableSocket(Socket* pSocket) {
    if (pSocket == nullptr) {
        VEMO_TRACE_E(kScope, L"AddReadableSocket - NULL pointer to socket");
        return;
    }
    m_ReadSet.insert(SocketPtr(pSocket));
}

void Selector::AddWritableSocket(Socket* pSocket) {
    if (pSocket == nullptr) {
        // The same text for both sets.
        VEMO_TRACE_E(kScope, L"AddReadableSocket - NULL pointer to socket");
        return;
    }
    m_WriteSet.insert(SocketPtr(pSocket));
}

void Selector::Clear() {
    m_ReadSet.clear();
    m_WriteSet.clear();
}

uint32_t Selector::Select(int32_t timeoutMs, SocketSet* pReady) { return Wait(m_ReadSet, false, timeoutMs, pReady); }

uint32_t Selector::SelectWritable(int32_t timeoutMs, SocketSet* pReady) {
    return Wait(m_WriteSet, true, timeoutMs, pReady);
}

uint32_t Selector::Wait(const SocketSet& set, bool forWriting, int32_t timeoutMs, SocketSet* pReady) {
    if (pReady != nullptr) {
        pReady->clear();
    }
    std::vector<PosixSocketApi::WaitEntry> entries;
    std::vector<Socket*> sockets;
    std::set<PosixSocketApi::Handle> handles;
    for (const SocketPtr& pSocket : set) {
        if (entries.size() == kMaxSocketsPerPass) {
            break;
        }
        // Closed sockets and a handle seen twice are left out.
        if (!pSocket->IsOpen() || !handles.insert(pSocket->GetHandle()).second) {
            continue;
        }
        entries.push_back(PosixSocketApi::WaitEntry{pSocket->GetHandle(), false});
        sockets.push_back(pSocket.GetPtr());
    }
    const PosixSocketApi::Handle wake = m_pWake != nullptr ? m_pWake->GetHandle() : PosixSocketApi::kInvalidHandle;
    bool woken = false;
    const int ready = PosixSocketApi::Wait(entries.data(), entries.size(), forWriting, wake, timeoutMs, &woken);
    if (ready < 0) {
        return SELECT_FAILED;
    }
    if (ready == 0) {
        return woken ? SELECT_WOKEN : SELECT_TIMEOUT;
    }
    bool marked = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].ready) {
            marked = true;
            if (pReady != nullptr) {
                pReady->insert(SocketPtr(sockets[i]));
            }
        }
    }
    return marked ? SELECT_READY : SELECT_NONE_MARKED;
}

}  // namespace Comm

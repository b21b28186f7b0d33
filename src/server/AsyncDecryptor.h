#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>

#include "HighPrecisionClock.h"
#include "NerinCipher.h"
#include "TarnSession.h"
#include "TraceAdapter.h"
#include "VemoCriticalSection.h"
#include "VemoInterface.h"
#include "VemoLock.h"
#include "VemoQueue.h"
#include "VemoQueueThread.h"
#include "VemoRuntime.h"

// One received encrypted message, from the receiving thread to the decryptor.
template <class UserPtr>
struct AsyncDecryptorTask {
    vemo::VemoInterfacePtr_T<vemo::VemoContext> pContext;
    vemo::VemoInterfacePtr_T<nerin::NerinCipher> pCipher;
    vemo::VemoInterfacePtr_T<tarn::TarnSession> pSession;
    UserPtr pUser;
    int32_t channel = 0;
    uint16_t messageId = 0;
    int64_t enqueueTime = 0;
    vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pCipherText;
};

// Decrypts the messages of encrypted sessions on a thread of its own, one at
// a time in arrival order, and hands each plain message to the owner's
// DispatchDecrypted on that thread. Queued tasks are dropped at stop.
template <class Owner, class UserPtr>
class AsyncDecryptor : public vemo::VemoQueueThread<std::shared_ptr<AsyncDecryptorTask<UserPtr>>, int> {
public:
    using Task = AsyncDecryptorTask<UserPtr>;
    using TaskPtr = std::shared_ptr<Task>;
    // Room for a burst of poses and input; the receiving thread waits when full.
    static constexpr int32_t kQueueSize = 256;
    static constexpr size_t kTimingEntries = 20;

    explicit AsyncDecryptor(Owner& owner)
        : vemo::VemoQueueThread<TaskPtr, int>(&m_Queue), m_Owner(owner), m_Queue(kQueueSize) {}
    ~AsyncDecryptor() override = default;

    // False when the message could not be copied; the message is then dropped.
    bool Submit(vemo::VemoContext* pContext, nerin::NerinCipher* pCipher, tarn::TarnSession* pSession,
                int32_t channel, uint16_t messageId, const uint8_t* pData, uint32_t size, const UserPtr& pUser) {
        auto pTask = std::make_shared<Task>();
        pTask->pContext = pContext;
        pTask->pCipher = pCipher;
        pTask->pSession = pSession;
        pTask->pUser = pUser;
        pTask->channel = channel;
        pTask->messageId = messageId;
        pTask->enqueueTime = vemo::HighPrecisionClock();
        if (pContext == nullptr ||
            pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, size, &pTask->pCipherText) != VEMO_OK ||
            !pTask->pCipherText || (size > 0 && pTask->pCipherText->GetNative() == nullptr)) {
            VEMO_TRACE_E(kScope, L"OnMessageReceived()  - failed to allocate a buffer for decryption");
            return false;
        }
        if (size > 0) {
            std::memcpy(pTask->pCipherText->GetNative(), pData, size);
        }
        m_Queue.Add(0, pTask, 0, vemo::VEMO_INFINITE);
        vemo::VemoLock lock(m_CountLock);
        ++m_Submitted;
        return true;
    }

    // Stops the thread and drops what is still queued.
    void StopAndDrop() {
        if (this->IsRunning()) {
            this->RequestStop();
            this->WaitForStop();
        }
        m_Queue.Clear();
    }

    uint64_t SubmittedCount() {
        vemo::VemoLock lock(m_CountLock);
        return m_Submitted;
    }

protected:
    bool Process(uint32_t& id, TaskPtr& pTask, int& product) override {
        (void)id;
        (void)product;
        if (pTask) {
            Decrypt(*pTask);
        }
        pTask.reset();
        return false;
    }

private:
    static constexpr const wchar_t* kScope = L"NetworkServer";

    struct Timing {
        int64_t enqueueTime;
        int64_t processingTime;
        size_t size;
        uint64_t queueDepth;
    };

    void Decrypt(Task& task) {
        const int64_t started = vemo::HighPrecisionClock();
        const size_t cipherSize = task.pCipherText->GetSize();
        const size_t plainSize = task.pCipher->GetPlainTextSize(cipherSize);
        vemo::VemoInterfacePtr_T<vemo::VemoBuffer> pPlain;
        if (task.pContext->AllocBuffer(vemo::VEMO_MEMORY_HOST, plainSize, &pPlain) != VEMO_OK || !pPlain ||
            (plainSize > 0 && pPlain->GetNative() == nullptr)) {
            VEMO_TRACE_E(kScope, L"OnMessageReceived()  - failed to allocate a buffer for decryption");
            return;
        }
        size_t offset = 0;
        size_t length = 0;
        uint8_t* pOut = static_cast<uint8_t*>(pPlain->GetNative());
        if (task.pCipher->Decrypt(static_cast<const uint8_t*>(task.pCipherText->GetNative()), cipherSize, pOut,
                                  &offset, &length) != VEMO_OK) {
            VEMO_TRACE_E(kScope, L"OnMessageReceived()  - decryption failed");
            return;
        }
        // The plain message must lie within the buffer the cipher asked for:
        // offset and length both, checked without overflow.
        if (offset > plainSize || length > plainSize - offset || length > UINT32_MAX) {
            return;
        }
        m_Owner.DispatchDecrypted(task.pSession.GetPtr(), task.channel, task.messageId, pOut + offset,
                                  static_cast<uint32_t>(length), task.pUser, task.enqueueTime);
        RecordTiming(Timing{task.enqueueTime, vemo::HighPrecisionClock() - started, cipherSize, m_Queue.GetSize()});
    }

    void RecordTiming(const Timing& timing) {
        m_Timings.push_back(timing);
        while (m_Timings.size() >= kTimingEntries) {
            m_Timings.pop_front();
        }
    }

    Owner& m_Owner;
    vemo::VemoQueue<TaskPtr> m_Queue;
    vemo::VemoCriticalSection m_CountLock;
    uint64_t m_Submitted = 0;
    std::deque<Timing> m_Timings;  // decryptor thread only
};

#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <utility>

#include "VemoCriticalSection.h"
#include "VemoEvent.h"
#include "VemoLock.h"
#include "VemoSemaphore.h"

namespace vemo {

// A thread-safe queue of items tagged with an id, taken by descending
// priority and first in, first out among equals. A bound makes Add wait for
// a free slot; the waits happen outside the lock, so a blocked producer never
// blocks consumers.
template <class T>
class VemoQueue {
public:
    VemoQueue() = default;
    explicit VemoQueue(int32_t size) {
        if (size >= 1) {
            m_Slots.Create(size, size + 1, nullptr);
            m_QueueSize = static_cast<uint32_t>(size);
        }
    }
    virtual ~VemoQueue() = default;
    VemoQueue(const VemoQueue&) = delete;
    VemoQueue& operator=(const VemoQueue&) = delete;

    // A bound below 1 makes the queue unbounded. Set it before producers run.
    virtual bool SetQueueSize(int32_t size) {
        // One above the bound, so a slot given back never overflows it.
        const bool created = size >= 1 ? m_Slots.Create(size, size + 1, nullptr) : m_Slots.Create(0, 0, nullptr);
        if (created) {
            m_QueueSize = size >= 1 ? static_cast<uint32_t>(size) : 0;
        }
        return created;
    }

    virtual uint32_t GetQueueSize() { return m_QueueSize.load(); }

    // False when the queue stayed full for the whole time-out; the caller
    // keeps its item then.
    virtual bool Add(uint32_t id, const T& item, int32_t priority, uint32_t timeoutMs) {
        if (!m_Slots.Lock(timeoutMs)) {
            return false;
        }
        VemoLock lock(m_Lock);
        auto position = m_Items.end();
        while (position != m_Items.begin()) {
            auto previous = std::prev(position);
            if (previous->priority >= priority) {
                break;
            }
            position = previous;
        }
        m_Items.insert(position, Entry{item, id, priority});
        m_ItemEvent.SetEvent();
        return true;
    }

    // The front item; waits up to the time-out for one when empty. A consumer
    // that loses the item to another one after the wait gets false.
    virtual bool Get(uint32_t& id, T& item, uint32_t timeoutMs) {
        if (InternalGet(id, item)) {
            return true;
        }
        if (!m_ItemEvent.Lock(timeoutMs)) {
            return false;
        }
        return InternalGet(id, item);
    }

    // Empties the queue and frees its slots; each item is released outside
    // the lock, so its destruction may use the queue.
    virtual void Clear() {
        for (;;) {
            std::list<Entry> taken;
            if (!TakeFront(taken)) {
                return;
            }
        }
    }

    virtual uint64_t GetSize() {
        VemoLock lock(m_Lock);
        return m_Items.size();
    }

private:
    struct Entry {
        T item;
        uint32_t id;
        int32_t priority;
    };

    // Moves the front entry out under the lock and gives its slot back.
    bool TakeFront(std::list<Entry>& taken) {
        VemoLock lock(m_Lock);
        if (m_Items.empty()) {
            return false;
        }
        taken.splice(taken.begin(), m_Items, m_Items.begin());
        m_Slots.Unlock();
        if (m_Items.empty()) {
            m_ItemEvent.ResetEvent();
        }
        return true;
    }

    bool InternalGet(uint32_t& id, T& item) {
        std::list<Entry> taken;
        if (!TakeFront(taken)) {
            return false;
        }
        // Outside the lock: what the caller's item held is released here.
        id = taken.front().id;
        item = std::move(taken.front().item);
        return true;
    }

    std::list<Entry> m_Items;
    VemoCriticalSection m_Lock;
    VemoEvent m_ItemEvent{false, false};
    VemoSemaphore m_Slots;
    std::atomic<uint32_t> m_QueueSize{0};
};

}  // namespace vemo

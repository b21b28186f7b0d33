#include "VemoCallbackBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void OnEvent() = 0;
};

using ListenerList = vemo::VemoCallbackBase<Listener>;

class CountingListener : public Listener {
public:
    void OnEvent() override { ++m_Calls; }
    int m_Calls = 0;
};

// Removes itself from the list it is called from.
class OneShotListener : public Listener {
public:
    explicit OneShotListener(ListenerList& list) : m_List(list) {}
    void OnEvent() override {
        ++m_Calls;
        m_Result = m_List.RemoveCallback(this);
    }
    ListenerList& m_List;
    int m_Calls = 0;
    VEMO_RESULT m_Result = -1;
};

void Notify(ListenerList& list) {
    std::vector<Listener*> callbacks;
    list.GetCallbacks(callbacks);
    for (Listener* pListener : callbacks) {
        pListener->OnEvent();
    }
}

TEST(VemoCallbackBaseTest, AddAndRemoveReportWhatHappened) {
    ListenerList list;
    CountingListener a;
    CountingListener b;
    struct Step {
        bool add;
        Listener* pListener;
        VEMO_RESULT expected;
    };
    const Step steps[] = {
        {true, &a, VEMO_OK},
        {true, &a, VEMO_ALREADY_INITIALIZED},
        {true, nullptr, VEMO_INVALID_ARG},
        {false, nullptr, VEMO_INVALID_ARG},
        {false, &b, VEMO_NOT_FOUND},
        {true, &b, VEMO_OK},
        {false, &a, VEMO_OK},
        {false, &a, VEMO_NOT_FOUND},
    };
    for (const Step& step : steps) {
        const VEMO_RESULT result = step.add ? list.AddCallback(step.pListener) : list.RemoveCallback(step.pListener);
        EXPECT_EQ(result, step.expected) << (step.add ? "add " : "remove ") << step.pListener;
    }
    std::vector<Listener*> callbacks;
    list.GetCallbacks(callbacks);
    EXPECT_EQ(callbacks, std::vector<Listener*>{&b});
}

TEST(VemoCallbackBaseTest, RemovalKeepsTheOrderOfTheRest) {
    ListenerList list;
    CountingListener listeners[4];
    for (CountingListener& listener : listeners) {
        ASSERT_EQ(list.AddCallback(&listener), VEMO_OK);
    }
    ASSERT_EQ(list.RemoveCallback(&listeners[1]), VEMO_OK);
    std::vector<Listener*> callbacks = {&listeners[3]};  // replaced, not appended to
    list.GetCallbacks(callbacks);
    EXPECT_EQ(callbacks, (std::vector<Listener*>{&listeners[0], &listeners[2], &listeners[3]}));
}

TEST(VemoCallbackBaseTest, ListenerMayRemoveItselfWhileNotified) {
    ListenerList list;
    CountingListener before;
    OneShotListener oneShot(list);
    CountingListener after;
    list.AddCallback(&before);
    list.AddCallback(&oneShot);
    list.AddCallback(&after);

    auto notified = std::async(std::launch::async, [&] {
        Notify(list);
        Notify(list);
    });
    ASSERT_EQ(notified.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(oneShot.m_Calls, 1);
    EXPECT_EQ(oneShot.m_Result, VEMO_OK);
    EXPECT_EQ(before.m_Calls, 2);
    EXPECT_EQ(after.m_Calls, 2);
}

TEST(VemoCallbackBaseTest, ConcurrentChangesAndSnapshotsStayConsistent) {
    ListenerList list;
    CountingListener fixed;
    ASSERT_EQ(list.AddCallback(&fixed), VEMO_OK);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> changers;
    std::vector<CountingListener> own(3);
    for (CountingListener& listener : own) {
        changers.emplace_back([&, pListener = &listener] {
            for (int i = 0; i < 2000; ++i) {
                if (list.AddCallback(pListener) != VEMO_OK || list.RemoveCallback(pListener) != VEMO_OK) {
                    ++faults;
                }
            }
        });
    }
    std::thread reader([&] {
        while (!done.load()) {
            std::vector<Listener*> callbacks;
            list.GetCallbacks(callbacks);
            if (callbacks.empty() || callbacks.front() != &fixed || callbacks.size() > 4) {
                ++faults;
            }
        }
    });
    for (std::thread& changer : changers) {
        changer.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(faults.load(), 0);
}

}  // namespace

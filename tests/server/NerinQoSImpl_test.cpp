#include "NerinQoSImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NerinUser.h"
#include "VemoPropertyStorageImpl.h"

namespace {

constexpr int64_t kSecond = 10'000'000;

using Storage = vemo::VemoInterfaceImpl<vemo::VemoPropertyStorageImpl<vemo::VemoPropertyStorage>>;
using StoragePtr = vemo::VemoInterfacePtr_T<vemo::VemoPropertyStorage>;

// The video output: any property, and writes that can be refused.
class FakeOutput final : public Storage {
public:
    VEMO_RESULT SetProperty(const wchar_t* name, vemo::VemoVariant value) override {
        if (refuseWrites) {
            return VEMO_FAIL;
        }
        return Storage::SetProperty(name, value);
    }
    bool refuseWrites = false;
};

struct FakeUser {
    std::optional<std::string> id;
    std::map<std::wstring, vemo::VemoScopedVariant> stats;
};

struct Event {
    int32_t code;
    double value;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{" << event.code << ", " << event.value << "}";
}

double Number(const vemo::VemoVariant& value) {
    switch (value.type) {
        case vemo::VEMO_VARIANT_FLOAT:
            return value.floatValue;
        case vemo::VEMO_VARIANT_INT64:
            return static_cast<double>(value.int64Value);
        case vemo::VEMO_VARIANT_SIZE:
            return value.sizeValue.width * 10000.0 + value.sizeValue.height;
        default:
            return 0;
    }
}

class QoSRig final : public NerinQoSImpl::Host, public nerin::NerinQoSCallback {
public:
    QoSRig() : qos(*this, [this] { return now; }) {
        output = new FakeOutput();
        SetOutput(L"FrameRate", 90.0f);
        SetOutput(L"CurFrameRate", 90.0f);
        SetOutput(L"MaxFramerate", 120.0f);
        SetOutput(L"EncoderFrameRate", 90.0f);
        SetOutput(L"VideoBitrate", int64_t{20'000'000});
        SetOutput(L"MaxVideoBitrate", int64_t{0});
        SetOutput(L"VideoEncQueueDepth", int64_t{0});
        qos.RegisterCallback(this);
    }
    ~QoSRig() { qos.UnregisterCallback(this); }

    uint32_t AcquireOwner() override { return ++refs; }
    uint32_t ReleaseOwner() override { return --refs; }
    VEMO_RESULT GetVideoOutput(vemo::VemoPropertyStorage** ppOutput) override {
        if (!hasOutput) {
            *ppOutput = nullptr;
            return VEMO_NOT_FOUND;
        }
        output->Acquire();
        *ppOutput = output.GetPtr();
        return VEMO_OK;
    }
    VEMO_RESULT GetUserStatistics(int32_t index, std::optional<std::string>* pId,
                                  vemo::VemoPropertyStorage** ppStatistics) override {
        if (index < 0 || static_cast<size_t>(index) >= users.size()) {
            return VEMO_OUT_OF_RANGE;
        }
        const FakeUser& user = users[static_cast<size_t>(index)];
        *pId = user.id;
        auto* pCopy = new Storage();
        pCopy->Acquire();
        for (const auto& [name, value] : user.stats) {
            pCopy->SetProperty(name.c_str(), value);
        }
        *ppStatistics = pCopy;
        return VEMO_OK;
    }
    void OnQoSEvent(int32_t code, const vemo::VemoVariant& value) override {
        events.push_back({code, Number(value)});
    }

    template <class T>
    void SetOutput(const wchar_t* name, T value) {
        output->Storage::SetProperty(name, vemo::VemoScopedVariant(value));
    }
    template <class T>
    void SetOwn(const wchar_t* name, T value) {
        ASSERT_EQ(qos.SetProperty(name, vemo::VemoScopedVariant(value)), VEMO_OK) << "property";
    }
    float FrameRate() {
        float value = 0;
        vemo::GetProperty(output.GetPtr(), L"FrameRate", &value);
        return value;
    }
    int64_t Bitrate() {
        int64_t value = 0;
        vemo::GetProperty(output.GetPtr(), L"VideoBitrate", &value);
        return value;
    }
    // One statistics report of a user, stamped with the present time.
    void Report(size_t user, std::map<std::wstring, vemo::VemoScopedVariant> stats) {
        if (users.size() <= user) {
            users.resize(user + 1, FakeUser{"user" + std::to_string(user), {}});
        }
        stats.emplace(L"StatsUpdateTime", vemo::VemoScopedVariant(now));
        users[user].stats = std::move(stats);
    }
    VEMO_RESULT UpdateAt(int64_t ticks) {
        now = ticks;
        return qos.Update();
    }

    int64_t now = 1000 * kSecond;
    uint32_t refs = 0;
    bool hasOutput = true;
    vemo::VemoInterfacePtr_T<FakeOutput> output;
    std::vector<FakeUser> users;
    std::vector<Event> events;
    NerinQoSImpl qos;
};

using V = vemo::VemoScopedVariant;

struct Case {
    const char* name;
    std::function<void(QoSRig&)> run;
    std::vector<Event> expected;
};

TEST(NerinQoSImplTest, EachStepOfTheControllerAnnouncesWhatItDecides) {
    const int64_t t0 = 1000 * kSecond;
    const std::vector<Case> cases = {
        {"the first update after start only stamps the times",
         [&](QoSRig& rig) {
             rig.Report(0, {{L"VideoFpsTx", V(30.0f)}, {L"VideoFpsRx", V(10.0f)}, {L"ForceIDRReqCnt", V(int64_t{9})}});
             EXPECT_EQ(rig.UpdateAt(t0), VEMO_OK);
             EXPECT_EQ(rig.FrameRate(), 90.0f);
             EXPECT_EQ(rig.Bitrate(), 20'000'000);
         },
         {}},
        {"no received frame rate panics after 7 s to the minimum rates; the next update ends it",
         [&](QoSRig& rig) {
             rig.UpdateAt(t0);
             rig.UpdateAt(t0 + 7 * kSecond);  // not yet beyond the panic time
             rig.UpdateAt(t0 + 7 * kSecond + 1);
             EXPECT_EQ(rig.FrameRate(), 15.0f);
             EXPECT_EQ(rig.Bitrate(), 1'000'000);
             // The silence test is skipped while a panic lasts, so the next
             // update finds no panic and ends it.
             rig.UpdateAt(t0 + 8 * kSecond);
         },
         {{0, 0}, {5, 15}, {2, 15}, {3, 15}, {10, 1e6}, {7, 1e6}, {8, 1e6}, {1, 0}}},
        {"six key-frame requests start a panic for reason 1 that lowers only the bit rate",
         [&](QoSRig& rig) {
             rig.UpdateAt(t0);
             rig.Report(0, {{L"VideoFpsRx", V(60.0f)}, {L"ForceIDRReqCnt", V(int64_t{6})}});
             rig.UpdateAt(t0 + kSecond);
             EXPECT_EQ(rig.FrameRate(), 90.0f);
         },
         {{0, 1}, {10, 1e6}, {7, 1e6}, {8, 1e6}}},
        {"three key-frame requests lower the bit rate one step once half the period has passed",
         [&](QoSRig& rig) {
             rig.UpdateAt(t0);
             rig.now = t0 + kSecond;
             rig.Report(0, {{L"VideoFpsRx", V(60.0f)}, {L"ForceIDRReqCnt", V(int64_t{3})}});
             rig.UpdateAt(t0 + 2 * kSecond);  // 2 s: under half of 5 s
             rig.UpdateAt(t0 + 3 * kSecond);
         },
         {{7, 15e6}, {8, 15e6}}},
        {"a received rate under 0.8 of the transmitted one lowers the bit rate per period",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{512 | 2});
             rig.UpdateAt(t0);
             for (int n = 1; n <= 4; ++n) {
                 rig.now = t0 + n * kSecond;
                 rig.Report(0, {{L"VideoFpsTx", V(90.0f)}, {L"VideoFpsRx", V(60.0f)}});
                 rig.UpdateAt(rig.now);
             }
             rig.Report(0, {{L"VideoFpsTx", V(90.0f)}, {L"VideoFpsRx", V(60.0f)}});
             rig.UpdateAt(t0 + 5 * kSecond + 1);
             rig.now = t0 + 6 * kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(90.0f)}, {L"VideoFpsRx", V(60.0f)}});
             rig.UpdateAt(t0 + 7 * kSecond);  // within the next period: no second step
         },
         {{7, 15e6}, {8, 15e6}}},
        {"with bit 8 a raise is held at the current frame rate",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{515 | 256});
             rig.SetOutput(L"FrameRate", 60.0f);
             rig.SetOutput(L"CurFrameRate", 72.0f);
             rig.SetOutput(L"EncoderFrameRate", 72.0f);
             rig.UpdateAt(t0);
             rig.now = t0 + kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(70.0f)}, {L"VideoFpsRx", V(70.0f)}});
             rig.UpdateAt(t0 + 6 * kSecond);
             EXPECT_EQ(rig.FrameRate(), 72.0f);
         },
         {{6, 72}, {2, 72}, {3, 72}}},
        {"the encoder frame rate follows a mean more than 10 % away, not one within it",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{0});
             rig.UpdateAt(t0);
             rig.now = t0 + kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(85.0f)}, {L"VideoFpsRx", V(85.0f)}});
             rig.UpdateAt(t0 + 6 * kSecond);  // 85 against 90: within 9
             rig.now = t0 + 7 * kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(75.0f)}, {L"VideoFpsRx", V(75.0f)}});
             rig.UpdateAt(t0 + 12 * kSecond);  // mean of 85 and 75 is 80
         },
         {{12, 80}, {13, 80}}},
        {"a refused encoder frame-rate write sends no changed event",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{0});
             rig.UpdateAt(t0);
             rig.now = t0 + kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(60.0f)}, {L"VideoFpsRx", V(60.0f)}});
             rig.output->refuseWrites = true;
             rig.UpdateAt(t0 + 6 * kSecond);
         },
         {{12, 60}}},
        {"a full encoder queue before any statistics lowers nothing to the maximum",
         [&](QoSRig& rig) {
             rig.SetOutput(L"VideoEncQueueDepth", int64_t{10});
             rig.UpdateAt(t0);
             rig.UpdateAt(t0 + kSecond);
             EXPECT_EQ(rig.FrameRate(), 90.0f);
         },
         {{17, 10}}},
        {"a full encoder queue lowers the frame rate one step from the transmitted mean",
         [&](QoSRig& rig) {
             rig.UpdateAt(t0);
             rig.now = t0 + kSecond;
             rig.Report(0, {{L"VideoFpsTx", V(90.0f)}, {L"VideoFpsRx", V(90.0f)}});
             rig.SetOutput(L"VideoEncQueueDepth", int64_t{5});
             rig.UpdateAt(t0 + kSecond);
             EXPECT_EQ(rig.FrameRate(), 85.0f);
         },
         {{17, 5}, {2, 85}, {3, 85}}},
        {"a client frame-rate request of 500 is held at the output's maximum",
         [&](QoSRig& rig) {
             rig.qos.Start();  // started twice is still one start
             EXPECT_EQ(rig.qos.OnClientFpsRequest(500.0f), VEMO_OK);
             EXPECT_EQ(rig.FrameRate(), 120.0f);
         },
         {{4, 500}, {6, 120}, {2, 120}, {3, 120}}},
        {"strategy 769 takes frame-rate requests and refuses bit-rate and resolution ones",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{769});
             EXPECT_EQ(rig.qos.OnClientBitrateRequest(30'000'000), VEMO_ACCESS_DENIED);
             EXPECT_EQ(rig.qos.OnClientResolutionRequest({1920, 1080}), VEMO_ACCESS_DENIED);
             EXPECT_EQ(rig.qos.OnClientFpsRequest(72.0f), VEMO_OK);
         },
         {{4, 72}, {2, 72}, {3, 72}}},
        {"without bit 9 no client request is taken",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{7});
             EXPECT_EQ(rig.qos.OnClientFpsRequest(72.0f), VEMO_ACCESS_DENIED);
             EXPECT_EQ(rig.qos.OnClientBitrateRequest(30'000'000), VEMO_ACCESS_DENIED);
             EXPECT_EQ(rig.qos.OnClientResolutionRequest({1920, 1080}), VEMO_ACCESS_DENIED);
         },
         {}},
        {"a bit-rate request of 0 is refused, one of 30 Mbit/s applied, a resolution one announced",
         [&](QoSRig& rig) {
             rig.SetOwn(L"QoSStrategy", int64_t{512 | 4 | 2});
             EXPECT_EQ(rig.qos.OnClientBitrateRequest(0), VEMO_ACCESS_DENIED);
             EXPECT_EQ(rig.qos.OnClientBitrateRequest(30'000'000), VEMO_OK);
             EXPECT_EQ(rig.qos.OnClientResolutionRequest({1920, 1080}), VEMO_OK);
             EXPECT_EQ(rig.Bitrate(), 30'000'000);
         },
         {{9, 30e6}, {7, 30e6}, {8, 30e6}, {16, 1920 * 10000.0 + 1080}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QoSRig rig;
        ASSERT_EQ(rig.qos.Start(), VEMO_OK);
        row.run(rig);
        EXPECT_EQ(rig.events, row.expected);
    }
}

TEST(NerinQoSImplTest, StartAndStopKeepAndRestoreTheOutputsRates) {
    QoSRig rig;
    EXPECT_EQ(rig.qos.Update(), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(rig.qos.OnClientFpsRequest(60.0f), VEMO_ACCESS_DENIED);
    ASSERT_EQ(rig.qos.Start(), VEMO_OK);
    ASSERT_EQ(rig.qos.OnClientFpsRequest(60.0f), VEMO_OK);
    ASSERT_EQ(rig.qos.OnClientBitrateRequest(5'000'000), VEMO_OK);
    EXPECT_EQ(rig.FrameRate(), 60.0f);
    EXPECT_EQ(rig.Bitrate(), 5'000'000);
    ASSERT_EQ(rig.qos.Stop(), VEMO_OK);
    EXPECT_EQ(rig.FrameRate(), 90.0f);
    EXPECT_EQ(rig.Bitrate(), 20'000'000);
    EXPECT_EQ(rig.qos.Update(), VEMO_NOT_INITIALIZED);
}

TEST(NerinQoSImplTest, WithoutAVideoOutputStartAndStopFail) {
    QoSRig rig;
    rig.hasOutput = false;
    EXPECT_EQ(rig.qos.Start(), VEMO_FAIL);
    rig.hasOutput = true;
    ASSERT_EQ(rig.qos.Start(), VEMO_OK);
    rig.hasOutput = false;
    EXPECT_EQ(rig.qos.Update(), VEMO_FAIL);
    EXPECT_EQ(rig.qos.Stop(), VEMO_FAIL);
    rig.hasOutput = true;
    EXPECT_EQ(rig.qos.Stop(), VEMO_OK);  // still started until then
}

TEST(NerinQoSImplTest, ReferencesAndInterfacesAreTheOwners) {
    QoSRig rig;
    void* pFound = nullptr;
    ASSERT_EQ(rig.qos.QueryInterface(nerin::NerinQoS::IID(), &pFound), VEMO_OK);
    EXPECT_EQ(pFound, static_cast<nerin::NerinQoS*>(&rig.qos));
    ASSERT_EQ(rig.qos.QueryInterface(vemo::VemoPropertyStorageEx::IID(), &pFound), VEMO_OK);
    EXPECT_EQ(rig.refs, 2u);
    EXPECT_EQ(rig.qos.QueryInterface(nerin::NerinUser::IID(), &pFound), VEMO_NO_INTERFACE);
    EXPECT_EQ(rig.qos.RegisterCallback(nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(rig.qos.RegisterCallback(&rig), VEMO_ALREADY_INITIALIZED);
}

TEST(NerinQoSImplTest, MovingAverageMeansOverOneMoreThanItsCapacity) {
    NerinQoSImpl::MovingAverage average(2);
    average.Take(10, 1);
    average.Take(20, 1);  // same time: ignored
    EXPECT_EQ(average.Mean(), 10.0f);
    EXPECT_FALSE(average.Full());
    average.Take(20, 2);
    EXPECT_TRUE(average.Full());
    average.Take(60, 3);  // 10, 20, 60 averaged, then 10 drops
    EXPECT_EQ(average.Mean(), 30.0f);
    EXPECT_TRUE(average.Full());
    EXPECT_EQ(average.LastTime(), 3);
}

}  // namespace

/*
 * Exercises a property storage through a small component that declares fixed properties and logs
 * its change hook. A value set by name passes an access check, a conversion to the declared type
 * and a range check; only a value that differs is then stored and announced, first to the
 * component and then to its observers. The tests cover those steps, index access, copying between
 * storages, the typed helper functions, the trace output and interface queries. Event order is
 * checked by letting the component and its observers append to one shared list.
 */
#include "VemoPropertyStorageExImpl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TraceCapture.h"

namespace {

using namespace vemo;

// Used to follow how many references the storage and its readers hold on an object. The count
// starts at zero, so the test acquires one right after creation.
class Counted final : public VemoInterfaceImpl<VemoInterface> {};

typedef std::shared_ptr<VemoPropertyInfoImpl> InfoPtr;

// Shortens a declaration to the parts a test cares about. Bounds left out are empty variants, so
// the type decides what they become, and access is full unless a mask is given.
InfoPtr Info(const wchar_t* name, VEMO_VARIANT_TYPE type, const VemoVariant& defaultValue,
             const VemoVariant& minValue = VemoScopedVariant(), const VemoVariant& maxValue = VemoScopedVariant(),
             uint32_t access = VEMO_PROPERTY_ACCESS_FULL) {
    return std::make_shared<VemoPropertyInfoImpl>(name, L"", type, 0, defaultValue, minValue, maxValue, access);
}

// A component over the storage template: it declares what it is given and
// records every change hook it sees, with the observers, in one sequence.
class TestStorage final : public VemoInterfaceImpl<VemoPropertyStorageExImpl<VemoPropertyStorageEx>> {
public:
    // Event recording is optional: tests that look only at values leave pEvents null.
    explicit TestStorage(const std::vector<InfoPtr>& infos, std::vector<std::wstring>* pEvents = nullptr)
        : m_pEvents(pEvents) {
        // The map shares each info with the caller's list and does not copy it. A later info with
        // the same name would replace the earlier one.
        for (const InfoPtr& pInfo : infos) {
            m_PropertiesInfo[pInfo->name] = pInfo;
        }
    }

    // Runs inside the storage's own notification, and its prefix lets a test see where the
    // component's call falls among those of the observers.
    void OnPropertyChanged(const wchar_t* name) override {
        if (m_pEvents != nullptr) {
            m_pEvents->push_back(std::wstring(L"storage:") + name);
        }
    }

private:
    // Not owned, so the list must outlive the storage.
    std::vector<std::wstring>* m_pEvents;
};

// Several of these can write to one list. The label in front of each name tells them apart, which
// makes the order of calls testable.
class RecordingObserver : public VemoPropertyStorageObserver {
public:
    RecordingObserver(const wchar_t* label, std::vector<std::wstring>* pEvents) : m_Label(label), m_pEvents(pEvents) {}
    void OnPropertyChanged(const wchar_t* name) override { m_pEvents->push_back(m_Label + L":" + name); }

private:
    std::wstring m_Label;
    // Borrowed from the test, which must keep the list alive as long as the observer can be
    // called.
    std::vector<std::wstring>* m_pEvents;
};

const VemoEnumDescriptionEntry kModes[] = {{0, L"Off"}, {1, L"On"}, {2, L"Auto"}, {0, nullptr}};

// Each call builds new infos, so a value stored in one test does not reach another. The names are
// chosen to catch loose lookups: "Bitrate" and "bitrate" differ only in case, and "Frame" is the
// start of "FrameRate". ReadOnly and WriteOnly each lack one access bit.
std::vector<InfoPtr> ComponentInfos() {
    return {
        Info(L"Bitrate", VEMO_VARIANT_INT64, VemoScopedVariant(10), VemoScopedVariant(0), VemoScopedVariant(100)),
        Info(L"bitrate", VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(INT64_MIN),
             VemoScopedVariant(INT64_MAX)),
        Info(L"Frame", VEMO_VARIANT_DOUBLE, VemoScopedVariant(0.5), VemoScopedVariant(-1.0), VemoScopedVariant(1.0)),
        Info(L"FrameRate", VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{90, 1}), VemoScopedVariant(VemoRate{1, 1}),
             VemoScopedVariant(VemoRate{144, 1})),
        Info(L"ReadOnly", VEMO_VARIANT_INT64, VemoScopedVariant(7), VemoScopedVariant(0), VemoScopedVariant(100),
             VEMO_PROPERTY_ACCESS_READ),
        Info(L"WriteOnly", VEMO_VARIANT_INT64, VemoScopedVariant(8), VemoScopedVariant(0), VemoScopedVariant(100),
             VEMO_PROPERTY_ACCESS_WRITE),
        Info(L"Name", VEMO_VARIANT_WSTRING, VemoScopedVariant(L"abc")),
        Info(L"Size", VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{640, 480}), VemoScopedVariant(VemoSize{0, 0}),
             VemoScopedVariant(VemoSize{4096, 4096})),
        Info(L"Scale", VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f), VemoScopedVariant(0.1f), VemoScopedVariant(10.0f)),
        Info(L"Area", VEMO_VARIANT_FLOAT_SIZE, VemoScopedVariant(VemoFloatSize{1, 1})),
        std::make_shared<VemoPropertyInfoImpl>(L"Mode", L"", VEMO_VARIANT_INT64, 0, VemoScopedVariant(1),
                                               VemoScopedVariant(), VemoScopedVariant(), true, kModes),
        Info(L"Flag", VEMO_VARIANT_BOOL, VemoScopedVariant(false)),
        Info(L"Object", VEMO_VARIANT_INTERFACE, VemoScopedVariant()),
        Info(L"Tint", VEMO_VARIANT_COLOR, VemoScopedVariant("1,2,3,4")),
    };
}

// GetPropertyWString hands back only a text, with no result code. Reading once through GetProperty
// first lets a refused or missing property show up as a marker instead of as some text.
std::wstring Text(VemoPropertyStorage* pStorage, const wchar_t* name) {
    VemoScopedVariant value;
    if (pStorage->GetProperty(name, &value) != VEMO_OK) {
        return L"<unreadable>";
    }
    return GetPropertyWString(pStorage, name);
}

TEST(VemoPropertyStorageExImplTest, SetConvertsAndChecksRangePerType) {
    // One storage serves the whole table, so the order of rows matters. A refused row must still
    // read back what an earlier row stored: 101 is over the limit of 100 and leaves Bitrate at 50.
    TestStorage storage(ComponentInfos());
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const wchar_t* name;
        VemoScopedVariant value;
        VEMO_RESULT result;
        const wchar_t* stored;  // text form read back afterwards
    };
    // The result tells which step refused the value. "lots" cannot become an int64 and gives an
    // invalid argument, while 101 converts and then fails the range. Both limits are allowed
    // values, as 100 and -1.0 show. 12.9 is cut to 12, not rounded. A NaN gets past the bounds of
    // Frame, being neither below nor above a number. A size is checked in each dimension, so 10 by
    // -1 fails on its height alone.
    const Case cases[] = {
        {L"Bitrate", VemoScopedVariant(50), VEMO_OK, L"50"},
        {L"Bitrate", VemoScopedVariant(101), VEMO_OUT_OF_RANGE, L"50"},
        {L"Bitrate", VemoScopedVariant(-1), VEMO_OUT_OF_RANGE, L"50"},
        {L"Bitrate", VemoScopedVariant(100), VEMO_OK, L"100"},
        {L"Bitrate", VemoScopedVariant("75"), VEMO_OK, L"75"},
        {L"Bitrate", VemoScopedVariant(12.9), VEMO_OK, L"12"},
        {L"Bitrate", VemoScopedVariant("lots"), VEMO_INVALID_ARG, L"12"},
        {L"bitrate", VemoScopedVariant(INT64_MIN), VEMO_OK, L"-9223372036854775808"},
        {L"Frame", VemoScopedVariant(1.5), VEMO_OUT_OF_RANGE, L"0.500000"},
        {L"Frame", VemoScopedVariant(-1.0), VEMO_OK, L"-1.000000"},
        {L"Frame", VemoScopedVariant("0.25"), VEMO_OK, L"0.250000"},
        {L"Frame", VemoScopedVariant(kNaN), VEMO_OK, L"nan"},
        {L"FrameRate", VemoScopedVariant(VemoRate{30, 1}), VEMO_OK, L"30,1"},
        {L"FrameRate", VemoScopedVariant(VemoRate{200, 1}), VEMO_OUT_OF_RANGE, L"30,1"},
        {L"FrameRate", VemoScopedVariant("72,0"), VEMO_OUT_OF_RANGE, L"30,1"},
        {L"FrameRate", VemoScopedVariant(30), VEMO_INVALID_ARG, L"30,1"},
        {L"Size", VemoScopedVariant("1920x1080"), VEMO_OK, L"1920,1080"},
        {L"Size", VemoScopedVariant(VemoSize{5000, 10}), VEMO_OUT_OF_RANGE, L"1920,1080"},
        {L"Size", VemoScopedVariant(VemoSize{10, -1}), VEMO_OUT_OF_RANGE, L"1920,1080"},
        {L"Scale", VemoScopedVariant(2.5), VEMO_OK, L"2.500000"},
        {L"Scale", VemoScopedVariant(0.05f), VEMO_OUT_OF_RANGE, L"2.500000"},
        {L"Area", VemoScopedVariant(VemoFloatSize{-1, 1}), VEMO_OUT_OF_RANGE, L"<unreadable>"},
        {L"Area", VemoScopedVariant(1.0f), VEMO_INVALID_ARG, L"<unreadable>"},
        {L"Mode", VemoScopedVariant("Auto"), VEMO_OK, L"2"},
        {L"Mode", VemoScopedVariant("auto"), VEMO_INVALID_ARG, L"2"},
        {L"Mode", VemoScopedVariant(5), VEMO_INVALID_ARG, L"2"},
        {L"Flag", VemoScopedVariant("TRUE"), VEMO_OK, L"true"},
        {L"Flag", VemoScopedVariant("yes"), VEMO_INVALID_ARG, L"true"},
        {L"Name", VemoScopedVariant(5), VEMO_OK, L"5"},
        {L"Tint", VemoScopedVariant(""), VEMO_INVALID_ARG, L"1,2,3,4"},
        {L"ReadOnly", VemoScopedVariant(8), VEMO_ACCESS_DENIED, L"7"},
        {L"Undeclared", VemoScopedVariant(1), VEMO_NOT_FOUND, L"<unreadable>"},
        {L"bitRate", VemoScopedVariant(1), VEMO_NOT_FOUND, L"<unreadable>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage.SetProperty(c.name, c.value), c.result) << c.name;
        // fsize has no text form; its value is checked below
        if (std::wstring(c.name) != L"Area") {
            EXPECT_EQ(Text(&storage, c.name), c.stored) << c.name;
        }
    }
    // Area was set to -1 by 1 and to a plain float in the table. Both were refused, so the default
    // width of 1 must still be there.
    VemoFloatSize area{};
    EXPECT_EQ(GetProperty(&storage, L"Area", &area), VEMO_OK);
    EXPECT_EQ(area.width, 1.0f);

    // A value the Object property cannot hold becomes a null interface.
    EXPECT_EQ(storage.SetProperty(L"Object", VemoScopedVariant(5)), VEMO_OK);
    VemoScopedVariant object;
    EXPECT_EQ(storage.GetProperty(L"Object", &object), VEMO_OK);
    EXPECT_EQ(object.type, VEMO_VARIANT_INTERFACE);
    EXPECT_EQ(object.pInterface, nullptr);

    EXPECT_EQ(storage.SetProperty(nullptr, VemoScopedVariant(1)), VEMO_INVALID_POINTER);
    EXPECT_EQ(storage.GetProperty(nullptr, &object), VEMO_INVALID_POINTER);
    EXPECT_EQ(storage.GetProperty(L"Bitrate", nullptr), VEMO_INVALID_POINTER);
    VemoScopedVariant validated;
    // 1000 converts to int64 and only then fails the limit of 100. The output is filled by the
    // conversion, so a caller cannot take a filled output as a sign of success.
    EXPECT_EQ(storage.ValidateProperty(L"Bitrate", VemoScopedVariant(1000), &validated), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(validated.int64Value, 1000) << "the validated value is left filled";
    EXPECT_EQ(storage.ValidateProperty(L"Bitrate", VemoScopedVariant(1), nullptr), VEMO_INVALID_POINTER);
}

// Walks both properties with a missing access bit through the public and the private calls. Only
// the public ones look at the bits.
TEST(VemoPropertyStorageExImplTest, AccessBitsGuardThePublicFaceOnly) {
    TestStorage storage(ComponentInfos());
    VemoScopedVariant value;
    EXPECT_EQ(storage.SetProperty(L"ReadOnly", VemoScopedVariant(9)), VEMO_ACCESS_DENIED);
    // The value just denied goes in through the private setter, and the public read that follows
    // proves it was stored.
    EXPECT_EQ(storage.SetPrivateProperty(L"ReadOnly", VemoScopedVariant(9)), VEMO_OK);
    EXPECT_EQ(storage.GetProperty(L"ReadOnly", &value), VEMO_OK);
    EXPECT_EQ(value.int64Value, 9);
    // The private setter still validates.
    EXPECT_EQ(storage.SetPrivateProperty(L"ReadOnly", VemoScopedVariant(900)), VEMO_OUT_OF_RANGE);

    VemoScopedVariant hidden;
    EXPECT_EQ(storage.GetProperty(L"WriteOnly", &hidden), VEMO_ACCESS_DENIED);
    // A denied read must not hand out the value by way of the output either.
    EXPECT_EQ(hidden.type, VEMO_VARIANT_EMPTY);
    EXPECT_EQ(storage.SetProperty(L"WriteOnly", VemoScopedVariant(20)), VEMO_OK);
    // 20 was written through the public setter, and the private getter is the way to confirm it,
    // since the public read is denied.
    EXPECT_EQ(storage.GetPrivateProperty(L"WriteOnly", &hidden), VEMO_OK);
    EXPECT_EQ(hidden.int64Value, 20);
    VemoScopedVariant missing;
    // Skipping the access check does not create properties: an undeclared name is still not found.
    EXPECT_EQ(storage.GetPrivateProperty(L"Undeclared", &missing), VEMO_NOT_FOUND);
    EXPECT_EQ(storage.SetPrivateProperty(L"Undeclared", VemoScopedVariant(1)), VEMO_NOT_FOUND);
}

TEST(VemoPropertyStorageExImplTest, OnlyRealChangesAreStoredAndAnnounced) {
    std::vector<std::wstring> events;
    // The storage and both observers write to the same list, so the list also shows the order in
    // which they were called.
    TestStorage storage(ComponentInfos(), &events);
    RecordingObserver first(L"first", &events);
    RecordingObserver second(L"second", &events);
    storage.AddObserver(&first);
    storage.AddObserver(&second);
    storage.AddObserver(&first);  // already there: still called once
    // A null observer is ignored. If it were kept, the notifications below would have to call
    // through it.
    storage.AddObserver(nullptr);

    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant(10)), VEMO_OK) << "the default itself";
    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant("10")), VEMO_OK) << "equal once converted";
    EXPECT_EQ(storage.SetProperty(L"Name", VemoScopedVariant(L"abc")), VEMO_OK);
    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant(101)), VEMO_OUT_OF_RANGE);
    // None of the four calls above changed anything: three gave the value already held and one was
    // refused.
    EXPECT_TRUE(events.empty());

    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant(20)), VEMO_OK);
    // The component hears of a change before its observers, and those are called in the order they
    // were added. First appears once although it was added twice.
    const std::vector<std::wstring> expected = {L"storage:Bitrate", L"first:Bitrate", L"second:Bitrate"};
    EXPECT_EQ(events, expected);

    // A NaN is never equal, so storing it again is a change again.
    events.clear();
    const VemoScopedVariant nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(storage.SetProperty(L"Frame", nan), VEMO_OK);
    EXPECT_EQ(storage.SetProperty(L"Frame", nan), VEMO_OK);
    // Two stores, each heard by the component and two observers, make 6 events.
    EXPECT_EQ(events.size(), 6u);

    events.clear();
    storage.RemoveObserver(&first);
    // The private setter announces a change just as the public one does. With the first observer
    // gone, only the component and the second are left to hear it.
    EXPECT_EQ(storage.SetPrivateProperty(L"ReadOnly", VemoScopedVariant(1)), VEMO_OK);
    const std::vector<std::wstring> afterRemoval = {L"storage:ReadOnly", L"second:ReadOnly"};
    EXPECT_EQ(events, afterRemoval);

    // Clear resets every value to its default without telling anyone.
    events.clear();
    EXPECT_EQ(storage.Clear(), VEMO_OK);
    // Bitrate was 20 and ReadOnly was 1, so Clear did change values here, and still no event was
    // recorded. Code that mirrors the storage cannot rely on notifications to notice a Clear.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Text(&storage, L"Bitrate"), L"10");
    EXPECT_EQ(Text(&storage, L"ReadOnly"), L"7");
}

// Calls back into the storage from inside its notification: it adds and
// removes observers from another thread (which would block if the list were
// still locked) and stores a value of its own.
class ReentrantObserver : public VemoPropertyStorageObserver {
public:
    // Both pointers are borrowed. The other observer is the one that takes this one's place in the
    // list during the callback.
    ReentrantObserver(TestStorage* pStorage, VemoPropertyStorageObserver* pOther)
        : m_pStorage(pStorage), m_pOther(pOther) {}

    // Handles only the Bitrate change. It first swaps itself for the other observer from a second
    // thread, then sets Flag from the thread that is still inside the notification. Had this
    // observer stayed in the list, the second change would come back here and end at the name
    // check.
    void OnPropertyChanged(const wchar_t* name) override {
        // Counted before the name check, so a call for Flag would show up in the total too.
        ++m_Calls;
        if (std::wstring(name) != L"Bitrate") {
            return;
        }
        // The async policy forces a separate thread. A deferred task would run on this one, where
        // a lock that its holder may take again would hide the problem.
        auto other = std::async(std::launch::async, [this] {
            m_pStorage->AddObserver(m_pOther);
            m_pStorage->RemoveObserver(this);
        });
        // The wait is limited, so a list that is still locked is reported as a failed flag after
        // 10 seconds.
        m_OtherThreadDone = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // This store happens after the swap is expected to be done, so its notification should use
        // the new list.
        m_SetResult = m_pStorage->SetProperty(L"Flag", VemoScopedVariant(true));
    }

    TestStorage* m_pStorage;
    VemoPropertyStorageObserver* m_pOther;
    int m_Calls = 0;
    bool m_OtherThreadDone = false;
    VEMO_RESULT m_SetResult = -1;
};

TEST(VemoPropertyStorageExImplTest, ObserversAreCalledOutsideTheObserverLock) {
    std::vector<std::wstring> events;
    TestStorage storage(ComponentInfos());
    RecordingObserver late(L"late", &events);
    // The observers are tied together here, but only the reentrant one is registered. The late one
    // joins during the callback.
    ReentrantObserver reentrant(&storage, &late);
    storage.AddObserver(&reentrant);

    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant(30)), VEMO_OK);
    // True means the second thread could change the list while the Bitrate notification was still
    // running.
    EXPECT_TRUE(reentrant.m_OtherThreadDone);
    EXPECT_EQ(reentrant.m_SetResult, VEMO_OK);
    // The nested store ran after the list changed: only the late observer heard it.
    EXPECT_EQ(reentrant.m_Calls, 1);
    // There is no "late:Bitrate": an observer added during a notification is not called for the
    // change being announced, only for later ones.
    const std::vector<std::wstring> expected = {L"late:Flag"};
    EXPECT_EQ(events, expected);
}

TEST(VemoPropertyStorageExImplTest, IndexOrderFollowsCodeUnits) {
    TestStorage storage(ComponentInfos());
    // Names are ordered by character value, so every capital comes before every small letter and
    // "bitrate" lands after "WriteOnly". A name that is the start of another comes first, as
    // "Frame" does before "FrameRate". The position depends on the set of names, so an index is no
    // lasting identity for a property.
    const std::vector<std::wstring> expected = {L"Area",      L"Bitrate",  L"Flag",  L"Frame",    L"FrameRate",
                                                L"Mode",      L"Name",     L"Object", L"ReadOnly", L"Scale",
                                                L"Size",      L"Tint",     L"WriteOnly", L"bitrate"};
    // These stop the test on a mismatch, since the loop below uses the expected size as its range
    // of valid indexes.
    ASSERT_EQ(storage.GetPropertyCount(), expected.size());
    ASSERT_EQ(storage.GetPropertiesInfoCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const VemoPropertyInfo* pInfo = nullptr;
        ASSERT_EQ(storage.GetPropertyInfo(i, &pInfo), VEMO_OK);
        EXPECT_EQ(std::wstring(pInfo->name), expected[i]);
        wchar_t name[32];
        VemoScopedVariant value;
        // The size is given in characters, not bytes. The longest names here have 9, so 32 leaves
        // room for them and the terminator.
        ASSERT_EQ(storage.GetPropertyAt(i, name, 32, &value), VEMO_OK);
        EXPECT_EQ(std::wstring(name), expected[i]);
    }

    // Index access copies the value without an access check and cuts long names.
    wchar_t shortName[4] = {L'x', L'x', L'x', L'x'};
    VemoScopedVariant value;
    // Index 12 is WriteOnly. A buffer of 4 holds 3 characters and the terminator, which gives
    // "Wri", and cutting the name is not an error. The value 8 comes back although a public read
    // by name is denied.
    ASSERT_EQ(storage.GetPropertyAt(12, shortName, 4, &value), VEMO_OK);
    EXPECT_EQ(std::wstring(shortName), L"Wri");
    EXPECT_EQ(value.int64Value, 8);

    const VemoPropertyInfo* pInfo = nullptr;
    VemoScopedVariant unused;
    // The count itself is the first index past the end.
    EXPECT_EQ(storage.GetPropertyInfo(expected.size(), &pInfo), VEMO_INVALID_ARG);
    // The typed zero selects the overload that takes an index. A bare 0 could also be read as a
    // null name.
    EXPECT_EQ(storage.GetPropertyInfo(size_t{0}, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(storage.GetPropertyAt(expected.size(), shortName, 4, &unused), VEMO_INVALID_ARG);
    EXPECT_EQ(storage.GetPropertyAt(0, shortName, 0, &unused), VEMO_INVALID_ARG);
    EXPECT_EQ(storage.GetPropertyAt(0, nullptr, 4, &unused), VEMO_INVALID_POINTER);
    EXPECT_EQ(storage.GetPropertyAt(0, shortName, 4, nullptr), VEMO_INVALID_POINTER);
    // One output was passed to all the failing index calls above, and none of them may have filled
    // it.
    EXPECT_EQ(unused.type, VEMO_VARIANT_EMPTY);

    EXPECT_EQ(storage.GetPropertyInfo(L"FrameRate", &pInfo), VEMO_OK);
    EXPECT_EQ(pInfo->type, VEMO_VARIANT_RATE);
    EXPECT_EQ(storage.GetPropertyInfo(L"Frame Rate", &pInfo), VEMO_NOT_FOUND);
    EXPECT_EQ(storage.GetPropertyInfo(static_cast<const wchar_t*>(nullptr), &pInfo), VEMO_INVALID_POINTER);
    // Only the exact case matches, and a null name is answered with false because this call has no
    // result code to report it.
    EXPECT_TRUE(storage.HasProperty(L"bitrate"));
    EXPECT_FALSE(storage.HasProperty(L"BITRATE"));
    EXPECT_FALSE(storage.HasProperty(nullptr));
}

// The source for the copy tests, with one property of each of three types. The names sort as A, B,
// C, which decides how far a copy gets before it is stopped.
std::vector<InfoPtr> SourceInfos() {
    return {Info(L"A", VEMO_VARIANT_INT64, VemoScopedVariant(5), VemoScopedVariant(0), VemoScopedVariant(10)),
            Info(L"B", VEMO_VARIANT_WSTRING, VemoScopedVariant(L"abc")),
            Info(L"C", VEMO_VARIANT_BOOL, VemoScopedVariant(true))};
}

TEST(VemoPropertyStorageExImplTest, CopyToAndAddToSkipValuesTheDestinationCannotTake) {
    TestStorage source(SourceInfos());
    // B cannot take a word (4, skipped); D is only in the destination.
    TestStorage destination({Info(L"A", VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(0),
                                  VemoScopedVariant(10)),
                             Info(L"B", VEMO_VARIANT_INT64, VemoScopedVariant(2), VemoScopedVariant(0),
                                  VemoScopedVariant(10)),
                             Info(L"C", VEMO_VARIANT_BOOL, VemoScopedVariant(false)),
                             Info(L"D", VEMO_VARIANT_INT64, VemoScopedVariant(3), VemoScopedVariant(0),
                                  VemoScopedVariant(10))});
    // B and D are moved off their defaults of 2 and 3, so that a reset by CopyTo can be seen.
    ASSERT_EQ(destination.SetProperty(L"B", VemoScopedVariant(9)), VEMO_OK);
    ASSERT_EQ(destination.SetProperty(L"D", VemoScopedVariant(4)), VEMO_OK);

    // CopyTo resets the whole destination and then copies. A takes 5 and C takes true, "abc"
    // cannot become the int64 B, and D has no source. That is why B ends at 2 and D at 3, not at
    // the 9 and 4 set above.
    EXPECT_EQ(source.CopyTo(&destination, false), VEMO_OK);
    EXPECT_EQ(Text(&destination, L"A"), L"5");
    EXPECT_EQ(Text(&destination, L"B"), L"2") << "reset to its default, then skipped";
    EXPECT_EQ(Text(&destination, L"C"), L"true");
    EXPECT_EQ(Text(&destination, L"D"), L"3");

    // Without overwrite, names the destination has are left alone.
    ASSERT_EQ(source.SetProperty(L"A", VemoScopedVariant(6)), VEMO_OK);
    // The second argument is the overwrite switch. A is now 6 in the source but stays 5 in the
    // destination until the next call passes true. AddTo does not reset first, and B is still
    // skipped without failing the call.
    EXPECT_EQ(source.AddTo(&destination, false, true), VEMO_OK);
    EXPECT_EQ(Text(&destination, L"A"), L"5");
    EXPECT_EQ(source.AddTo(&destination, true, true), VEMO_OK);
    EXPECT_EQ(Text(&destination, L"A"), L"6");

    // Any other refusal stops the copy; what was copied stays copied.
    TestStorage partial({Info(L"A", VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(0),
                              VemoScopedVariant(10)),
                         Info(L"B", VEMO_VARIANT_WSTRING, VemoScopedVariant(L""), VemoScopedVariant(),
                              VemoScopedVariant(), VEMO_PROPERTY_ACCESS_READ)});
    // A is copied first, then the read-only B refuses and ends the copy. C, which this destination
    // lacks, is not reached, or the result would be a missing property instead. A caller that sees
    // an error may be left with a half-updated destination.
    EXPECT_EQ(source.AddTo(&partial, true, false), VEMO_ACCESS_DENIED);
    EXPECT_EQ(Text(&partial, L"A"), L"6");
    TestStorage lacking({Info(L"A", VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(0),
                              VemoScopedVariant(10))});
    // A name the destination does not declare is an error, unlike a value it cannot convert.
    EXPECT_EQ(source.CopyTo(&lacking, false), VEMO_NOT_FOUND);

    // Copying a storage onto itself must do nothing. If CopyTo reset the destination first here, A
    // would fall back from 6 to its default of 5.
    EXPECT_EQ(source.CopyTo(&source, false), VEMO_OK);
    EXPECT_EQ(source.AddTo(&source, true, false), VEMO_OK);
    EXPECT_EQ(Text(&source, L"A"), L"6");
    EXPECT_EQ(source.CopyTo(nullptr, false), VEMO_INVALID_POINTER);
    EXPECT_EQ(source.AddTo(nullptr, true, false), VEMO_INVALID_POINTER);
}

TEST(VemoPropertyStorageExImplTest, TypedAccessorsConvertThroughTheStorage) {
    TestStorage storage(ComponentInfos());
    // The typed helpers take the plain storage interface, so what they do must work without the
    // concrete class.
    VemoPropertyStorage* pStorage = &storage;

    // The value needs more than 32 bits. Read as int64 it is whole, while the int32 read keeps
    // only the low 32 bits: 0x100000005 becomes 5, and the call still succeeds.
    EXPECT_EQ(SetProperty(pStorage, L"bitrate", int64_t{0x100000005}), VEMO_OK);
    int64_t wide = 0;
    int32_t narrow = 0;
    EXPECT_EQ(GetProperty(pStorage, L"bitrate", &wide), VEMO_OK);
    EXPECT_EQ(wide, 0x100000005);
    EXPECT_EQ(GetProperty(pStorage, L"bitrate", &narrow), VEMO_OK);
    EXPECT_EQ(narrow, 5);
    EXPECT_EQ(SetProperty(pStorage, L"Bitrate", 42), VEMO_OK);
    EXPECT_EQ(GetProperty(pStorage, L"Bitrate", &narrow), VEMO_OK);
    EXPECT_EQ(narrow, 42);

    EXPECT_EQ(SetProperty(pStorage, L"Flag", true), VEMO_OK);
    bool flag = false;
    EXPECT_EQ(GetProperty(pStorage, L"Flag", &flag), VEMO_OK);
    EXPECT_TRUE(flag);
    float scale = 0;
    EXPECT_EQ(GetProperty(pStorage, L"Scale", &scale), VEMO_OK);
    EXPECT_EQ(scale, 1.0f);
    // Another type is converted on reading: the int64 Bitrate as a float.
    EXPECT_EQ(GetProperty(pStorage, L"Bitrate", &scale), VEMO_OK);
    EXPECT_EQ(scale, 42.0f);
    VemoSize size{};
    EXPECT_EQ(GetProperty(pStorage, L"Size", &size), VEMO_OK);
    EXPECT_EQ(size.height, 480);
    // Filled with sevens so that the zero below can only come from the call. A value with no form
    // in the requested type reads as zero with a successful result, so the result alone does not
    // show that a conversion took place.
    VemoPoint point{7, 7};
    EXPECT_EQ(GetProperty(pStorage, L"Frame", &point), VEMO_OK);
    EXPECT_EQ(point.x, 0) << "a double has no point: zero";
    VemoRate rate{};
    EXPECT_EQ(GetProperty(pStorage, L"FrameRate", &rate), VEMO_OK);
    EXPECT_EQ(rate.num, 90u);
    VemoFloatSize area{};
    EXPECT_EQ(GetProperty(pStorage, L"Area", &area), VEMO_OK);
    EXPECT_EQ(area.height, 1.0f);
    // The same rule for a vector: the text "abc" has no such form, so the ones must be replaced by
    // zeros.
    VemoFloatVector4D vector{1, 1, 1, 1};
    EXPECT_EQ(GetProperty(pStorage, L"Name", &vector), VEMO_OK);
    EXPECT_EQ(vector.x, 0.0f);

    // A failed read leaves the output as it was.
    int64_t untouched = 77;
    EXPECT_EQ(GetProperty(pStorage, L"Undeclared", &untouched), VEMO_NOT_FOUND);
    EXPECT_EQ(GetProperty(pStorage, L"WriteOnly", &untouched), VEMO_ACCESS_DENIED);
    EXPECT_EQ(untouched, 77);

    // Narrow text is taken as UTF-8. The two bytes c3 a9 are stored as the single character U+00E9
    // and come back as the same two bytes.
    EXPECT_EQ(SetProperty(pStorage, L"Name", "caf\xc3\xa9"), VEMO_OK);
    EXPECT_EQ(GetPropertyWString(pStorage, L"Name"), L"caf\u00e9");
    EXPECT_EQ(GetPropertyString(pStorage, L"Name"), "caf\xc3\xa9");
    EXPECT_EQ(SetProperty(pStorage, L"Name", L"wide"), VEMO_OK);
    std::string text;
    EXPECT_EQ(GetProperty(pStorage, L"Name", &text), VEMO_OK);
    EXPECT_EQ(text, "wide");
    EXPECT_EQ(GetPropertyString(pStorage, L"Tint"), "1,2,3,4");
    // The helper returns only a string, so a value without a text form cannot be told from an
    // empty text.
    EXPECT_EQ(GetPropertyString(pStorage, L"Area"), "") << "no text form";
    EXPECT_EQ(SetProperty(pStorage, L"Name", static_cast<const char*>(nullptr)), VEMO_INVALID_POINTER);

    // A plain variant does not clean up after itself, so it has to be cleared by hand once the
    // reads are done.
    VemoVariant held;
    ASSERT_EQ(VariantAssignString(&held, "replaced"), VEMO_OK);
    EXPECT_EQ(GetProperty(pStorage, L"Name", &held), VEMO_OK) << "the old text is freed first";
    EXPECT_STREQ(held.wstringValue, L"wide");
    // The cast selects the overload that takes a variant. The temporary lives until the end of the
    // statement, long enough for the call.
    EXPECT_EQ(SetProperty(pStorage, L"Bitrate", static_cast<const VemoVariant&>(VemoScopedVariant(3))), VEMO_OK);
    EXPECT_EQ(GetProperty(pStorage, L"Bitrate", &held), VEMO_OK);
    EXPECT_EQ(held.int64Value, 3);
    VariantClear(&held);

    Counted* pObject = new Counted;
    pObject->Acquire();
    EXPECT_EQ(SetProperty(pStorage, L"Object", static_cast<VemoInterface*>(pObject)), VEMO_OK);
    VemoInterface* pRead = nullptr;
    // Reading an interface adds a reference for the caller, who must release it. Without the
    // Release below, the final count would be one too high.
    EXPECT_EQ(GetProperty(pStorage, L"Object", &pRead), VEMO_OK);
    EXPECT_EQ(pRead, pObject);
    EXPECT_EQ(pObject->QueryRefCount(), 3u) << "mine, the stored value's and the reader's";
    pRead->Release();
    // An int64 has no interface form, so the read succeeds and gives null. The pointer was
    // released just before, because the helper overwrites it.
    EXPECT_EQ(GetProperty(pStorage, L"Bitrate", &pRead), VEMO_OK);
    EXPECT_EQ(pRead, nullptr);
    // Storing null replaces the object, which must make the storage give up its reference and
    // leave only the test's own.
    EXPECT_EQ(SetProperty(pStorage, L"Object", static_cast<VemoInterface*>(nullptr)), VEMO_OK);
    EXPECT_EQ(pObject->QueryRefCount(), 1u);
    pObject->Release();
}

// Each failing call must leave its own text in the trace exactly once, and the quiet refusals at
// the end must leave none.
TEST(VemoPropertyStorageExImplTest, FailuresTraceOneErrorWithTheirText) {
    TestStorage storage(ComponentInfos());
    TestStorage readOnly({Info(L"A", VEMO_VARIANT_INT64, VemoScopedVariant(1), VemoScopedVariant(0),
                               VemoScopedVariant(10), VEMO_PROPERTY_ACCESS_READ)});
    TestStorage source(SourceInfos());
    wchar_t name[8];
    const VemoPropertyInfo* pInfo = nullptr;
    VemoScopedVariant value;
    struct Case {
        const char* text;
        VEMO_RESULT result;
    };
    // The capture has to exist before the table, because the failing calls are made while the rows
    // are being initialized. By the time the loop runs, only their results are left to look at.
    TraceCapture trace;
    const Case cases[] = {
        {"invalid pointer : name", storage.SetProperty(nullptr, VemoScopedVariant(1))},
        {"invalid pointer : pValue", storage.GetProperty(L"Bitrate", nullptr)},
        {"invalid pointer : ppParamInfo", storage.GetPropertyInfo(L"Bitrate", nullptr)},
        {"invalid pointer : pOutValidated", storage.ValidateProperty(L"Bitrate", VemoScopedVariant(1), nullptr)},
        {"invalid pointer : pDest", storage.CopyTo(nullptr, false)},
        {"GetPropertyInfo(name, &pParamInfo) Property=Undeclared", storage.SetPrivateProperty(L"Undeclared", value)},
        {"CastVariantToVemoProperty(pOutValidated, &value, pParamInfo->type, pParamInfo->contentType, "
         "pParamInfo->pEnumDescription) Property=Mode",
         storage.SetProperty(L"Mode", VemoScopedVariant("auto"))},
        {"Assertion failed:szInd < m_PropertiesInfo.size()", storage.GetPropertyInfo(size_t{99}, &pInfo)},
        {"Assertion failed:index < m_PropertiesInfo.size()", storage.GetPropertyAt(99, name, 8, &value)},
        {"Assertion failed:nameSize != 0", storage.GetPropertyAt(0, name, 0, &value)},
        {"AddTo() - failed to copy property=A", source.AddTo(&readOnly, true, false)},
    };
    // The text is taken once, before the checks, so a failing check can print everything that was
    // traced.
    const std::string log = trace.Log();
    for (const Case& c : cases) {
        EXPECT_NE(c.result, VEMO_OK) << c.text;
        // Exactly one match matters where calls are nested. An error reported again by each caller
        // on the way up would be counted more than once.
        EXPECT_EQ(trace.Count(c.text), 1u) << c.text << "\n" << log;
    }
    EXPECT_EQ(trace.Count("VEMO_ERROR 11"), 1u) << log;
    EXPECT_EQ(trace.Count("VEMO_ERROR 4"), 1u) << log;
    EXPECT_EQ(trace.Count("VEMO_ERROR 3"), 1u) << log;
    EXPECT_TRUE(trace.Contains("VemoPropertyStorageExImpl")) << log;

    // Refusals of access and range, and undeclared reads, write nothing.
    trace.Clear();
    // The capture was emptied just before, so these three calls must leave it empty. An undeclared
    // name is quiet when read through the public getter, but was traced above when set through the
    // private setter.
    EXPECT_EQ(storage.SetProperty(L"ReadOnly", VemoScopedVariant(1)), VEMO_ACCESS_DENIED);
    EXPECT_EQ(storage.SetProperty(L"Bitrate", VemoScopedVariant(1000)), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(storage.GetProperty(L"Undeclared", &value), VEMO_NOT_FOUND);
    EXPECT_EQ(trace.Log(), "");
}

TEST(VemoPropertyStorageExImplTest, AnswersTheStorageIdentities) {
    // Created on the heap because its life is ruled by its reference count here: the last Release
    // at the end has to destroy it.
    auto* pStorage = new TestStorage(ComponentInfos());
    pStorage->Acquire();
    struct Case {
        VemoGuid iid;
        VEMO_RESULT result;
    };
    // The storage answers for its own interface and for both it builds on. The last row is an
    // identity it does not offer.
    const Case cases[] = {
        {VemoInterface::IID(), VEMO_OK},
        {VemoPropertyStorage::IID(), VEMO_OK},
        {VemoPropertyStorageEx::IID(), VEMO_OK},
        {VemoGuid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, VEMO_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        void* pOut = nullptr;
        EXPECT_EQ(pStorage->QueryInterface(c.iid, &pOut), c.result);
        if (c.result == VEMO_OK) {
            ASSERT_NE(pOut, nullptr);
            // One reference is the test's and one was added by the query. It is released before
            // the next row, otherwise the count would be 3 there.
            EXPECT_EQ(pStorage->QueryRefCount(), 2u);
            static_cast<VemoInterface*>(pOut)->Release();
        } else {
            // A refused query must leave the output null, so that a caller cannot use a leftover
            // pointer.
            EXPECT_EQ(pOut, nullptr);
        }
    }
    // Goes from the basic interface to the extended one through a query, as a component that was
    // handed only the basic one would.
    auto pEx = VemoInterfacePtr_T<VemoPropertyStorageEx>::QueryFrom(static_cast<VemoPropertyStorage*>(pStorage));
    ASSERT_TRUE(pEx);
    EXPECT_TRUE(pEx->HasProperty(L"Bitrate"));
    // The smart pointer gives up its reference first, so the Release below is the last and returns
    // 0.
    pEx.Reset();
    EXPECT_EQ(pStorage->Release(), 0u);
}

}  // namespace

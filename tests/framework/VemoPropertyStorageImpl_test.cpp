#include "VemoPropertyStorageImpl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TraceCapture.h"
#include "VemoPropertyStorageExImpl.h"

namespace {

using namespace vemo;

class Counted final : public VemoInterfaceImpl<VemoInterface> {};

// The stand-alone counted bag, recording its own change hook.
class Bag final : public VemoInterfaceImpl<VemoPropertyStorageImpl<VemoPropertyStorage>> {
public:
    void OnPropertyChanged(const wchar_t* pName) override { m_Hooks.push_back(pName); }
    std::vector<std::wstring> m_Hooks;
};

class CountingObserver : public VemoPropertyStorageObserver {
public:
    void OnPropertyChanged(const wchar_t* name) override { m_Names.push_back(name); }
    std::vector<std::wstring> m_Names;
};

class Described final : public VemoInterfaceImpl<VemoPropertyStorageExImpl<VemoPropertyStorageEx>> {
public:
    Described() {
        Declare(VEMO_VARIANT_INT64, L"Count", VemoScopedVariant(1));
        Declare(VEMO_VARIANT_WSTRING, L"Label", VemoScopedVariant(L"none"));
    }

private:
    void Declare(VEMO_VARIANT_TYPE type, const wchar_t* name, const VemoVariant& defaultValue) {
        auto pInfo = std::make_shared<VemoPropertyInfoImpl>(name, L"", type, 0, defaultValue, VemoScopedVariant(0),
                                                            VemoScopedVariant(1000), VEMO_PROPERTY_ACCESS_FULL);
        m_PropertiesInfo[pInfo->name] = pInfo;
    }
};

bool Equal(const VemoVariant& a, const VemoVariant& b) {
    bool equal = false;
    return VariantCompare(&a, &b, &equal) == VEMO_OK && equal;
}

TEST(VemoPropertyStorageImplTest, StoresAnyNameAsGiven) {
    Counted object;
    object.Acquire();
    Bag bag;
    const VemoScopedVariant values[] = {
        VemoScopedVariant(int64_t{-5}),
        VemoScopedVariant("5"),
        VemoScopedVariant(L"wide \u00e9"),
        VemoScopedVariant(2.5f),
        VemoScopedVariant(VemoFloatVector4D{1, 2, 3, 4}),
        VemoScopedVariant(VemoRate{30000, 1001}),
        VemoScopedVariant(static_cast<VemoInterface*>(&object)),
        VemoScopedVariant(),
    };
    for (const VemoScopedVariant& value : values) {
        const std::wstring name = L"Value" + std::to_wstring(value.type);
        EXPECT_EQ(bag.SetProperty(name.c_str(), value), VEMO_OK);
        VemoScopedVariant read;
        EXPECT_EQ(bag.GetProperty(name.c_str(), &read), VEMO_OK);
        EXPECT_EQ(read.type, value.type) << "kept as given, never converted";
        EXPECT_TRUE(Equal(read, value)) << "type " << value.type;
    }
    EXPECT_EQ(object.QueryRefCount(), 3u) << "mine, the table's and the bag's";

    // Storing again replaces the old value (its text is freed).
    EXPECT_EQ(bag.SetProperty(L"Value10", VemoScopedVariant(L"now wide")), VEMO_OK);
    VemoScopedVariant replaced;
    EXPECT_EQ(bag.GetProperty(L"Value10", &replaced), VEMO_OK);
    EXPECT_STREQ(replaced.wstringValue, L"now wide");

    VemoScopedVariant missing;
    EXPECT_EQ(bag.GetProperty(L"Never", &missing), VEMO_NOT_FOUND);
    EXPECT_EQ(bag.GetProperty(L"value10", &missing), VEMO_NOT_FOUND) << "names are exact";
    EXPECT_EQ(bag.GetProperty(nullptr, &missing), VEMO_INVALID_POINTER);
    EXPECT_EQ(bag.GetProperty(L"Value2", nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(bag.SetProperty(nullptr, VemoScopedVariant(1)), VEMO_INVALID_POINTER);
    EXPECT_TRUE(bag.HasProperty(L"Value2"));
    EXPECT_FALSE(bag.HasProperty(L"Never"));
    EXPECT_FALSE(bag.HasProperty(nullptr));

    EXPECT_EQ(bag.Clear(), VEMO_OK);
    EXPECT_EQ(bag.GetPropertyCount(), 0u);
    EXPECT_EQ(object.QueryRefCount(), 2u);
}

TEST(VemoPropertyStorageImplTest, EveryStoreNotifiesObserversOnly) {
    Bag bag;
    CountingObserver observer;
    bag.AddObserver(&observer);
    bag.AddObserver(&observer);
    EXPECT_EQ(bag.SetProperty(L"Rate", VemoScopedVariant(5)), VEMO_OK);
    EXPECT_EQ(bag.SetProperty(L"Rate", VemoScopedVariant(5)), VEMO_OK);
    const std::vector<std::wstring> expected = {L"Rate", L"Rate"};
    EXPECT_EQ(observer.m_Names, expected);
    EXPECT_TRUE(bag.m_Hooks.empty()) << "the change hook is not called on a store";

    bag.RemoveObserver(&observer);
    EXPECT_EQ(bag.SetProperty(L"Rate", VemoScopedVariant(6)), VEMO_OK);
    EXPECT_EQ(observer.m_Names.size(), 2u);
}

TEST(VemoPropertyStorageImplTest, IndexAccessIsOrderedAndChecked) {
    Bag bag;
    const wchar_t* names[] = {L"bitrate", L"FrameRate", L"Bitrate", L"Frame"};
    for (const wchar_t* name : names) {
        ASSERT_EQ(bag.SetProperty(name, VemoScopedVariant(name)), VEMO_OK);
    }
    const std::vector<std::wstring> expected = {L"Bitrate", L"Frame", L"FrameRate", L"bitrate"};
    ASSERT_EQ(bag.GetPropertyCount(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        wchar_t name[16];
        VemoScopedVariant value;
        ASSERT_EQ(bag.GetPropertyAt(i, name, 16, &value), VEMO_OK);
        EXPECT_EQ(std::wstring(name), expected[i]);
        EXPECT_EQ(std::wstring(value.wstringValue), expected[i]);
    }
    wchar_t shortName[4];
    VemoScopedVariant value;
    ASSERT_EQ(bag.GetPropertyAt(2, shortName, 4, &value), VEMO_OK);
    EXPECT_EQ(std::wstring(shortName), L"Fra");

    // UTF-16 order: a surrogate pair sorts before U+FF21.
    Bag wide;
    ASSERT_EQ(wide.SetProperty(L"\uff21", VemoScopedVariant(int64_t{1})), VEMO_OK);
    ASSERT_EQ(wide.SetProperty(L"\U0001f600", VemoScopedVariant(int64_t{2})), VEMO_OK);
    VemoScopedVariant first;
    ASSERT_EQ(wide.GetPropertyAt(0, shortName, 4, &first), VEMO_OK);
    EXPECT_EQ(std::wstring(shortName), L"\U0001f600");

    struct Case {
        size_t index;
        wchar_t* pBuffer;
        size_t size;
        bool withOut;
        VEMO_RESULT result;
    };
    const Case cases[] = {
        {4, shortName, 4, true, VEMO_INVALID_ARG},
        {100, shortName, 4, true, VEMO_INVALID_ARG},
        {0, shortName, 0, true, VEMO_INVALID_ARG},
        {0, nullptr, 4, true, VEMO_INVALID_POINTER},
        {0, shortName, 4, false, VEMO_INVALID_POINTER},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        VemoScopedVariant out;
        EXPECT_EQ(bag.GetPropertyAt(c.index, c.pBuffer, c.size, c.withOut ? &out : nullptr), c.result) << c.index;
        EXPECT_EQ(out.type, VEMO_VARIANT_EMPTY);
    }
    EXPECT_FALSE(bag.HasProperty(nullptr));
    EXPECT_EQ(trace.Count("[VemoPropertyStorageImpl] Assertion failed:index < m_Properties.size()"), 2u);
    EXPECT_EQ(trace.Count("Assertion failed:nameSize != 0"), 1u);
    EXPECT_EQ(trace.Count("invalid pointer : pName"), 1u);
    EXPECT_EQ(trace.Count("invalid pointer : pValue"), 1u);
    EXPECT_EQ(trace.Count("Assertion failed:pName != NULL"), 1u);
}

TEST(VemoPropertyStorageImplTest, CopiesToAndFromDescribedStorages) {
    Bag bag;
    ASSERT_EQ(bag.SetProperty(L"Count", VemoScopedVariant("12")), VEMO_OK);
    ASSERT_EQ(bag.SetProperty(L"Label", VemoScopedVariant(VemoFloatSize{1, 2})), VEMO_OK);

    // The described storage converts what it can; a value it cannot take (4) is skipped.
    Described described;
    ASSERT_EQ(described.SetProperty(L"Label", VemoScopedVariant(L"set")), VEMO_OK);
    EXPECT_EQ(bag.CopyTo(&described, true), VEMO_OK);
    EXPECT_EQ(GetPropertyWString(&described, L"Count"), L"12");
    EXPECT_EQ(GetPropertyWString(&described, L"Label"), L"none");

    // An undeclared name is another refusal: the copy stops there.
    ASSERT_EQ(bag.SetProperty(L"Extra", VemoScopedVariant(int64_t{1})), VEMO_OK);
    EXPECT_EQ(bag.AddTo(&described, true, false), VEMO_NOT_FOUND);

    // The other way the bag takes every value as it is, after being emptied.
    Bag copy;
    ASSERT_EQ(copy.SetProperty(L"Old", VemoScopedVariant(int64_t{1})), VEMO_OK);
    EXPECT_EQ(described.CopyTo(&copy, false), VEMO_OK);
    EXPECT_EQ(copy.GetPropertyCount(), 2u);
    EXPECT_FALSE(copy.HasProperty(L"Old"));
    VemoScopedVariant count;
    EXPECT_EQ(copy.GetProperty(L"Count", &count), VEMO_OK);
    EXPECT_EQ(count.type, VEMO_VARIANT_INT64);
    EXPECT_EQ(count.int64Value, 12);

    // Without overwrite a name already present stays.
    ASSERT_EQ(copy.SetProperty(L"Count", VemoScopedVariant(99)), VEMO_OK);
    EXPECT_EQ(bag.AddTo(&copy, false, false), VEMO_OK);
    EXPECT_EQ(GetPropertyWString(&copy, L"Count"), L"99");
    EXPECT_TRUE(copy.HasProperty(L"Extra"));

    EXPECT_EQ(bag.CopyTo(&bag, false), VEMO_OK);
    EXPECT_EQ(bag.GetPropertyCount(), 3u);
    EXPECT_EQ(bag.AddTo(nullptr, true, false), VEMO_INVALID_POINTER);
    EXPECT_EQ(bag.CopyTo(nullptr, false), VEMO_INVALID_POINTER);
}

TEST(VemoPropertyStorageImplTest, CountedBagAnswersTheStorageOnly) {
    Counted* pObject = new Counted;
    pObject->Acquire();
    auto* pBag = new Bag;
    pBag->Acquire();
    ASSERT_EQ(pBag->SetProperty(L"Object", VemoScopedVariant(static_cast<VemoInterface*>(pObject))), VEMO_OK);
    struct Case {
        VemoGuid iid;
        VEMO_RESULT result;
    };
    const Case cases[] = {
        {VemoInterface::IID(), VEMO_OK},
        {VemoPropertyStorage::IID(), VEMO_OK},
        {VemoPropertyStorageEx::IID(), VEMO_NO_INTERFACE},
    };
    for (const Case& c : cases) {
        void* pOut = nullptr;
        EXPECT_EQ(pBag->QueryInterface(c.iid, &pOut), c.result);
        if (pOut != nullptr) {
            EXPECT_EQ(pBag->QueryRefCount(), 2u);
            static_cast<VemoInterface*>(pOut)->Release();
        }
    }
    EXPECT_EQ(pObject->QueryRefCount(), 2u);
    EXPECT_EQ(pBag->Release(), 0u);
    EXPECT_EQ(pObject->QueryRefCount(), 1u) << "the last release freed every value";
    pObject->Release();
}

}  // namespace

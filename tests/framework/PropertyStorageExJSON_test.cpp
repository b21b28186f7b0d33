#include "PropertyStorageExJSON.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "JSONHelpers.h"
#include "TempFolder.h"
#include "TraceCapture.h"
#include "VemoPropertyStorageExImpl.h"
#include "VemoTaskMemory.h"

namespace {

using namespace vemo;
using NodePtr = VemoInterfacePtr_T<JSONParser::Node>;
using ParserPtr = VemoInterfacePtr_T<JSONParser>;
typedef std::shared_ptr<VemoPropertyInfoImpl> InfoPtr;

class Thing final : public VemoInterfaceImpl<VemoInterface> {};

const VemoEnumDescriptionEntry kModes[] = {{0, L"Off"}, {1, L"On"}, {2, L"Auto"}, {-3, L"Minus"}, {0, nullptr}};

InfoPtr Info(const wchar_t* name, VEMO_VARIANT_TYPE type, const VemoVariant& defaultValue,
             uint32_t access = VEMO_PROPERTY_ACCESS_READ_WRITE, const VemoVariant& minValue = VemoScopedVariant(),
             const VemoVariant& maxValue = VemoScopedVariant()) {
    return std::make_shared<VemoPropertyInfoImpl>(name, L"", type, 0, defaultValue, minValue, maxValue, access);
}

// One property of every type, an enum, a bounded number and a run-time value.
class SettingsStorage final : public VemoInterfaceImpl<VemoPropertyStorageExImpl<VemoPropertyStorageEx>> {
public:
    SettingsStorage() {
        const InfoPtr infos[] = {
            Info(L"Flag", VEMO_VARIANT_BOOL, VemoScopedVariant(false)),
            // An empty bound of an int64 would convert to 0: give the full range.
            Info(L"Port", VEMO_VARIANT_INT64, VemoScopedVariant(1235), VEMO_PROPERTY_ACCESS_READ_WRITE,
                 VemoScopedVariant(INT64_MIN), VemoScopedVariant(INT64_MAX)),
            Info(L"Bitrate", VEMO_VARIANT_INT64, VemoScopedVariant(50), VEMO_PROPERTY_ACCESS_READ_WRITE,
                 VemoScopedVariant(0), VemoScopedVariant(100)),
            std::make_shared<VemoPropertyInfoImpl>(L"Mode", L"", VEMO_VARIANT_INT64, 0, VemoScopedVariant(1),
                                                   VemoScopedVariant(), VemoScopedVariant(), false, kModes),
            Info(L"Gamma", VEMO_VARIANT_DOUBLE, VemoScopedVariant(1.0), VEMO_PROPERTY_ACCESS_READ_WRITE,
                 VemoScopedVariant(-10.0), VemoScopedVariant(10.0)),
            Info(L"Scale", VEMO_VARIANT_FLOAT, VemoScopedVariant(1.0f), VEMO_PROPERTY_ACCESS_READ_WRITE,
                 VemoScopedVariant(-10.0f), VemoScopedVariant(10.0f)),
            Info(L"Crop", VEMO_VARIANT_RECT, VemoScopedVariant(VemoRect{0, 0, 0, 0})),
            Info(L"Resolution", VEMO_VARIANT_SIZE, VemoScopedVariant(VemoSize{1920, 1080})),
            Info(L"Offset", VEMO_VARIANT_POINT, VemoScopedVariant(VemoPoint{0, 0})),
            Info(L"FrameRate", VEMO_VARIANT_RATE, VemoScopedVariant(VemoRate{90, 1})),
            Info(L"Aspect", VEMO_VARIANT_RATIO, VemoScopedVariant(VemoRatio{16, 9})),
            Info(L"Tint", VEMO_VARIANT_COLOR, VemoScopedVariant(VemoColor{1, 2, 3, 4})),
            Info(L"Name", VEMO_VARIANT_STRING, VemoScopedVariant("default")),
            Info(L"Title", VEMO_VARIANT_WSTRING, VemoScopedVariant(L"default")),
            Info(L"Object", VEMO_VARIANT_INTERFACE, VemoScopedVariant()),
            Info(L"Area", VEMO_VARIANT_FLOAT_SIZE, VemoScopedVariant(VemoFloatSize{1, 1})),
            Info(L"Center", VEMO_VARIANT_FLOAT_POINT2D, VemoScopedVariant(VemoFloatPoint2D{0, 0})),
            Info(L"Position", VEMO_VARIANT_FLOAT_POINT3D, VemoScopedVariant(VemoFloatPoint3D{0, 0, 0})),
            Info(L"Rotation", VEMO_VARIANT_FLOAT_VECTOR4D, VemoScopedVariant(VemoFloatVector4D{0, 0, 0, 1})),
            Info(L"IsConnected", VEMO_VARIANT_BOOL, VemoScopedVariant(false), 0x4003),
        };
        for (const InfoPtr& pInfo : infos) {
            m_PropertiesInfo[pInfo->name] = pInfo;
        }
    }
};

using StoragePtr = VemoInterfacePtr_T<SettingsStorage>;

StoragePtr NewStorage() {
    StoragePtr pStorage;
    pStorage.Attach(new SettingsStorage());
    pStorage->Acquire();
    return pStorage;
}

std::string Describe(const VemoVariant& value) {
    char* pText = VariantToNarrowString(&value);
    const std::string text = pText != nullptr ? pText : "(none)";
    CoTaskMemFree(pText);
    return std::to_string(value.type) + ":" + text;
}

VemoScopedVariant ValueOf(VemoPropertyStorage* pStorage, const wchar_t* name) {
    VemoScopedVariant value;
    EXPECT_EQ(pStorage->GetProperty(name, &value), VEMO_OK);
    return value;
}

::testing::AssertionResult Same(const VemoVariant& actual, const VemoVariant& expected) {
    bool equal = false;
    if (VariantCompare(&actual, &expected, &equal) == VEMO_OK && equal) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << Describe(actual) << " is not " << Describe(expected);
}

class PropertyStorageExJSONTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateJSONParser(&m_pParser), VEMO_OK); }

    std::wstring WidePath(const std::string& name) const {
        const std::string path = m_Folder.File(name);
        return std::wstring(path.begin(), path.end());
    }

    void WriteText(const std::string& name, const std::string& text) const {
        std::FILE* pFile = std::fopen(m_Folder.File(name).c_str(), "wb");
        ASSERT_NE(pFile, nullptr);
        std::fwrite(text.data(), 1, text.size(), pFile);
        std::fclose(pFile);
    }

    // Loads "Common" of the given document text into the storage.
    void LoadText(SettingsStorage* pStorage, const std::string& text) {
        NodePtr pRoot;
        ASSERT_EQ(m_pParser->Parse(text, &pRoot), VEMO_OK) << text;
        PropertyStorageExJSON::LoadSection(pStorage, pRoot, "Common");
    }

    std::string SaveText(SettingsStorage* pStorage) {
        NodePtr pRoot;
        EXPECT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
        PropertyStorageExJSON::SaveSection(m_pParser, pRoot, pStorage, "Common");
        return m_pParser->Stringify(pRoot);
    }

    TempFolder m_Folder;
    TraceCapture m_Trace;
    ParserPtr m_pParser;
};

TEST_F(PropertyStorageExJSONTest, SavesEachTypeInItsShapeAndSkipsWhatIsNotKept) {
    StoragePtr pStorage = NewStorage();
    ASSERT_EQ(pStorage->SetProperty(L"Mode", VemoScopedVariant(2)), VEMO_OK);
    ASSERT_EQ(pStorage->SetProperty(L"Name", VemoScopedVariant("")), VEMO_OK);
    ASSERT_EQ(pStorage->SetProperty(L"Object", VemoScopedVariant(static_cast<VemoInterface*>(new Thing()))), VEMO_OK);
    EXPECT_EQ(SaveText(pStorage),
              "{\"Common\":{\"Area\":{\"height\":1,\"width\":1},\"Aspect\":{\"den\":9,\"num\":16},\"Bitrate\":50,"
              "\"Center\":{\"x\":0,\"y\":0},\"Crop\":{\"bottom\":0,\"left\":0,\"right\":0,\"top\":0},"
              "\"Flag\":false,\"FrameRate\":{\"den\":1,\"num\":90},\"Gamma\":1,\"Mode\":\"Auto\",\"Name\":\"\","
              "\"Offset\":{\"x\":0,\"y\":0},\"Port\":1235,\"Position\":{\"x\":0,\"y\":0,\"z\":0},"
              "\"Resolution\":{\"height\":1080,\"width\":1920},\"Rotation\":{\"w\":1,\"x\":0,\"y\":0,\"z\":0},"
              "\"Scale\":1,\"Title\":\"default\"}}");

    // A number without an entry is written as the number.
    const InfoPtr pLoose =
        std::make_shared<VemoPropertyInfoImpl>(L"Mode", L"", VEMO_VARIANT_INT64, 0, VemoScopedVariant(7),
                                               VemoScopedVariant(), VemoScopedVariant(), false, nullptr);
    class Loose final : public VemoInterfaceImpl<VemoPropertyStorageExImpl<VemoPropertyStorageEx>> {
    public:
        explicit Loose(const InfoPtr& pInfo) { m_PropertiesInfo[pInfo->name] = pInfo; }
    };
    VemoInterfacePtr_T<Loose> pLooseStorage;
    pLooseStorage.Attach(new Loose(pLoose));
    pLooseStorage->Acquire();
    NodePtr pRoot;
    ASSERT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
    PropertyStorageExJSON::SaveSection(m_pParser, pRoot, pLooseStorage, "S");
    EXPECT_EQ(m_pParser->Stringify(pRoot), "{\"S\":{\"Mode\":7}}");
}

TEST_F(PropertyStorageExJSONTest, SavedFileLoadsBackEveryStoredValue) {
    StoragePtr pSaved = NewStorage();
    const struct {
        const wchar_t* name;
        VemoScopedVariant value;
    } changes[] = {
        {L"Flag", VemoScopedVariant(true)},
        {L"Port", VemoScopedVariant(-9000000000LL)},
        {L"Bitrate", VemoScopedVariant(99)},
        {L"Mode", VemoScopedVariant(-3)},
        {L"Gamma", VemoScopedVariant(-2.5)},
        {L"Scale", VemoScopedVariant(0.1f)},
        {L"Crop", VemoScopedVariant(VemoRect{-1, 2, 300, 400})},
        {L"Resolution", VemoScopedVariant(VemoSize{3664, 1920})},
        {L"Offset", VemoScopedVariant(VemoPoint{-5, 7})},
        {L"FrameRate", VemoScopedVariant(VemoRate{90000, 1001})},
        {L"Aspect", VemoScopedVariant(VemoRatio{4, 3})},
        {L"Name", VemoScopedVariant("")},
        {L"Title", VemoScopedVariant(L"Caf\u00e9 \u20ac")},
        {L"Area", VemoScopedVariant(VemoFloatSize{1.5f, 0.25f})},
        {L"Center", VemoScopedVariant(VemoFloatPoint2D{-0.5f, 3.0f})},
        {L"Position", VemoScopedVariant(VemoFloatPoint3D{0.01f, 1.62f, -0.3f})},
        {L"Rotation", VemoScopedVariant(VemoFloatVector4D{0.0f, 0.7071068f, 0.0f, 0.7071068f})},
        {L"Tint", VemoScopedVariant(VemoColor{9, 9, 9, 9})},
        {L"IsConnected", VemoScopedVariant(true)},
    };
    for (const auto& change : changes) {
        ASSERT_EQ(pSaved->SetProperty(change.name, change.value), VEMO_OK) << Describe(change.value);
    }
    NodePtr pRoot;
    ASSERT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
    PropertyStorageExJSON::SaveSection(m_pParser, pRoot, pSaved, "Common");
    const std::wstring path = WidePath("settings.json");
    ASSERT_TRUE(PropertyStorageExJSON::WriteJSONFile(path, m_pParser, pRoot));

    const std::string file = ReadWholeFile(m_Folder.File("settings.json"));
    EXPECT_EQ(file.substr(0, 16), "{\n\t\"Common\" : \n\t") << file;
    EXPECT_EQ(file.find("IsConnected"), std::string::npos);
    EXPECT_EQ(file.find("Tint"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.Path()), {}), 1);  // no temporary left

    ParserPtr pParser;
    NodePtr pRead;
    ASSERT_TRUE(PropertyStorageExJSON::ReadJSONFile(path, &pParser, &pRead));
    ASSERT_TRUE(pRead);
    StoragePtr pLoaded = NewStorage();
    PropertyStorageExJSON::LoadSection(pLoaded, pRead, "Common");
    for (const auto& change : changes) {
        const bool kept = change.value.type != VEMO_VARIANT_COLOR && std::wstring(change.name) != L"IsConnected";
        const VemoScopedVariant expected = kept ? ValueOf(pSaved, change.name) : ValueOf(NewStorage(), change.name);
        EXPECT_TRUE(Same(ValueOf(pLoaded, change.name), expected)) << Describe(change.value);
    }
    EXPECT_FALSE(m_Trace.Contains("failed to"));
}

TEST_F(PropertyStorageExJSONTest, LoadSetsWhatFitsAndLeavesTheRest) {
    struct Case {
        const char* member;  // inside "Common"
        const wchar_t* name;
        VemoScopedVariant expected;
    };
    const Case cases[] = {
        {"\"Mode\":\"aUTO\"", L"Mode", VemoScopedVariant(2)},
        {"\"Mode\":\"minus\"", L"Mode", VemoScopedVariant(-3)},
        {"\"Mode\":0", L"Mode", VemoScopedVariant(0)},
        {"\"Mode\":\"2\"", L"Mode", VemoScopedVariant(2)},
        {"\"Port\":\"1236\"", L"Port", VemoScopedVariant(1236)},
        {"\"Port\":null", L"Port", VemoScopedVariant(0)},
        {"\"Port\":{\"x\":1}", L"Port", VemoScopedVariant(1235)},
        {"\"Flag\":1", L"Flag", VemoScopedVariant(true)},
        {"\"Gamma\":\"0.5\"", L"Gamma", VemoScopedVariant(0.5)},
        {"\"Crop\":{\"left\":1,\"top\":2,\"right\":3}", L"Crop", VemoScopedVariant(VemoRect{0, 0, 0, 0})},
        {"\"Crop\":{\"left\":1,\"top\":2,\"right\":3,\"bottom\":4,\"extra\":5}", L"Crop",
         VemoScopedVariant(VemoRect{1, 2, 3, 4})},
        {"\"Crop\":[1,2,3,4]", L"Crop", VemoScopedVariant(VemoRect{0, 0, 0, 0})},
        {"\"Resolution\":{\"width\":640,\"height\":{}}", L"Resolution", VemoScopedVariant(VemoSize{1920, 1080})},
        {"\"FrameRate\":{\"num\":60,\"den\":1}", L"FrameRate", VemoScopedVariant(VemoRate{60, 1})},
        {"\"Name\":\"Quest 3\"", L"Name", VemoScopedVariant("Quest 3")},
        {"\"Name\":null", L"Name", VemoScopedVariant("default")},
        {"\"Title\":\"\xc3\xa9t\xc3\xa9\"", L"Title", VemoScopedVariant(L"\u00e9t\u00e9")},
        {"\"Rotation\":{\"x\":1,\"y\":2,\"z\":3}", L"Rotation", VemoScopedVariant(VemoFloatVector4D{0, 0, 0, 1})},
        {"\"Rotation\":{\"x\":1,\"y\":2,\"z\":3,\"w\":\"4\"}", L"Rotation",
         VemoScopedVariant(VemoFloatVector4D{1, 2, 3, 4})},
        {"\"Tint\":[1,2,3,4]", L"Tint", VemoScopedVariant(VemoColor{1, 2, 3, 4})},
        {"\"IsConnected\":true", L"IsConnected", VemoScopedVariant(true)},
        {"\"Unknown\":5", L"Port", VemoScopedVariant(1235)},
    };
    for (const Case& c : cases) {
        StoragePtr pStorage = NewStorage();
        LoadText(pStorage, std::string("{\"Common\":{") + c.member + "}}");
        EXPECT_TRUE(Same(ValueOf(pStorage, c.name), c.expected)) << c.member;
    }
}

TEST_F(PropertyStorageExJSONTest, RefusedValuesKeepTheOldOneWithAWarning) {
    StoragePtr pStorage = NewStorage();
    ASSERT_EQ(pStorage->SetProperty(L"Bitrate", VemoScopedVariant(60)), VEMO_OK);
    LoadText(pStorage, "{\"Common\":{\"Bitrate\":101,\"Port\":7,\"Mode\":\"Never\"}}");
    EXPECT_TRUE(Same(ValueOf(pStorage, L"Bitrate"), VemoScopedVariant(60)));
    EXPECT_TRUE(Same(ValueOf(pStorage, L"Port"), VemoScopedVariant(7)));
    EXPECT_TRUE(
        Same(ValueOf(pStorage, L"Mode"), VemoScopedVariant(0)));  // no such name: read as the number 0, which is "Off"
    EXPECT_TRUE(m_Trace.Contains("failed to set property Bitrate for section Common err=5")) << m_Trace.Log();
    EXPECT_EQ(m_Trace.Count("failed to set property"), 1u);
}

TEST_F(PropertyStorageExJSONTest, MissingSectionsAndFilesChangeNothing) {
    StoragePtr pStorage = NewStorage();
    LoadText(pStorage, "{\"Audio\":{\"Port\":1}}");
    EXPECT_TRUE(Same(ValueOf(pStorage, L"Port"), VemoScopedVariant(1235)));
    EXPECT_TRUE(m_Trace.Contains("Parsing settings.json: missing \"Common\" section")) << m_Trace.Log();
    PropertyStorageExJSON::LoadSection(pStorage, nullptr, "Common");
    PropertyStorageExJSON::LoadSection(nullptr, nullptr, "Common");
    EXPECT_EQ(m_Trace.Count("missing \"Common\" section"), 2u);

    ParserPtr pParser;
    NodePtr pRoot;
    EXPECT_FALSE(PropertyStorageExJSON::ReadJSONFile(WidePath("absent.json"), &pParser, &pRoot));
    EXPECT_FALSE(pRoot);
    EXPECT_TRUE(m_Trace.Contains("Failed to open setting file with path: " + m_Folder.File("absent.json")));
    EXPECT_FALSE(PropertyStorageExJSON::ReadJSONFile(WidePath(""), &pParser, &pRoot));  // a folder
    EXPECT_TRUE(m_Trace.Contains("Failed to open setting file with path: " + m_Folder.Path() + "/\n"));
    WriteText("huge.json", "{\"Common\":{}}" + std::string(PropertyStorageExJSON::kMaxSettingsFileBytes, ' '));
    EXPECT_FALSE(PropertyStorageExJSON::ReadJSONFile(WidePath("huge.json"), &pParser, &pRoot));
    EXPECT_TRUE(m_Trace.Contains("huge.json is larger than 1048576 bytes")) << m_Trace.Log();

    // A text that does not parse reads as a document without sections.
    const struct {
        const char* text;
        const char* trace;
    } broken[] = {
        {"no braces at all", "(error 2 at offset 0)"},
        {"{\"Common\":{\"Port\":1,\"Port\":2}}", "(error 7 at offset 20)"},
        {"", "(error 2 at offset"},
    };
    for (const auto& c : broken) {
        WriteText("broken.json", c.text);
        m_Trace.Clear();
        ASSERT_TRUE(PropertyStorageExJSON::ReadJSONFile(WidePath("broken.json"), &pParser, &pRoot)) << c.text;
        ASSERT_TRUE(pRoot);
        EXPECT_EQ(pRoot->GetElementCount(), 0u);
        EXPECT_TRUE(m_Trace.Contains("Failed to parse setting file with path: ")) << m_Trace.Log();
        EXPECT_TRUE(m_Trace.Contains(c.trace)) << m_Trace.Log();
        PropertyStorageExJSON::LoadSection(pStorage, pRoot, "Common");
        EXPECT_TRUE(Same(ValueOf(pStorage, L"Port"), VemoScopedVariant(1235)));
    }
}

TEST_F(PropertyStorageExJSONTest, TextThatCannotReadBackIsNotSaved) {
    StoragePtr pStorage = NewStorage();
    ASSERT_EQ(pStorage->SetProperty(L"Name", VemoScopedVariant("say \"hi\"")), VEMO_OK);
    ASSERT_EQ(pStorage->SetProperty(L"Title", VemoScopedVariant(L"C:\\dir\\")), VEMO_OK);
    ASSERT_EQ(pStorage->SetProperty(L"Port", VemoScopedVariant(4242)), VEMO_OK);
    const std::string text = SaveText(pStorage);
    EXPECT_EQ(text.find("Name"), std::string::npos);
    EXPECT_EQ(text.find("Title"), std::string::npos);
    EXPECT_TRUE(m_Trace.Contains("property Name for section Common holds text that cannot be saved"));
    StoragePtr pLoaded = NewStorage();
    LoadText(pLoaded, text);
    EXPECT_TRUE(Same(ValueOf(pLoaded, L"Port"), VemoScopedVariant(4242)));
}

TEST_F(PropertyStorageExJSONTest, WritingReplacesTheFileWhole) {
    const std::wstring path = WidePath("settings.json");
    WriteText("settings.json", "{\"old\":1}");
    NodePtr pRoot;
    ASSERT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
    JSONPutInt32(m_pParser, pRoot, "new", 2);
    ASSERT_TRUE(PropertyStorageExJSON::WriteJSONFile(path, m_pParser, pRoot));
    EXPECT_EQ(ReadWholeFile(m_Folder.File("settings.json")), "{\n\t\"new\" : 2\n}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.Path()), {}), 1);  // no temporary left

    // No folder: nothing written, and the caller is told.
    EXPECT_FALSE(PropertyStorageExJSON::WriteJSONFile(WidePath("missing/settings.json"), m_pParser, pRoot));
    EXPECT_FALSE(PropertyStorageExJSON::WriteJSONFile(path, m_pParser, nullptr));
    EXPECT_EQ(ReadWholeFile(m_Folder.File("settings.json")), "{\n\t\"new\" : 2\n}");
}

TEST_F(PropertyStorageExJSONTest, SavingKeepsTheFilesRightsAndTheLinkToIt) {
    NodePtr pRoot;
    ASSERT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
    JSONPutInt32(m_pParser, pRoot, "new", 2);
    const std::string file = m_Folder.File("private.json");
    WriteText("private.json", "{}");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const std::string link = m_Folder.File("settings.json");
    std::filesystem::create_symlink(file, link);

    ASSERT_TRUE(PropertyStorageExJSON::WriteJSONFile(WidePath("settings.json"), m_pParser, pRoot));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(file), "{\n\t\"new\" : 2\n}");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.Path()), {}), 2);  // no temporary left
}

TEST_F(PropertyStorageExJSONTest, WritingRefusesATextThatTheNextReadWouldRefuse) {
    const std::wstring path = WidePath("settings.json");
    WriteText("settings.json", "{\"old\":1}");
    // A document whose settings text is `bytes` long: one string member.
    const auto document = [this](size_t bytes) {
        NodePtr pRoot;
        EXPECT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
        JSONPutString(m_pParser, pRoot, "k", "x");
        const size_t frame = m_pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0).size() - 1;
        EXPECT_EQ(m_pParser->CreateNode(&pRoot), VEMO_OK);
        JSONPutString(m_pParser, pRoot, "k", std::string(bytes - frame, 'x'));
        EXPECT_EQ(m_pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0).size(), bytes);
        return pRoot;
    };
    const size_t bound = PropertyStorageExJSON::kMaxSettingsFileBytes;

    EXPECT_FALSE(PropertyStorageExJSON::WriteJSONFile(path, m_pParser, document(bound + 1)));
    EXPECT_EQ(ReadWholeFile(m_Folder.File("settings.json")), "{\"old\":1}");
    EXPECT_TRUE(m_Trace.Contains("settings.json not written: its text is larger than 1048576 bytes")) << m_Trace.Log();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.Path()), {}), 1);

    ASSERT_TRUE(PropertyStorageExJSON::WriteJSONFile(path, m_pParser, document(bound)));
    EXPECT_EQ(ReadWholeFile(m_Folder.File("settings.json")).size(), bound);
    ParserPtr pParser;
    NodePtr pRoot;
    ASSERT_TRUE(PropertyStorageExJSON::ReadJSONFile(path, &pParser, &pRoot));
    EXPECT_EQ(pParser->Stringify(pRoot, JSONParser::kSettingsFormat, 0).size(), bound);  // read back whole
}

}  // namespace

#include <gtest/gtest.h>

#include <string>

#include "RuntimeLibrary.h"
#include "TempFolder.h"

namespace vemo::test {
namespace {

using FactoryTest = RuntimeTest;

TEST_F(FactoryTest, ComponentsAreDispatchedByIdentifier) {
    struct Case {
        const wchar_t* id;
        VEMO_RESULT expected;
    };
    // The encoders and the converter come from the FFmpeg component library
    // beside the runtime; an unknown identifier is not found.
    for (const Case& c : {Case{L"VemoVideoConverter", VEMO_OK}, Case{L"VemoVideoEncoderHmx_AVC", VEMO_OK},
                          Case{L"VemoVideoEncoderHW_HEVC", VEMO_OK}, Case{L"VemoVideoEncoderHW_AV1", VEMO_OK},
                          Case{L"VemoVideoEncoderHW_AVC", VEMO_NOT_FOUND}, Case{L"", VEMO_NOT_FOUND},
                          Case{L"vemovideoconverter", VEMO_NOT_FOUND}}) {
        VemoComponent* pComponent = reinterpret_cast<VemoComponent*>(0x1);
        EXPECT_EQ(factory->CreateComponent(context, c.id, &pComponent), c.expected) << c.id;
        EXPECT_EQ(pComponent != nullptr, c.expected == VEMO_OK) << c.id;
        if (c.expected == VEMO_OK && pComponent != nullptr) {
            EXPECT_EQ(pComponent->GetContext(), context);
            pComponent->Release();
        }
    }
    VemoComponent* pComponent = nullptr;
    EXPECT_EQ(factory->CreateComponent(nullptr, L"VemoVideoConverter", &pComponent), VEMO_INVALID_ARG);
    EXPECT_EQ(factory->CreateComponent(context, nullptr, &pComponent), VEMO_INVALID_ARG);
    EXPECT_EQ(factory->CreateComponent(context, L"VemoVideoConverter", nullptr), VEMO_INVALID_ARG);
}

// The runtime writes its own lines through its own trace object.
TEST_F(FactoryTest, AnUnknownIdentifierIsTracedByTheRuntimeItself) {
    TempFolder folder;
    VemoTrace* pTrace = nullptr;
    ASSERT_EQ(factory->GetTrace(&pTrace), VEMO_OK);
    const std::string path = folder.File("runtime.log");
    const std::wstring widePath(path.begin(), path.end());
    ASSERT_EQ(pTrace->SetPath(widePath.c_str()), VEMO_OK);
    const bool fileWas = pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, true);
    const bool debugOutputWas = pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, false);
    const int32_t levelWas = pTrace->SetGlobalLevel(VEMO_TRACE_WARNING);

    VemoComponent* pComponent = nullptr;
    EXPECT_EQ(factory->CreateComponent(context, L"NoSuchComponent", &pComponent), VEMO_NOT_FOUND);

    pTrace->SetGlobalLevel(levelWas);
    pTrace->EnableWriter(VEMO_TRACE_WRITER_DEBUG_OUTPUT, debugOutputWas);
    pTrace->EnableWriter(VEMO_TRACE_WRITER_FILE, fileWas);
    pTrace->SetPath(L"");
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("Warning [VemoFactoryImpl] CreateComponent() - unknown component NoSuchComponent"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace vemo::test

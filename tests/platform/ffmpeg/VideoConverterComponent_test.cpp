/*
 * Exercises the VemoVideoConverter component with GoogleTest: colour values, crop and tags, reuse
 * of outputs, Direct3D 11 textures, scaling and result codes. The fixture loads a runtime and
 * creates a new converter for each test, and the test body checks the creation result before using
 * it. A conversion then follows one path: properties are set, Init fixes the input format and
 * size, ConvertOne submits a surface and takes the output, and SampleAt reads single samples from
 * the output planes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "D3D11StandIn.h"
#include "FfmpegTestSupport.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace {

using namespace vemo;
using vemo::fftest::RuntimeContext;

// Reads one sample relative to the plane's crop. Here x counts samples and not pixels: in an
// interleaved chroma plane, x = 8 is the U of pair 4 and x = 9 its V. The plane must be readable
// through a plain pointer, so a texture has to be converted to host memory first.
uint16_t SampleAt(VemoPlane* pPlane, int32_t x, int32_t y, int32_t sampleBytes) {
    const auto* p = static_cast<const uint8_t*>(pPlane->GetNative()) +
                    static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
                    static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes() + x * sampleBytes;
    if (sampleBytes == 1) {
        return *p;
    }
    uint16_t value;
    // Copying the two bytes avoids reading a uint16_t through a byte pointer that may not be
    // aligned for it.
    std::memcpy(&value, p, 2);
    return value;
}

class VideoConverterComponentTest : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body. The creation result is just
    // stored, so each test asserts m_Created before it touches m_pConverter.
    void SetUp() override {
        ASSERT_TRUE(m_Runtime.Ok());
        m_pConverter = m_Runtime.Create(L"VemoVideoConverter", &m_Created);
    }

    // Converts one surface and hands back the output.
    VemoInterfacePtr_T<VemoSurface> ConvertOne(VemoSurface* pInput) {
        // EXPECT is used because ASSERT macros need a function returning void. Callers therefore
        // check the returned pointer themselves. One submission is paired with one query, so
        // outputs do not pile up between calls.
        EXPECT_EQ(m_pConverter->SubmitInput(pInput), VEMO_OK);
        VemoInterfacePtr_T<VemoData> pData;
        EXPECT_EQ(m_pConverter->QueryOutput(&pData), VEMO_OK);
        return VemoInterfacePtr_T<VemoSurface>::QueryFrom(pData);
    }

    // Declared before the converter, so it is destroyed after it: the component is released while
    // its runtime is still loaded.
    RuntimeContext m_Runtime;
    VEMO_RESULT m_Created = VEMO_FAIL;
    VemoInterfacePtr_T<VemoComponent> m_pConverter;
};

// BT.709 limited range: Y 16..235, chroma 16..240 around 128.
TEST_F(VideoConverterComponentTest, ColoursComeOutAsBt709LimitedRange) {
    ASSERT_EQ(m_Created, VEMO_OK);
    struct Case {
        VEMO_SURFACE_FORMAT input;
        VEMO_SURFACE_FORMAT output;
        uint8_t r, g, b;
        int y, u, v;  // 8-bit values
    };
    // Pure red gives Y = 16 + 219 * 0.2126, about 63, U about 102 and V = 128 + 112 = 240. Red
    // appears as both RGBA and BGRA with the same expected values, which would expose swapped red
    // and blue channels.
    const Case cases[] = {
        {VEMO_SURFACE_RGBA, VEMO_SURFACE_NV12, 255, 255, 255, 235, 128, 128},
        {VEMO_SURFACE_RGBA, VEMO_SURFACE_NV12, 0, 0, 0, 16, 128, 128},
        {VEMO_SURFACE_RGBA, VEMO_SURFACE_NV12, 255, 0, 0, 63, 102, 240},
        {VEMO_SURFACE_BGRA, VEMO_SURFACE_NV12, 255, 0, 0, 63, 102, 240},
        {VEMO_SURFACE_BGRA, VEMO_SURFACE_NV12, 0, 0, 255, 32, 240, 118},
        {VEMO_SURFACE_RGBA, VEMO_SURFACE_P010, 255, 255, 255, 235, 128, 128},
        {VEMO_SURFACE_RGBA, VEMO_SURFACE_P010, 255, 0, 0, 63, 102, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.input << "->" << c.output << " " << int(c.r) << "," << int(c.g) << ","
                                          << int(c.b));
        // One converter serves every case, and it has to leave its previous setup before it takes
        // a new output format and Init. The result is not checked, because on the first pass
        // nothing has been initialised yet.
        m_pConverter->Terminate();
        ASSERT_EQ(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT, int64_t{c.output}),
                  VEMO_OK);
        ASSERT_EQ(m_pConverter->Init(c.input, 64, 32), VEMO_OK);
        VemoInterfacePtr_T<VemoSurface> pInput = fftest::MakeSurface(m_Runtime.Get(), c.input, 64, 32);
        ASSERT_TRUE(pInput);
        fftest::FillColor(pInput, c.r, c.g, c.b);
        VemoInterfacePtr_T<VemoSurface> pOutput = ConvertOne(pInput);
        ASSERT_TRUE(pOutput);
        EXPECT_EQ(pOutput->GetFormat(), c.output);
        const int32_t bytes = c.output == VEMO_SURFACE_P010 ? 2 : 1;
        // P010 white luma is 235 * 4 = 940 as a 10-bit value, stored as 940 << 6 = 60160. Shifting
        // that right by 8 gives 235 again, so one table of 8-bit values serves both formats.
        const int shift = c.output == VEMO_SURFACE_P010 ? 8 : 0;  // 10 bits in the top of 16
        VemoPlane* pLuma = pOutput->GetPlaneAt(0);
        VemoPlane* pChroma = pOutput->GetPlaneAt(1);
        // A difference of one is allowed for rounding in the conversion.
        EXPECT_NEAR(SampleAt(pLuma, 10, 10, bytes) >> shift, c.y, 1);
        EXPECT_NEAR(SampleAt(pChroma, 8, 4, bytes) >> shift, c.u, 1);
        EXPECT_NEAR(SampleAt(pChroma, 9, 4, bytes) >> shift, c.v, 1);
    }
}

TEST_F(VideoConverterComponentTest, CropSelectsTheEyeAndTagsReachTheOutput) {
    ASSERT_EQ(m_Created, VEMO_OK);
    ASSERT_EQ(m_pConverter->Init(VEMO_SURFACE_RGBA, 128, 64), VEMO_OK);
    VemoInterfacePtr_T<VemoSurface> pInput = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_RGBA, 128, 64);
    ASSERT_TRUE(pInput);
    // Black around the crop makes a lost offset visible: reading from the surface's left edge
    // would give a luma of 16 where 235 is expected.
    fftest::FillColor(pInput, 0, 0, 0);
    // The right half white: the right eye.
    ASSERT_EQ(pInput->SetCrop(64, 0, 64, 64), VEMO_OK);
    fftest::FillColor(pInput, 255, 255, 255);
    pInput->SetPts(12345);
    vemo::SetProperty(pInput.GetPtr(), L"SensorPTS", int64_t{777});
    vemo::SetProperty(pInput.GetPtr(), L"NerinPTSDiscontinuity", true);

    VemoInterfacePtr_T<VemoSurface> pOutput = ConvertOne(pInput);
    ASSERT_TRUE(pOutput);
    VemoPlane* pLuma = pOutput->GetPlaneAt(0);
    EXPECT_EQ(pLuma->GetWidth(), 64);
    EXPECT_EQ(pLuma->GetHeight(), 64);
    // Opposite corners are read, so a crop shifted or cut short on either side would show up as
    // black.
    EXPECT_NEAR(SampleAt(pLuma, 0, 0, 1), 235, 1);
    EXPECT_NEAR(SampleAt(pLuma, 63, 63, 1), 235, 1);
    EXPECT_EQ(pOutput->GetPts(), 12345);
    EXPECT_EQ(fftest::TagOf(pOutput, L"SensorPTS"), 777);
    bool discontinuity = false;
    EXPECT_EQ(vemo::GetProperty(pOutput.GetPtr(), L"NerinPTSDiscontinuity", &discontinuity), VEMO_OK);
    EXPECT_TRUE(discontinuity);
    // This test puts no primaries tag on the input, so the value has to come from the conversion.
    EXPECT_EQ(fftest::TagOf(pOutput, VEMO_SURFACE_COLOR_PRIMARIES), VEMO_COLOR_PRIMARIES_BT709);
}

// Output surfaces are reused once let go, without the tags of their last frame;
// one still held is never written again.
TEST_F(VideoConverterComponentTest, ReusedOutputsCarryOnlyTheirOwnFrame) {
    ASSERT_EQ(m_Created, VEMO_OK);
    ASSERT_EQ(m_pConverter->Init(VEMO_SURFACE_RGBA, 64, 32), VEMO_OK);
    VemoInterfacePtr_T<VemoSurface> pInput = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_RGBA, 64, 32);
    ASSERT_TRUE(pInput);
    fftest::FillColor(pInput, 255, 255, 255);
    vemo::SetProperty(pInput.GetPtr(), L"OnlyOnFirst", int64_t{1});
    VemoInterfacePtr_T<VemoSurface> pHeld = ConvertOne(pInput);
    ASSERT_TRUE(pHeld);
    // Kept for comparing addresses. pHeld still owns the surface at that point, so the allocator
    // cannot have given the same address to another object.
    VemoSurface* pFirst = pHeld.GetPtr();

    VemoInterfacePtr_T<VemoSurface> pSecondInput = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_RGBA, 64, 32);
    ASSERT_TRUE(pSecondInput);
    fftest::FillColor(pSecondInput, 0, 0, 0);
    VemoInterfacePtr_T<VemoSurface> pSecond = ConvertOne(pSecondInput);
    ASSERT_TRUE(pSecond);
    EXPECT_NE(pSecond.GetPtr(), pFirst) << "a held output is not reused";
    EXPECT_NEAR(SampleAt(pHeld->GetPlaneAt(0), 5, 5, 1), 235, 1) << "the held output keeps its picture";
    // Both outputs are let go before the third conversion, which may then take up either surface.
    // Its input never had the OnlyOnFirst tag, so the fallback of -1 shows that nothing was left
    // over from the first frame.
    pHeld.Reset();
    pSecond.Reset();

    VemoInterfacePtr_T<VemoSurface> pThird = ConvertOne(pSecondInput);
    ASSERT_TRUE(pThird);
    EXPECT_EQ(fftest::TagOf(pThird, L"OnlyOnFirst"), -1);
    EXPECT_NEAR(SampleAt(pThird->GetPlaneAt(0), 5, 5, 1), 16, 1);
}

// The host's frames come as Direct3D 11 textures: read in place, and the
// converted frame goes into a texture when asked.
TEST_F(VideoConverterComponentTest, ConvertsDirect3D11Textures) {
    ASSERT_EQ(m_Created, VEMO_OK);
    ASSERT_EQ(m_Runtime.Get()->InitDX11(nullptr, VEMO_DX11_0), VEMO_OK);
    auto* pDevice = static_cast<ID3D11Device*>(m_Runtime.Get()->GetDX11Device(VEMO_DX11_0));
    ASSERT_NE(pDevice, nullptr);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 64;
    desc.Height = 32;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    ID3D11Texture2D* pTexture = nullptr;
    ASSERT_EQ(pDevice->CreateTexture2D(&desc, nullptr, &pTexture), S_OK);
    D3D11_HOST_MEMORY memory{};
    // GetHostMemory is not a standard Direct3D 11 call. It gives the test a direct pointer to the
    // texels, so they can be filled without a staging copy.
    ASSERT_EQ(pTexture->GetHostMemory(&memory), S_OK);
    for (uint32_t y = 0; y < desc.Height; ++y) {
        for (uint32_t x = 0; x < desc.Width; ++x) {
            // Rows are stepped by RowPitch, because a texture row may be longer than its 64 * 4 =
            // 256 bytes of pixels.
            uint8_t* p = memory.pData + y * memory.RowPitch + x * 4;
            p[0] = 255;  // red
            p[1] = 0;
            p[2] = 0;
            p[3] = 255;
        }
    }
    VemoInterfacePtr_T<VemoSurface> pInput;
    ASSERT_EQ(m_Runtime.Get()->CreateSurfaceFromDX11Native(pTexture, &pInput), VEMO_OK);
    // The test gives up its own reference here, and from now on relies on pInput to keep the
    // texture alive.
    pTexture->Release();
    ASSERT_EQ(pInput->GetMemoryType(), VEMO_MEMORY_DX11);
    ASSERT_EQ(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_MEMORY_TYPE,
                                int64_t{VEMO_MEMORY_DX11}),
              VEMO_OK);
    ASSERT_EQ(m_pConverter->Init(pInput->GetFormat(), 64, 32), VEMO_OK);
    VemoInterfacePtr_T<VemoSurface> pOutput = ConvertOne(pInput);
    ASSERT_TRUE(pOutput);
    EXPECT_EQ(pInput->GetMemoryType(), VEMO_MEMORY_DX11) << "the input is left as it was";
    EXPECT_EQ(pOutput->GetMemoryType(), VEMO_MEMORY_DX11);

    // The encoder reads the converted texture in place too.
    VemoInterfacePtr_T<VemoComponent> pEncoder = m_Runtime.Create(L"VemoVideoEncoderHmx_AVC");
    ASSERT_TRUE(pEncoder);
    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_NV12, 64, 32), VEMO_OK);
    EXPECT_EQ(pEncoder->SubmitInput(pOutput), VEMO_OK);
    // The order matters: the encoder has to be given the output while it is still a texture, and
    // SampleAt can read it only after the move to host memory. The values are those of red, luma
    // 63 and V 240, with the odd index 9 selecting V.
    ASSERT_EQ(pOutput->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    EXPECT_NEAR(SampleAt(pOutput->GetPlaneAt(0), 3, 3, 1), 63, 1);
    EXPECT_NEAR(SampleAt(pOutput->GetPlaneAt(1), 9, 3, 1), 240, 1);
}

TEST_F(VideoConverterComponentTest, ScalesToTheOutputSize) {
    ASSERT_EQ(m_Created, VEMO_OK);
    ASSERT_EQ(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_SIZE,
                                VemoScopedVariant(VemoSize{32, 16})),
              VEMO_OK);
    ASSERT_EQ(m_pConverter->Init(VEMO_SURFACE_BGRA, 64, 32), VEMO_OK);
    VemoInterfacePtr_T<VemoSurface> pInput = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_BGRA, 64, 32);
    ASSERT_TRUE(pInput);
    fftest::FillColor(pInput, 255, 255, 255);
    VemoInterfacePtr_T<VemoSurface> pOutput = ConvertOne(pInput);
    ASSERT_TRUE(pOutput);
    // The luma plane has to report the requested 32x16 and not the 64x32 given to Init.
    EXPECT_EQ(pOutput->GetPlaneAt(0)->GetWidth(), 32);
    EXPECT_EQ(pOutput->GetPlaneAt(0)->GetHeight(), 16);
}

TEST_F(VideoConverterComponentTest, BadArgumentsGiveResultCodes) {
    ASSERT_EQ(m_Created, VEMO_OK);
    VemoInterfacePtr_T<VemoData> pData;
    // Before Init the missing setup is reported first, even for a null input. The same null gives
    // VEMO_INVALID_ARG once the converter is initialised.
    EXPECT_EQ(m_pConverter->QueryOutput(&pData), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(m_pConverter->SubmitInput(nullptr), VEMO_NOT_INITIALIZED);
    // An input format that is not accepted, an empty width and a height of 1048576 are each
    // refused. The converter must stay usable afterwards, as a later Init on the same object has
    // to succeed.
    EXPECT_NE(m_pConverter->Init(VEMO_SURFACE_NV12, 64, 32), VEMO_OK);
    EXPECT_NE(m_pConverter->Init(VEMO_SURFACE_RGBA, 0, 32), VEMO_OK);
    EXPECT_NE(m_pConverter->Init(VEMO_SURFACE_RGBA, 64, 1 << 20), VEMO_OK);
    // A value of 1000 is refused when the property is set, whereas YUY2 is accepted there and
    // refused by Init.
    EXPECT_NE(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT, int64_t{1000}), VEMO_OK);
    ASSERT_EQ(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT,
                                int64_t{VEMO_SURFACE_YUY2}),
              VEMO_OK);
    EXPECT_EQ(m_pConverter->Init(VEMO_SURFACE_RGBA, 64, 32), VEMO_NOT_SUPPORTED);
    // The output format is put back, since the property would otherwise make the next Init fail as
    // well.
    ASSERT_EQ(vemo::SetProperty(m_pConverter.GetPtr(), VEMO_VIDEO_CONVERTER_OUTPUT_FORMAT,
                                int64_t{VEMO_SURFACE_NV12}),
              VEMO_OK);
    ASSERT_EQ(m_pConverter->Init(VEMO_SURFACE_RGBA, 64, 32), VEMO_OK);
    EXPECT_EQ(m_pConverter->QueryOutput(&pData), VEMO_REPEAT);
    EXPECT_EQ(m_pConverter->SubmitInput(nullptr), VEMO_INVALID_ARG);
    VemoInterfacePtr_T<VemoSurface> pWrong = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_BGRA, 64, 32);
    ASSERT_TRUE(pWrong);
    // The size matches the one given to Init, so the format alone causes the refusal.
    EXPECT_EQ(m_pConverter->SubmitInput(pWrong), VEMO_INVALID_ARG);
    // Outputs nobody takes fill the queue: the caller is told, nothing grows.
    VemoInterfacePtr_T<VemoSurface> pInput = fftest::MakeSurface(m_Runtime.Get(), VEMO_SURFACE_RGBA, 64, 32);
    ASSERT_TRUE(pInput);
    VEMO_RESULT result = VEMO_OK;
    // The bound ends the loop even if the queue never fills; the result is then still VEMO_OK and
    // the check below fails.
    for (int i = 0; i < 10 && result == VEMO_OK; ++i) {
        result = m_pConverter->SubmitInput(pInput);
    }
    EXPECT_EQ(result, VEMO_INPUT_FULL);
    // Terminate has to succeed with untaken outputs still in the queue.
    EXPECT_EQ(m_pConverter->Terminate(), VEMO_OK);
}

}  // namespace

#include "LayerCompositor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "NonLinearScale.h"
#include "VideoTestRuntime.h"

namespace {

typedef std::array<uint8_t, 4> Pixel;

Pixel At(vemo::VemoSurface* pSurface, int32_t x, int32_t y) {
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    const uint8_t* p = static_cast<const uint8_t*>(pPlane->GetNative()) +
                       static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
                       static_cast<ptrdiff_t>(pPlane->GetOffsetX() + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

// A horizontal ramp: red is the column (0..255 over the width), green the row.
vemo::VemoInterfacePtr_T<vemo::VemoSurface> Ramp(vemo::VemoContext* pContext, int32_t width, int32_t height) {
    const uint8_t black[4] = {0, 0, 0, 255};
    auto pSurface = MakeColorSurface(pContext, vemo::VEMO_SURFACE_RGBA, width, height, black);
    vemo::VemoPlane* pPlane = pSurface->GetPlaneAt(0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = static_cast<uint8_t*>(pPlane->GetNative()) + static_cast<ptrdiff_t>(y) * pPlane->GetHPitch();
        for (int32_t x = 0; x < width; ++x) {
            row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / (width - 1));
            row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / (height - 1));
        }
    }
    return pSurface;
}

class LayerCompositorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_Compositor.Init(m_Runtime, m_Runtime.Context(), vemo::VEMO_MEMORY_DX11), VEMO_OK);
    }

    vemo::VemoInterfacePtr_T<vemo::VemoSurface> Output(int32_t width, int32_t height,
                                                       vemo::VEMO_SURFACE_FORMAT format = vemo::VEMO_SURFACE_RGBA) {
        const uint8_t none[4] = {1, 2, 3, 4};
        return MakeColorSurface(m_Runtime.Context(), format, width, height, none);
    }

    static LayerCompositor::Layer LayerOf(vemo::VemoSurface* pLeft, vemo::VemoSurface* pRight) {
        LayerCompositor::Layer layer;
        layer.eye[0] = pLeft;
        layer.eye[1] = pRight;
        for (auto& bounds : layer.bounds) {
            bounds[0] = 0, bounds[1] = 0, bounds[2] = 1, bounds[3] = 1;
        }
        return layer;
    }

    TestVideoRuntime m_Runtime;
    LayerCompositor m_Compositor;
};

TEST_F(LayerCompositorTest, EyesGoSideBySideAndACopyIsExact) {
    const uint8_t red[4] = {255, 0, 0, 255};
    auto pLeft = Ramp(m_Runtime.Context(), 16, 8);
    auto pRight = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_BGRA, 16, 8, red);
    auto pOut = Output(32, 8);
    ASSERT_EQ(m_Compositor.Compose({LayerOf(pLeft, pRight)}, pOut, {}), VEMO_OK);
    for (int32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(At(pOut, x, 3), At(pLeft, x, 3)) << x;
    }
    EXPECT_EQ(At(pOut, 16, 0), (Pixel{255, 0, 0, 255})) << "BGRA eye swapped into the RGBA picture";
    EXPECT_EQ(At(pOut, 31, 7), (Pixel{255, 0, 0, 255}));
}

TEST_F(LayerCompositorTest, EachEyeIsSampledBilinearlyFromItsTextureBounds) {
    auto pTexture = Ramp(m_Runtime.Context(), 64, 8);
    LayerCompositor::Layer layer = LayerOf(pTexture, pTexture);
    // The host renders both eyes into one texture: left half, right half.
    layer.bounds[0][2] = 0.5f;
    layer.bounds[1][0] = 0.5f;
    auto pOut = Output(32, 8);  // each eye scaled from 32 columns to 16
    ASSERT_EQ(m_Compositor.Compose({layer}, pOut, {}), VEMO_OK);
    for (int32_t x = 0; x < 16; ++x) {
        // Output column x of an eye samples texel 2x + 0.5: halfway between two texels.
        const double left = (2 * x * 255.0 / 63 + (2 * x + 1) * 255.0 / 63) / 2;
        const double right = ((2 * x + 32) * 255.0 / 63 + (2 * x + 33) * 255.0 / 63) / 2;
        EXPECT_NEAR(At(pOut, x, 4)[0], left, 1.0) << x;
        EXPECT_NEAR(At(pOut, 16 + x, 4)[0], right, 1.0) << x;
    }
}

TEST_F(LayerCompositorTest, LaterLayersBlendOverTheFirstByTheirAlpha) {
    const uint8_t blue[4] = {0, 0, 255, 255};
    const uint8_t halfRed[4] = {255, 0, 0, 128};
    const uint8_t clear[4] = {0, 255, 0, 0};
    auto pBase = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, 8, 8, blue);
    auto pOverlay = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, 8, 8, halfRed);
    auto pInvisible = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, 8, 8, clear);
    auto pOut = Output(16, 8);
    ASSERT_EQ(m_Compositor.Compose({LayerOf(pBase, pBase), LayerOf(pOverlay, pInvisible)}, pOut, {}), VEMO_OK);
    const Pixel left = At(pOut, 3, 3);
    EXPECT_NEAR(left[0], 128, 1);
    EXPECT_NEAR(left[2], 127, 1);
    EXPECT_EQ(At(pOut, 12, 3), (Pixel{0, 0, 255, 255})) << "a transparent layer leaves the base";
}

TEST_F(LayerCompositorTest, NonLinearScaleSamplesWhereTheScaleMapsEachColumn) {
    constexpr int32_t kRender = 64;
    constexpr int32_t kEncoded = 40;
    auto pTexture = Ramp(m_Runtime.Context(), kRender, 8);
    auto pOut = Output(2 * kEncoded, 8);
    LayerCompositor::Params params;
    params.nonLinearScale = true;
    params.renderEyeWidth = kRender;
    params.renderEyeHeight = 8;
    ASSERT_EQ(m_Compositor.Compose({LayerOf(pTexture, pTexture)}, pOut, params), VEMO_OK);
    const NonLinearScale scale(kEncoded, kRender);
    for (int32_t x = 0; x < kEncoded; ++x) {
        const double texel = scale.ToRender((x + 0.5) / kEncoded) * kRender - 0.5;
        const double expected = std::clamp(texel, 0.0, kRender - 1.0) * 255.0 / (kRender - 1);
        EXPECT_NEAR(At(pOut, x, 4)[0], expected, 2.0) << x;
    }
    // The centre keeps the render density: neighbouring columns one texel apart.
    const int32_t centre = kEncoded / 2;
    EXPECT_NEAR(At(pOut, centre, 4)[0] - At(pOut, centre - 1, 4)[0], 255.0 / (kRender - 1), 1.5);
}

TEST_F(LayerCompositorTest, RefusesWhatItCannotCompose) {
    auto pOut = Output(16, 8);
    LayerCompositor idle;
    EXPECT_EQ(idle.Compose({}, pOut, {}), VEMO_NOT_INITIALIZED);
    EXPECT_EQ(m_Compositor.Compose({}, nullptr, {}), VEMO_INVALID_POINTER);
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> pNv12;
    ASSERT_EQ(m_Runtime.Context()->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_NV12, 16, 8, &pNv12),
              VEMO_OK);
    EXPECT_EQ(m_Compositor.Compose({}, pNv12, {}), VEMO_NOT_SUPPORTED);
    // A layer in a format the kernel does not read is left out.
    EXPECT_EQ(m_Compositor.Compose({LayerOf(pNv12, pNv12)}, pOut, {}), VEMO_OK);
    EXPECT_EQ(At(pOut, 0, 0), (Pixel{1, 2, 3, 4}));
}

}  // namespace

namespace {

TEST_F(LayerCompositorTest, ConvertsToLimitedRangeBt709Nv12) {
    struct Case {
        const char* name;
        uint8_t rgba[4];
        vemo::VEMO_SURFACE_FORMAT format;
        int y, u, v;
    };
    const Case cases[] = {
        {"white", {255, 255, 255, 255}, vemo::VEMO_SURFACE_RGBA, 235, 128, 128},
        {"black", {0, 0, 0, 255}, vemo::VEMO_SURFACE_RGBA, 16, 128, 128},
        {"red", {255, 0, 0, 255}, vemo::VEMO_SURFACE_RGBA, 63, 102, 240},
        {"red from BGRA", {255, 0, 0, 255}, vemo::VEMO_SURFACE_BGRA, 63, 102, 240},
        {"blue", {0, 0, 255, 255}, vemo::VEMO_SURFACE_RGBA, 32, 240, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pInput = MakeColorSurface(m_Runtime.Context(), c.format, 16, 8, c.rgba);
        vemo::VemoInterfacePtr_T<vemo::VemoSurface> pOutput;
        ASSERT_EQ(m_Runtime.Context()->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_NV12, 16, 8, &pOutput),
                  VEMO_OK);
        ASSERT_EQ(m_Compositor.ConvertToNv12(pInput, pOutput), VEMO_OK);
        vemo::VemoPlane* pLuma = pOutput->GetPlaneAt(0);
        vemo::VemoPlane* pChroma = pOutput->GetPlaneAt(1);
        const uint8_t* luma = static_cast<const uint8_t*>(pLuma->GetNative());
        const uint8_t* chroma = static_cast<const uint8_t*>(pChroma->GetNative());
        EXPECT_NEAR(luma[5 * pLuma->GetHPitch() + 7], c.y, 1);
        EXPECT_NEAR(chroma[2 * pChroma->GetHPitch() + 6], c.u, 1);
        EXPECT_NEAR(chroma[2 * pChroma->GetHPitch() + 7], c.v, 1);
    }
    // Only a colour conversion: sizes must agree.
    auto pSmall = MakeColorSurface(m_Runtime.Context(), vemo::VEMO_SURFACE_RGBA, 8, 8, cases[0].rgba);
    vemo::VemoInterfacePtr_T<vemo::VemoSurface> pLarge;
    ASSERT_EQ(m_Runtime.Context()->AllocSurface(vemo::VEMO_MEMORY_HOST, vemo::VEMO_SURFACE_NV12, 16, 8, &pLarge),
              VEMO_OK);
    EXPECT_EQ(m_Compositor.ConvertToNv12(pSmall, pLarge), VEMO_INVALID_ARG);
}

}  // namespace

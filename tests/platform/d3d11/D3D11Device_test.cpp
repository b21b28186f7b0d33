#include "D3D11StandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Releases on scope exit.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held() {
        if (p != nullptr) {
            p->Release();
        }
    }
    // Hands out the address of p, so a Held can be passed as an out parameter. Whatever p held
    // before is not released, so pass an empty one.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
};

// One mip, one slice and one sample per pixel, so a test varies just the size, the format and the
// sharing flags.
D3D11_TEXTURE2D_DESC Desc(uint32_t width, uint32_t height, DXGI_FORMAT format, uint32_t misc) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.MiscFlags = misc;
    return desc;
}

class D3D11DeviceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use device without
    // checking it.
    void SetUp() override { ASSERT_EQ(D3D11CreateStandInDevice(&device), S_OK); }
    Held<ID3D11Device> device;
};

TEST_F(D3D11DeviceTest, SharedTextureOpensThroughItsHandleOntoTheSameMemory) {
    Held<ID3D11Texture2D> texture;
    const auto desc = Desc(100, 30, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_RESOURCE_MISC_SHARED);
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    Held<IDXGIResource> resource;
    ASSERT_EQ(texture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&resource)), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(resource->GetSharedHandle(&handle), S_OK);
    ASSERT_NE(handle, nullptr);

    // A second device, so the handle has to work across devices and not just within the one that
    // made it.
    Held<ID3D11Device> other;
    ASSERT_EQ(D3D11CreateStandInDevice(&other), S_OK);
    Held<ID3D11Texture2D> opened;
    ASSERT_EQ(other->OpenSharedResource(handle, ID3D11Texture2D::IID(), reinterpret_cast<void**>(&opened)), S_OK);
    D3D11_TEXTURE2D_DESC openedDesc{};
    opened->GetDesc(&openedDesc);
    EXPECT_EQ(openedDesc.Width, 100u);
    EXPECT_EQ(openedDesc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    D3D11_HOST_MEMORY mine{}, theirs{};
    ASSERT_EQ(texture->GetHostMemory(&mine), S_OK);
    ASSERT_EQ(opened->GetHostMemory(&theirs), S_OK);
    EXPECT_EQ(mine.pData, theirs.pData);
    // 100 pixels of 4 bytes need 400 bytes and the next multiple of 64 is 448, so both checks
    // together ask for at least that.
    EXPECT_GE(mine.RowPitch, 400u);
    EXPECT_EQ(mine.RowPitch % 64, 0u);
    EXPECT_EQ(mine.Size, size_t{mine.RowPitch} * 30);

    // The opened texture reports the device that opened it, not the one that created the memory.
    Held<ID3D11Device> owner;
    opened->GetDevice(&owner);
    EXPECT_EQ(owner.p, other.p);
}

TEST_F(D3D11DeviceTest, HandleOfADestroyedTextureFailsCleanly) {
    const auto desc = Desc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_RESOURCE_MISC_SHARED);
    ID3D11Texture2D* pTexture = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &pTexture), S_OK);
    IDXGIResource* pResource = nullptr;
    ASSERT_EQ(pTexture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&pResource)), S_OK);
    HANDLE handle = nullptr;
    ASSERT_EQ(pResource->GetSharedHandle(&handle), S_OK);

    // An opener keeps it alive; the last reference destroys it.
    Held<ID3D11Texture2D> opened;
    ASSERT_EQ(device->OpenSharedResource(handle, ID3D11Texture2D::IID(), reinterpret_cast<void**>(&opened)), S_OK);
    pResource->Release();
    pTexture->Release();
    Held<ID3D11Texture2D> again;
    EXPECT_EQ(device->OpenSharedResource(handle, ID3D11Texture2D::IID(), reinterpret_cast<void**>(&again)), S_OK);
    // Released by hand to control when the last reference goes; p is then cleared, or ~Held would
    // release it a second time.
    again.p->Release();
    again.p = nullptr;
    opened.p->Release();
    opened.p = nullptr;

    // A non-null start value shows that the failing call itself writes null.
    void* pOut = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(device->OpenSharedResource(handle, ID3D11Texture2D::IID(), &pOut), E_INVALIDARG);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(device->OpenSharedResource(nullptr, ID3D11Texture2D::IID(), &pOut), E_INVALIDARG);
    EXPECT_EQ(device->OpenSharedResource(reinterpret_cast<HANDLE>(0x12345), ID3D11Texture2D::IID(), &pOut),
              E_INVALIDARG);
}

TEST_F(D3D11DeviceTest, BadDescriptionsAreRefused) {
    struct Case {
        // Printed on failure, since all cases share the same EXPECT lines.
        const char* name;
        D3D11_TEXTURE2D_DESC desc;
    };
    auto withArray = Desc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
    withArray.ArraySize = 2;
    auto withMips = Desc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
    withMips.MipLevels = 5;
    const Case cases[] = {
        {"zero width", Desc(0, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0)},
        {"zero height", Desc(16, 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0)},
        {"huge", Desc(0xFFFFFFFF, 0xFFFFFFFF, DXGI_FORMAT_R8G8B8A8_UNORM, 0)},
        {"unknown format", Desc(16, 16, static_cast<DXGI_FORMAT>(999), 0)},
        {"odd NV12", Desc(15, 16, DXGI_FORMAT_NV12, 0)},
        {"array", withArray},
        {"mips", withMips},
    };
    for (const Case& c : cases) {
        ID3D11Texture2D* pTexture = reinterpret_cast<ID3D11Texture2D*>(0x1);
        EXPECT_EQ(device->CreateTexture2D(&c.desc, nullptr, &pTexture), E_INVALIDARG) << c.name;
        EXPECT_EQ(pTexture, nullptr) << c.name;
    }
    EXPECT_EQ(device->CreateTexture2D(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(D3D11DeviceTest, InitialDataIsCopiedRowByRowAndNV12CarriesItsChromaRows) {
    // The source pitch is 2 bytes wider than a row, so a copy that ignored it would start row 1
    // with pixels[8] instead of pixels[10]. NV12 has 4 luma rows and 2 chroma rows here: 10 * 4 *
    // 3 / 2 = 60 bytes, few enough that each has its own value.
    const uint32_t width = 8, height = 4, pitch = 10;
    std::vector<uint8_t> pixels(pitch * height * 3 / 2);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i);
    }
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), pitch, 0};
    const auto desc = Desc(width, height, DXGI_FORMAT_NV12, 0);
    Held<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, &data, &texture), S_OK);
    D3D11_HOST_MEMORY memory{};
    ASSERT_EQ(texture->GetHostMemory(&memory), S_OK);
    ASSERT_EQ(memory.Size, size_t{memory.RowPitch} * 6);
    for (uint32_t row = 0; row < 6; ++row) {
        for (uint32_t x = 0; x < width; ++x) {
            EXPECT_EQ(memory.pData[row * memory.RowPitch + x], pixels[row * pitch + x]) << row << "," << x;
        }
    }

    // A pitch of 4 cannot hold a row of 8 bytes.
    const D3D11_SUBRESOURCE_DATA shortRows{pixels.data(), 4, 0};
    Held<ID3D11Texture2D> refused;
    EXPECT_EQ(device->CreateTexture2D(&desc, &shortRows, &refused), E_INVALIDARG);
}

TEST_F(D3D11DeviceTest, InterfacesAnswerAsTheirTextureAndDeviceHaveThem) {
    const auto plain = Desc(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 0);
    Held<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&plain, nullptr, &texture), S_OK);
    void* pOut = nullptr;
    EXPECT_EQ(texture->QueryInterface(IDXGIKeyedMutex::IID(), &pOut), E_NOINTERFACE) << "no keyed-mutex flag";
    Held<IDXGIResource> resource;
    ASSERT_EQ(texture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&resource)), S_OK);
    HANDLE handle = reinterpret_cast<HANDLE>(0x1);
    EXPECT_EQ(resource->GetSharedHandle(&handle), E_INVALIDARG) << "not shared";
    EXPECT_EQ(handle, nullptr);

    Held<IDXGIDevice> dxgi;
    ASSERT_EQ(device->QueryInterface(IDXGIDevice::IID(), reinterpret_cast<void**>(&dxgi)), S_OK);
    Held<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgi->GetAdapter(&adapter), S_OK);
    DXGI_ADAPTER_DESC adapterDesc{};
    ASSERT_EQ(adapter->GetDesc(&adapterDesc), S_OK);
    EXPECT_STREQ(adapterDesc.Description, L"Host memory");
    EXPECT_EQ(device->QueryInterface(ID3D11Texture2D::IID(), &pOut), E_NOINTERFACE);
}

}  // namespace

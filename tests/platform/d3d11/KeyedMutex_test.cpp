#include "D3D11StandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Two openers of one shared texture with a keyed mutex, as the host and the
// driver hold it.
class KeyedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(D3D11CreateStandInDevice(&m_pDevice), S_OK);
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 4;
        desc.Height = 4;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
        ASSERT_EQ(m_pDevice->CreateTexture2D(&desc, nullptr, &m_pTexture), S_OK);
        IDXGIResource* pResource = nullptr;
        ASSERT_EQ(m_pTexture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&pResource)), S_OK);
        HANDLE handle = nullptr;
        ASSERT_EQ(pResource->GetSharedHandle(&handle), S_OK);
        pResource->Release();
        ASSERT_EQ(m_pTexture->QueryInterface(IDXGIKeyedMutex::IID(), reinterpret_cast<void**>(&host)), S_OK);
        // The handle is opened straight as a keyed mutex, so driver is the sole reference the
        // fixture keeps on the opened object.
        ASSERT_EQ(m_pDevice->OpenSharedResource(handle, IDXGIKeyedMutex::IID(), reinterpret_cast<void**>(&driver)),
                  S_OK);
    }
    void TearDown() override {
        // Null entries are those SetUp never reached or TearDownHost already released.
        for (IUnknown* p : {static_cast<IUnknown*>(host), static_cast<IUnknown*>(driver),
                            static_cast<IUnknown*>(m_pTexture), static_cast<IUnknown*>(m_pDevice)}) {
            if (p != nullptr) {
                p->Release();
            }
        }
    }

    // Every reference of the host's opener goes.
    void TearDownHost() {
        host->Release();
        host = nullptr;
        m_pTexture->Release();
        m_pTexture = nullptr;
    }

    IDXGIKeyedMutex* host = nullptr;
    IDXGIKeyedMutex* driver = nullptr;

private:
    ID3D11Device* m_pDevice = nullptr;
    ID3D11Texture2D* m_pTexture = nullptr;
};

TEST_F(KeyedMutexTest, StartsReleasedWithKeyZeroAndPassesByKey) {
    EXPECT_EQ(driver->AcquireSync(1, 0), WAIT_TIMEOUT) << "released with 0, not 1";
    ASSERT_EQ(host->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(driver->AcquireSync(0, 0), WAIT_TIMEOUT) << "held";
    EXPECT_EQ(driver->ReleaseSync(0), DXGI_ERROR_INVALID_CALL) << "not the holder";
    ASSERT_EQ(host->ReleaseSync(1), S_OK);
    EXPECT_EQ(host->ReleaseSync(1), DXGI_ERROR_INVALID_CALL) << "released already";
    EXPECT_EQ(host->AcquireSync(0, 0), WAIT_TIMEOUT) << "released with 1";
    ASSERT_EQ(driver->AcquireSync(1, 0), S_OK);
    ASSERT_EQ(driver->ReleaseSync(0), S_OK);
    EXPECT_EQ(host->AcquireSync(0, 0), S_OK);
    EXPECT_EQ(host->ReleaseSync(0), S_OK);
}

TEST_F(KeyedMutexTest, TimeOutIsWaitedThenReported) {
    ASSERT_EQ(host->AcquireSync(0, 0), S_OK);
    // A steady clock is not moved by changes to the system time, so the measured wait cannot come
    // out short that way.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->AcquireSync(0, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    host->ReleaseSync(0);
}

TEST_F(KeyedMutexTest, AWaiterGetsItWhenTheHolderReleasesWithItsKey) {
    ASSERT_EQ(host->AcquireSync(0, 0), S_OK);
    // E_FAIL stands for "not returned yet"; none of the outcomes expected of AcquireSync here
    // equals it.
    std::atomic<HRESULT> result{E_FAIL};
    std::thread waiter([&] { result = driver->AcquireSync(7, INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result.load(), E_FAIL) << "still waiting";
    ASSERT_EQ(host->ReleaseSync(7), S_OK);
    waiter.join();
    EXPECT_EQ(result.load(), S_OK);
    EXPECT_EQ(driver->ReleaseSync(0), S_OK);
}

TEST_F(KeyedMutexTest, AHolderThatGoesAwayLeavesItAbandoned) {
    ASSERT_EQ(host->AcquireSync(0, 0), S_OK);
    std::atomic<HRESULT> result{E_FAIL};
    // The wait is bounded, so a wake-up that never comes ends in WAIT_TIMEOUT and a failed check
    // instead of a hang.
    std::thread waiter([&] { result = driver->AcquireSync(0, 5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The host's texture object goes: its interfaces are one object.
    TearDownHost();
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_ABANDONED);
    // Abandonment lasts: a later acquire reports it too, and it does not make the caller the
    // holder, so the release after it is refused.
    EXPECT_EQ(driver->AcquireSync(0, 0), WAIT_ABANDONED);
    EXPECT_EQ(driver->ReleaseSync(0), DXGI_ERROR_INVALID_CALL);
}

}  // namespace

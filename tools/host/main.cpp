// tarn-host: a stand-in for the host's server process. It loads
// driver_tarnvr.so from the driver folder, initializes its provider on the
// recording host, activates the devices the driver announces, renders a
// moving test pattern with the frame number into the headset's swap
// textures at the display's frame rate (with the pose it last received),
// submits, presents and post-presents each frame, and shuts down cleanly.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "D3D11StandIn.h"
#include "FakeVRHost.h"
#include "FrameBars.h"
#include "LayerPose.h"
#include "MicrophoneTap.h"
#include "VRDriverInterfaces.h"

namespace {

std::atomic<bool> g_Stop{false};

constexpr size_t kKeptRecords = 1024;

void OnSignal(int) { g_Stop = true; }

struct Arguments {
    std::string driverFolder;  // the folder holding driver.vrdrivermanifest
    double seconds = 5.0;      // 0: until interrupted
    uint32_t width = 256;      // of each eye's texture
    uint32_t height = 256;
    bool microphoneReport = false;  // a line a second on the virtual microphone
};

void Usage() {
    std::fprintf(stderr,
                 "usage: tarn-host [--driver FOLDER] [--seconds N (0: until interrupted)] [--size WxH]\n"
                 "                 [--microphone-report]\n"
                 "The driver reads its settings from $LOCALAPPDATA/Quorva/OpenVR/settings.\n");
}

bool Parse(int argc, char** argv, Arguments* pArgs) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--driver" && hasValue) {
            pArgs->driverFolder = argv[++i];
        } else if (arg == "--seconds" && hasValue) {
            pArgs->seconds = std::atof(argv[++i]);
        } else if (arg == "--microphone-report") {
            pArgs->microphoneReport = true;
        } else if (arg == "--size" && hasValue) {
            if (std::sscanf(argv[++i], "%ux%u", &pArgs->width, &pArgs->height) != 2 || pArgs->width == 0 ||
                pArgs->height == 0 || pArgs->width > 8192 || pArgs->height > 8192) {
                return false;
            }
        } else {
            return false;
        }
    }
    if (pArgs->driverFolder.empty()) {
        // Beside this program's folder: build/<tree>/bin and build/<tree>/driver_tarnvr.
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        pArgs->driverFolder = (self.parent_path().parent_path() / "driver_tarnvr").string();
    }
    return pArgs->seconds >= 0.0;
}

// 3x5 digits, one bit a pixel, rows top to bottom.
const uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// A moving gradient with a bar, and the frame number in large digits.
void DrawPattern(uint8_t* pPixels, uint32_t pitch, uint32_t width, uint32_t height, uint64_t frame, int eye) {
    const uint32_t bar = static_cast<uint32_t>((frame * 4) % width);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* pRow = pPixels + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x) {
            const bool onBar = x >= bar && x < bar + width / 16;
            pRow[4 * x + 0] = static_cast<uint8_t>(onBar ? 255 : (x * 255) / width);
            pRow[4 * x + 1] = static_cast<uint8_t>(onBar ? 255 : (y * 255) / height);
            pRow[4 * x + 2] = static_cast<uint8_t>(eye == 0 ? 160 : 60);
            pRow[4 * x + 3] = 255;
        }
    }
    const std::string text = std::to_string(frame);
    const uint32_t scale = std::max(1u, height / 24);
    for (size_t d = 0; d < text.size(); ++d) {
        const uint16_t glyph = kDigits[text[d] - '0'];
        for (uint32_t gy = 0; gy < 5; ++gy) {
            for (uint32_t gx = 0; gx < 3; ++gx) {
                if ((glyph >> (14 - (gy * 3 + gx))) & 1) {
                    for (uint32_t sy = 0; sy < scale; ++sy) {
                        for (uint32_t sx = 0; sx < scale; ++sx) {
                            const uint32_t x = scale * (1 + static_cast<uint32_t>(d) * 4 + gx) + sx;
                            const uint32_t y = scale * (1 + gy) + sy;
                            if (x < width && y < height) {
                                std::memset(pPixels + static_cast<size_t>(y) * pitch + 4 * x, 0, 3);
                            }
                        }
                    }
                }
            }
        }
    }
}

// One eye's set of three textures, opened on the host's own device.
struct EyeSet {
    vr::SharedTextureHandle_t handles[3] = {0, 0, 0};
    ID3D11Texture2D* textures[3] = {nullptr, nullptr, nullptr};
};

class Host {
public:
    explicit Host(const Arguments& args) : m_Args(args) {}
    ~Host() { Close(); }

    int Run();

private:
    bool Load();
    bool OpenSets(vr::IVRDriverDirectModeComponent* pDirect);
    vr::SharedTextureHandle_t MakeSyncTexture();
    void Close();
    void ReportMicrophone();

    const Arguments m_Args;
    std::unique_ptr<MicrophoneTap> m_pMicrophone;
    FakeVRHost m_Host;
    void* m_pLibrary = nullptr;
    vr::IServerTrackedDeviceProvider* m_pProvider = nullptr;
    ID3D11Device* m_pDevice = nullptr;
    ID3D11Texture2D* m_pSyncTexture = nullptr;
    EyeSet m_Eyes[2];
};

bool Host::Load() {
    const std::string library = m_Args.driverFolder + "/bin/linux64/driver_tarnvr.so";
    if (!std::filesystem::exists(m_Args.driverFolder + "/driver.vrdrivermanifest")) {
        std::fprintf(stderr, "tarn-host: no driver.vrdrivermanifest in %s\n", m_Args.driverFolder.c_str());
        return false;
    }
    m_pLibrary = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pLibrary == nullptr) {
        std::fprintf(stderr, "tarn-host: cannot load %s: %s\n", library.c_str(), dlerror());
        return false;
    }
    using Factory = void* (*)(const char*, int*);
    const auto factory = reinterpret_cast<Factory>(dlsym(m_pLibrary, "HmdDriverFactory"));
    if (factory == nullptr) {
        std::fprintf(stderr, "tarn-host: %s has no HmdDriverFactory\n", library.c_str());
        return false;
    }
    int code = -1;
    m_pProvider = static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, &code));
    if (m_pProvider == nullptr) {
        std::fprintf(stderr, "tarn-host: the driver gave no provider (%d)\n", code);
        return false;
    }
    std::printf("host: loaded %s\n", library.c_str());
    return true;
}

vr::SharedTextureHandle_t Host::MakeSyncTexture() {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 4;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
    if (m_pDevice->CreateTexture2D(&desc, nullptr, &m_pSyncTexture) != S_OK) {
        return 0;
    }
    IDXGIResource* pResource = nullptr;
    HANDLE handle = nullptr;
    if (m_pSyncTexture->QueryInterface(IDXGIResource::IID(), reinterpret_cast<void**>(&pResource)) == S_OK) {
        pResource->GetSharedHandle(&handle);
        pResource->Release();
    }
    return reinterpret_cast<uintptr_t>(handle);
}

bool Host::OpenSets(vr::IVRDriverDirectModeComponent* pDirect) {
    const vr::SwapTextureSetDesc_t desc{m_Args.width, m_Args.height, DXGI_FORMAT_R8G8B8A8_UNORM, 1};
    for (EyeSet& eye : m_Eyes) {
        pDirect->CreateSwapTextureSet(static_cast<uint32_t>(getpid()), &desc, &eye.handles);
        for (int i = 0; i < 3; ++i) {
            if (eye.handles[i] == 0 ||
                m_pDevice->OpenSharedResource(reinterpret_cast<HANDLE>(uintptr_t{eye.handles[i]}),
                                              ID3D11Texture2D::IID(),
                                              reinterpret_cast<void**>(&eye.textures[i])) != S_OK) {
                std::fprintf(stderr, "tarn-host: the driver made no swap texture set\n");
                return false;
            }
        }
    }
    std::printf("host: swap texture sets of %ux%u created\n", m_Args.width, m_Args.height);
    return true;
}

int Host::Run() {
    if (!Load()) {
        return 1;
    }
    if (D3D11CreateStandInDevice(&m_pDevice) != S_OK) {
        std::fprintf(stderr, "tarn-host: no Direct3D 11 device\n");
        return 1;
    }
    // The recording host keeps what it got; a run lasts for hours.
    m_Host.KeepOnlyNewest(kKeptRecords);
    const vr::EVRInitError init = m_pProvider->Init(m_Host.Context());
    if (init != vr::VRInitError_None) {
        std::fprintf(stderr, "tarn-host: the provider's Init failed (%d)\n", static_cast<int>(init));
        return 1;
    }
    for (const char* const* pVersion = m_pProvider->GetInterfaceVersions(); *pVersion != nullptr; ++pVersion) {
        std::printf("host: driver interface %s\n", *pVersion);
    }

    // Activate what the driver announced; the headset is the one with direct mode.
    vr::ITrackedDeviceServerDriver* pHeadset = nullptr;
    uint32_t headsetId = 0;
    for (const FakeVRHost::Device& device : m_Host.Devices()) {
        const vr::EVRInitError activated = m_Host.ActivateDevice(device.serial);
        std::printf("host: device added '%s' class %d object %u (activation %d)\n", device.serial.c_str(),
                    static_cast<int>(device.deviceClass), device.objectId, static_cast<int>(activated));
        if (device.deviceClass == vr::TrackedDeviceClass_HMD) {
            pHeadset = device.pDriver;
            headsetId = device.objectId;
        }
    }
    std::printf("host: %zu properties written\n", m_Host.PropertyWrites().size());
    auto* pDirect = pHeadset ? static_cast<vr::IVRDriverDirectModeComponent*>(
                                   pHeadset->GetComponent(vr::IVRDriverDirectModeComponent_Version))
                             : nullptr;
    if (pDirect == nullptr || !OpenSets(pDirect)) {
        std::fprintf(stderr, "tarn-host: no headset with direct mode\n");
        return 1;
    }
    const vr::SharedTextureHandle_t sync = MakeSyncTexture();

    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto lastReport = start;
    uint64_t frames = 0;
    uint64_t reported = 0;
    uint32_t index = 0;
    while (!g_Stop) {
        const auto now = std::chrono::steady_clock::now();
        if (m_Args.seconds > 0 && now - start >= std::chrono::duration<double>(m_Args.seconds)) {
            break;
        }
        m_pProvider->RunFrame();
        // The display's rate as the driver set it; 60 Hz until then.
        float frequency = 0;
        for (const FakeVRHost::Device& device : m_Host.Devices()) {
            if (device.objectId == headsetId) {
                frequency = m_Host.GetFloat(m_Host.TrackedDeviceToPropertyContainer(headsetId),
                                            vr::Prop_DisplayFrequency_Float)
                                .value_or(0.0f);
            }
        }
        if (frequency < 1.0f || frequency > 1000.0f) {
            frequency = 60.0f;
        }

        const auto latest = m_Host.LatestPoseOf(headsetId);
        const vr::DriverPose_t pose = latest ? latest->pose : vr::DriverPose_t{};
        const vr::HmdMatrix34_t matrix = LayerPose::HostMatrix(pose);
        // The test client's frame index rides in the pose's sideways position.
        const int64_t poseFrame = latest ? tarn::client::FrameBars::FrameOfPoseX(matrix.m[0][3]) : -1;
        vr::SubmitLayerPerEye_t eyes[2] = {};
        for (int eye = 0; eye < 2; ++eye) {
            D3D11_HOST_MEMORY memory{};
            if (m_Eyes[eye].textures[index]->GetHostMemory(&memory) == S_OK) {
                DrawPattern(memory.pData, memory.RowPitch, m_Args.width, m_Args.height, frames, eye);
                tarn::client::FrameBars::Draw(memory.pData, memory.RowPitch, m_Args.width, m_Args.height, poseFrame);
            }
            eyes[eye].hTexture = m_Eyes[eye].handles[index];
            eyes[eye].bounds = {0, 0, 1, 1};
        }
        pDirect->SubmitLayer(eyes, &matrix);
        pDirect->Present(sync);
        pDirect->PostPresent();
        ++frames;
        index = (index + 1) % 3;

        if (now - lastReport >= std::chrono::seconds(1)) {
            std::printf("host: %llu frames presented (%llu in the last second), %llu poses received\n",
                        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(frames - reported),
                        static_cast<unsigned long long>(m_Host.PoseCountOf(headsetId)));
            if (m_Args.microphoneReport) {
                ReportMicrophone();
            }
            std::fflush(stdout);
            reported = frames;
            lastReport = now;
        }
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / frequency));
        if (next < std::chrono::steady_clock::now()) {
            next = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_until(next);
    }
    std::printf("host: %llu frames presented; shutting down\n", static_cast<unsigned long long>(frames));
    pDirect->DestroyAllSwapTextureSets(static_cast<uint32_t>(getpid()));
    Close();
    std::printf("host: clean shutdown\n");
    return 0;
}

void Host::ReportMicrophone() {
    if (!m_pMicrophone) {
        m_pMicrophone = std::make_unique<MicrophoneTap>();
        if (!m_pMicrophone->Open(m_Args.driverFolder)) {
            std::printf("host: microphone: the runtime library is not loaded\n");
            m_pMicrophone.reset();
            return;
        }
    }
    const MicrophoneTap::Reading reading = m_pMicrophone->Read();
    std::printf("host: microphone: %zu inputs, %llu bytes played, %d Hz %d channels, tone %.0f Hz, peak %.2f\n",
                reading.inputs, static_cast<unsigned long long>(reading.submittedBytes), reading.sampleRate,
                reading.channels, reading.toneHz, reading.peak);
}

void Host::Close() {
    for (EyeSet& eye : m_Eyes) {
        for (ID3D11Texture2D*& pTexture : eye.textures) {
            if (pTexture != nullptr) {
                pTexture->Release();
                pTexture = nullptr;
            }
        }
    }
    if (m_pSyncTexture != nullptr) {
        m_pSyncTexture->Release();
        m_pSyncTexture = nullptr;
    }
    if (m_pProvider != nullptr) {
        for (const FakeVRHost::Device& device : m_Host.Devices()) {
            m_Host.DeactivateDevice(device.serial);
        }
        m_pProvider->Cleanup();
        m_pProvider = nullptr;
    }
    if (m_pDevice != nullptr) {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    // The library stays loaded: the host never unloads a driver while it runs.
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, &args)) {
        Usage();
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Host host(args);
    return host.Run();
}

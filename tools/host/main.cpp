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
#include "StandInHost.h"
#include "VRDriverInterfaces.h"

namespace {

// Set by the signal handler and tested once a frame, so a signal during the sleep takes effect at
// the start of the next pass.
std::atomic<bool> g_Stop{false};

constexpr size_t kKeptRecords = 1024;

// Storing a flag is all that is done here, because very little else is allowed inside a signal
// handler; the shutdown itself happens in Run.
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

// Options not given keep their defaults. An option that lacks its value, such as a final --driver,
// matches no branch with hasValue and is refused like an unknown one.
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
            // Both numbers must be read, so 640x480 passes and 640 alone does not; each side must
            // be from 1 to 8192.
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
        // From build/x/bin/tarn-host the two parent steps give build/x, and so
        // build/x/driver_tarnvr. If the link cannot be read, the path is empty and the folder
        // becomes driver_tarnvr in the working directory.
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        pArgs->driverFolder = (self.parent_path().parent_path() / "driver_tarnvr").string();
    }
    return pArgs->seconds >= 0.0;
}

// 3x5 digits, one bit a pixel, rows top to bottom.
const uint16_t kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// A moving gradient with a bar, and the frame number in large digits.
void DrawPattern(uint8_t* pPixels, uint32_t pitch, uint32_t width, uint32_t height, uint64_t frame, int eye) {
    // The bar moves 4 pixels a frame and starts over at the left edge: at width 256, frame 70 puts
    // it at 280 % 256 = 24, covering 24 to 39. At the right edge it is cut off, not wrapped.
    const uint32_t bar = static_cast<uint32_t>((frame * 4) % width);
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are found by the pitch, which may be larger than 4 * width.
        uint8_t* pRow = pPixels + static_cast<size_t>(y) * pitch;
        for (uint32_t x = 0; x < width; ++x) {
            const bool onBar = x >= bar && x < bar + width / 16;
            pRow[4 * x + 0] = static_cast<uint8_t>(onBar ? 255 : (x * 255) / width);
            pRow[4 * x + 1] = static_cast<uint8_t>(onBar ? 255 : (y * 255) / height);
            // The third byte, blue in the R8G8B8A8 sets, differs between the eyes so that their
            // images can be told apart.
            pRow[4 * x + 2] = static_cast<uint8_t>(eye == 0 ? 160 : 60);
            pRow[4 * x + 3] = 255;
        }
    }
    const std::string text = std::to_string(frame);
    // At height 256 a cell is 10 pixels, making a digit 30 wide and 50 high; low textures still
    // get one pixel a cell.
    const uint32_t scale = std::max(1u, height / 24);
    for (size_t d = 0; d < text.size(); ++d) {
        const uint16_t glyph = kDigits[text[d] - '0'];
        for (uint32_t gy = 0; gy < 5; ++gy) {
            for (uint32_t gx = 0; gx < 3; ++gx) {
                // Bit 14 is the top left pixel and bit 0 the bottom right; row 1, column 2 is cell
                // 5 and so bit 9.
                if ((glyph >> (14 - (gy * 3 + gx))) & 1) {
                    for (uint32_t sy = 0; sy < scale; ++sy) {
                        for (uint32_t sx = 0; sx < scale; ++sx) {
                            // Each digit takes four cells, three for itself and one as a gap,
                            // after a margin of one. With a scale of 10 the second digit starts at
                            // x = 50.
                            const uint32_t x = scale * (1 + static_cast<uint32_t>(d) * 4 + gx) + sx;
                            const uint32_t y = scale * (1 + gy) + sy;
                            // Long numbers can run past the right edge, so each pixel is checked
                            // before it is written.
                            if (x < width && y < height) {
                                // Clears three bytes and leaves alpha at 255, which gives opaque
                                // black.
                                std::memset(pPixels + static_cast<size_t>(y) * pitch + 4 * x, 0, 3);
                            }
                        }
                    }
                }
            }
        }
    }
}

// Runs one session from loading to shutdown. Members are destroyed in reverse order, so m_Stand
// goes before the microphone tap; the tap holds its own reference to the runtime library, which
// keeps the code for its last Release loaded.
class Host {
public:
    explicit Host(const Arguments& args) : m_Args(args) {}

    int Run();

private:
    void ReportMicrophone();

    const Arguments m_Args;
    std::unique_ptr<MicrophoneTap> m_pMicrophone;
    StandInHost m_Stand;
};

// Returns 1 if a start-up step fails, leaving the clean-up to the destructor of m_Stand, and 0
// once the frame loop has ended.
int Host::Run() {
    if (!m_Stand.Load(m_Args.driverFolder)) {
        return 1;
    }
    std::printf("host: loaded %s\n", m_Stand.LibraryPath().c_str());
    FakeVRHost& recorder = m_Stand.Recorder();
    // The recording host keeps what it got; a run lasts for hours.
    recorder.KeepOnlyNewest(kKeptRecords);
    if (!m_Stand.Init()) {
        return 1;
    }
    vr::IServerTrackedDeviceProvider* pProvider = m_Stand.Provider();
    // The version list ends with a null pointer.
    for (const char* const* pVersion = pProvider->GetInterfaceVersions(); *pVersion != nullptr; ++pVersion) {
        std::printf("host: driver interface %s\n", *pVersion);
    }
    const bool headset = m_Stand.ActivateDevices([](const FakeVRHost::Device& device, vr::EVRInitError activated) {
        std::printf("host: device added '%s' class %d object %u (activation %d)\n", device.serial.c_str(),
                    static_cast<int>(device.deviceClass), device.objectId, static_cast<int>(activated));
    });
    std::printf("host: %zu properties written\n", recorder.PropertyWrites().size());
    if (!headset || !m_Stand.OpenSets(m_Args.width, m_Args.height)) {
        return 1;
    }
    std::printf("host: swap texture sets of %ux%u created\n", m_Args.width, m_Args.height);
    vr::IVRDriverDirectModeComponent* pDirect = m_Stand.Direct();
    const uint32_t headsetId = m_Stand.HeadsetId();
    const vr::SharedTextureHandle_t sync = m_Stand.MakeSyncTexture();

    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    auto lastReport = start;
    uint64_t frames = 0;
    uint64_t reported = 0;
    // Picks one of the three textures in both eyes' sets.
    uint32_t index = 0;
    while (!g_Stop) {
        const auto now = std::chrono::steady_clock::now();
        if (m_Args.seconds > 0 && now - start >= std::chrono::duration<double>(m_Args.seconds)) {
            break;
        }
        // Runs ahead of the reads below, so a rate or pose that the driver changes in it already
        // counts for this frame.
        pProvider->RunFrame();
        // The display's rate as the driver set it; 60 Hz until then.
        float frequency = 0;
        // Looked up again each frame, so a changed rate takes effect at once.
        for (const FakeVRHost::Device& device : recorder.Devices()) {
            if (device.objectId == headsetId) {
                frequency = recorder.GetFloat(recorder.TrackedDeviceToPropertyContainer(headsetId),
                                            vr::Prop_DisplayFrequency_Float)
                                .value_or(0.0f);
            }
        }
        // A missing property arrives here as 0. The limits keep the frame interval between 1 ms
        // and 1 s.
        if (frequency < 1.0f || frequency > 1000.0f) {
            frequency = 60.0f;
        }

        // Until the first pose arrives, a zeroed pose is used and the pose's frame index is -1.
        const auto latest = recorder.LatestPoseOf(headsetId);
        const vr::DriverPose_t pose = latest ? latest->pose : vr::DriverPose_t{};
        const vr::HmdMatrix34_t matrix = LayerPose::HostMatrix(pose);
        // The test client's frame index rides in the pose's sideways position.
        const int64_t poseFrame = latest ? tarn::client::FrameBars::FrameOfPoseX(matrix.m[0][3]) : -1;
        vr::SubmitLayerPerEye_t eyes[2] = {};
        for (int eye = 0; eye < 2; ++eye) {
            D3D11_HOST_MEMORY memory{};
            StandInHost::EyeSet& set = m_Stand.Eye(eye);
            // The bars are drawn after the pattern, which would otherwise paint over them. If the
            // memory is not available, the texture is submitted with what it already holds.
            if (set.textures[index]->GetHostMemory(&memory) == S_OK) {
                DrawPattern(memory.pData, memory.RowPitch, m_Args.width, m_Args.height, frames, eye);
                tarn::client::FrameBars::Draw(memory.pData, memory.RowPitch, m_Args.width, m_Args.height, poseFrame);
            }
            eyes[eye].hTexture = set.handles[index];
            eyes[eye].bounds = {0, 0, 1, 1};
        }
        // The matrix is the one made from the pose read above, so the layer is submitted with the
        // same pose whose frame index was drawn into it.
        pDirect->SubmitLayer(eyes, &matrix);
        pDirect->Present(sync);
        pDirect->PostPresent();
        ++frames;
        index = (index + 1) % 3;

        // The count for the last second is the growth since the last report: 1200 frames now and
        // 1110 then give 90.
        if (now - lastReport >= std::chrono::seconds(1)) {
            std::printf("host: %llu frames presented (%llu in the last second), %llu poses received\n",
                        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(frames - reported),
                        static_cast<unsigned long long>(recorder.PoseCountOf(headsetId)));
            if (m_Args.microphoneReport) {
                ReportMicrophone();
            }
            std::fflush(stdout);
            reported = frames;
            lastReport = now;
        }
        // Stepping from the previous deadline, not from now, keeps drawing time out of the
        // interval: at 90 Hz, 4 ms of work leaves about 7 ms of sleep.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / frequency));
        // After an overrun the schedule restarts from now, so late frames are not made up for in a
        // burst.
        if (next < std::chrono::steady_clock::now()) {
            next = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_until(next);
    }
    std::printf("host: %llu frames presented; shutting down\n", static_cast<unsigned long long>(frames));
    // Closed here so that the last message is printed only after the driver is down; the
    // destructor's own call then does nothing.
    m_Stand.Close();
    std::printf("host: clean shutdown\n");
    return 0;
}

// The tap is opened at the first report, not at start-up. If the library is not loaded yet, the
// tap is dropped and the next report tries again.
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

}  // namespace

// Exits with 2 for bad arguments, otherwise with Run's result.
int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, &args)) {
        Usage();
        return 2;
    }
    // Installed before the driver is loaded, so a signal during start-up is remembered in g_Stop
    // and ends the loop before its first frame.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Line buffering makes each message appear at once even when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Host host(args);
    return host.Run();
}

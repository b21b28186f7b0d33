/*
 * Runs C++ kernels through the runtime's compute interface and checks what they are given and what
 * they write. The fixture registers a filling and a recording kernel by program name and entry
 * point; tests turn the ids into kernels, set arguments and enqueue them. The recording functions
 * leave what they saw in globals, which the tests read as soon as Enqueue returns, so the work
 * must be complete by then. Tests that depend on those globals clear them or launch a recording
 * kernel first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "RuntimeLibrary.h"

namespace vemo::test {
namespace {

// What the last kernel call saw.
VemoCpuKernelLaunch g_Launch{};
// Copied apart from g_Launch, whose pArguments is only a pointer, so that the tests don't depend
// on that array after the call.
std::vector<VemoCpuKernelArgument> g_Arguments;

// Writes argument 1 (a byte) into every pixel (x, y) of the plane of
// argument 0 in the launch's range, from the plane's crop offset.
// Safe on several threads at once.
void FillPlane(const VemoCpuKernelLaunch* pLaunch) {
    // The range counts from the crop's corner, so the plane's offsets are added here. For an
    // offset of (16, 4) and 4-byte pixels, item (2, 1) lands in row 5 at byte (16 + 2) * 4 = 72.
    // Only the first byte of the pixel is written.
    const VemoCpuKernelArgument& plane = pLaunch->pArguments[0];
    const auto value = static_cast<uint8_t>(pLaunch->pArguments[1].int32Value);
    for (size_t y = pLaunch->begin[1]; y < pLaunch->end[1]; ++y) {
        for (size_t x = pLaunch->begin[0]; x < pLaunch->end[0]; ++x) {
            plane.pData[(plane.offsetY + y) * size_t(plane.pitch) + (plane.offsetX + x) * plane.pixelSize] = value;
        }
    }
}

// The row bands of the calls of one enqueue.
std::mutex g_BandsLock;
// Each pair holds the first row and the row after the last.
std::vector<std::pair<size_t, size_t>> g_Bands;

// Calls may come from several threads, hence the lock. Only rows may be split between calls: each
// call must span the full width of the range.
void RecordBands(const VemoCpuKernelLaunch* pLaunch) {
    std::lock_guard<std::mutex> lock(g_BandsLock);
    g_Bands.emplace_back(pLaunch->begin[1], pLaunch->end[1]);
    EXPECT_EQ(pLaunch->begin[0], pLaunch->globalOffset[0]);
    EXPECT_EQ(pLaunch->end[0], pLaunch->globalOffset[0] + pLaunch->globalSize[0]);
}

// Each call replaces what the one before left. The globals therefore describe a whole launch only
// if it runs as one call, which the tests expect for their small ranges.
void Record(const VemoCpuKernelLaunch* pLaunch) {
    g_Launch = *pLaunch;
    g_Arguments.assign(pLaunch->pArguments, pLaunch->pArguments + pLaunch->argumentCount);
}

// A runnable kernel takes two registrations under the same name and entry: the source or binary,
// which yields the id, and the C++ function that does the work. Both are done before GetCompute,
// and the tests get their kernels from the ids.
class ComputeTest : public RuntimeDX11Test {
protected:
    void SetUp() override {
        RuntimeDX11Test::SetUp();
        ASSERT_EQ(factory->GetPrograms(&programs), VEMO_OK);
        const char source[] = "kernel void main(...)";
        ASSERT_EQ(programs->RegisterKernelSource(&fillId, L"FillPlane", "main", sizeof(source),
                                                 reinterpret_cast<const uint8_t*>(source), ""),
                  VEMO_OK);
        ASSERT_EQ(programs->RegisterCpuKernel(L"FillPlane", "main", &FillPlane), VEMO_OK);
        // No source is needed to get an id: a size of 0 with a null pointer is accepted, whereas a
        // null pointer with a size above 0 is refused.
        ASSERT_EQ(programs->RegisterKernelSource(&recordId, L"Record", "main", 0, nullptr, nullptr), VEMO_OK);
        ASSERT_EQ(programs->RegisterCpuKernel(L"Record", "main", &Record), VEMO_OK);
        ASSERT_EQ(context->GetCompute(VEMO_MEMORY_DX11, &compute), VEMO_OK);
    }

    VemoPrograms* programs = nullptr;
    VemoKernelId fillId = 0;
    VemoKernelId recordId = 0;
    VemoInterfacePtr_T<VemoCompute> compute;
};

TEST_F(ComputeTest, RegistrationsAreFoundAgainByNameAndEntry) {
    VemoKernelId again = 0;
    // The name and entry alone identify a kernel, so registering it without its source still gives
    // the first id.
    ASSERT_EQ(programs->RegisterKernelSource(&again, L"FillPlane", "main", 0, nullptr, nullptr), VEMO_OK);
    EXPECT_EQ(again, fillId);
    EXPECT_NE(fillId, recordId);
    EXPECT_GE(programs->GetProgramCount(), 2);
    EXPECT_EQ(programs->RegisterCpuKernel(L"FillPlane", "main", &FillPlane), VEMO_OK) << "the same function";
    // Another function can't take over a name and entry that already have one.
    EXPECT_EQ(programs->RegisterCpuKernel(L"FillPlane", "main", &Record), VEMO_ALREADY_INITIALIZED);

    VemoKernelId id = 0;
    EXPECT_EQ(programs->RegisterKernelSource(nullptr, L"X", "main", 0, nullptr, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(programs->RegisterKernelSource(&id, L"", "main", 0, nullptr, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(programs->RegisterKernelSource(&id, L"X", "main", 10, nullptr, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(programs->RegisterKernelBinary(&id, L"X", nullptr, 0, nullptr, nullptr), VEMO_INVALID_POINTER);
    EXPECT_EQ(programs->RegisterCpuKernel(L"X", "main", nullptr), VEMO_INVALID_POINTER);
}

TEST_F(ComputeTest, KernelLookupKnowsUnknownIdsAndKernelsWithoutACppForm) {
    VemoInterfacePtr_T<VemoComputeKernel> kernel;
    EXPECT_EQ(compute->GetKernel(fillId, &kernel), VEMO_OK);
    EXPECT_EQ(compute->GetKernel(0, &kernel), VEMO_NOT_FOUND);
    EXPECT_EQ(compute->GetKernel(1 << 20, &kernel), VEMO_NOT_FOUND);
    VemoKernelId gpuOnly = 0;
    // This kernel has a binary but no C++ function, so its id is known yet can't run: not
    // supported, rather than not found.
    const uint8_t blob[] = {1, 2, 3};
    ASSERT_EQ(programs->RegisterKernelBinary(&gpuOnly, L"GpuOnly", "main", sizeof(blob), blob, nullptr), VEMO_OK);
    EXPECT_EQ(compute->GetKernel(gpuOnly, &kernel), VEMO_NOT_SUPPORTED);
    // The first lookup left the fill kernel here, so a failed lookup must clear the output.
    EXPECT_EQ(kernel.GetPtr(), nullptr);
    EXPECT_EQ(compute->GetKernel(fillId, nullptr), VEMO_INVALID_POINTER);
}

TEST_F(ComputeTest, KernelRunsOverTwoDimensionsOfACroppedTexturePlane) {
    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_DX11, VEMO_SURFACE_BGRA, 32, 16, &surface), VEMO_OK);
    // The crop covers columns 16 to 31 and rows 4 to 15.
    ASSERT_EQ(surface->SetCrop(16, 4, 16, 12), VEMO_OK);
    VemoInterfacePtr_T<VemoComputeKernel> kernel;
    ASSERT_EQ(compute->GetKernel(fillId, &kernel), VEMO_OK);
    ASSERT_EQ(kernel->SetArgPlane(0, surface->GetPlaneAt(0), VEMO_ARGUMENT_ACCESS_WRITE), VEMO_OK);
    ASSERT_EQ(kernel->SetArgInt32(1, 200), VEMO_OK);
    // The launch offset is relative to the crop: columns 16 + 2 = 18 up to 22 and rows 4 + 1 = 5
    // up to 8 get written, ends excluded.
    const size_t offset[3] = {2, 1, 0};
    const size_t size[3] = {4, 3, 1};
    ASSERT_EQ(kernel->Enqueue(2, offset, size, nullptr), VEMO_OK);
    EXPECT_EQ(compute->FlushQueue(), VEMO_OK);
    EXPECT_EQ(compute->FinishQueue(), VEMO_OK);

    VemoInterfacePtr_T<VemoComputeKernel> record;
    ASSERT_EQ(compute->GetKernel(recordId, &record), VEMO_OK);
    ASSERT_EQ(record->SetArgPlane(0, surface->GetPlaneAt(0), VEMO_ARGUMENT_ACCESS_WRITE), VEMO_OK);
    ASSERT_EQ(record->SetArgInt32(1, 200), VEMO_OK);
    ASSERT_EQ(record->Enqueue(2, offset, size, nullptr), VEMO_OK);
    // The launch keeps the caller's numbers, 2 + 4 = 6 and 1 + 3 = 4. The crop isn't added to them
    // but reaches the kernel in the plane argument.
    EXPECT_EQ(g_Launch.begin[0], 2u);
    EXPECT_EQ(g_Launch.end[0], 6u);
    EXPECT_EQ(g_Launch.begin[1], 1u);
    EXPECT_EQ(g_Launch.end[1], 4u);
    ASSERT_EQ(g_Arguments.size(), 2u);
    EXPECT_EQ(g_Arguments[0].type, VEMO_CPU_ARGUMENT_PLANE);
    EXPECT_EQ(g_Arguments[0].access, VEMO_ARGUMENT_ACCESS_WRITE);
    EXPECT_EQ(g_Arguments[0].width, 16);
    EXPECT_EQ(g_Arguments[0].height, 12);
    EXPECT_EQ(g_Arguments[0].offsetX, 16);
    EXPECT_EQ(g_Arguments[0].format, VEMO_SURFACE_BGRA);
    EXPECT_EQ(g_Arguments[1].type, VEMO_CPU_ARGUMENT_INT32);

    // The pixels are read through a host pointer, so the surface is converted first and its plane
    // fetched afterwards.
    ASSERT_EQ(surface->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    VemoPlane* pPlane = surface->GetPlaneAt(0);
    const auto* pPixels = static_cast<const uint8_t*>(pPlane->GetNative());
    int written = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            // The loop covers the whole surface, not just the crop, so a write outside the 4 by 3
            // block fails too.
            const bool inside = x >= 18 && x < 22 && y >= 5 && y < 8;
            const uint8_t value = pPixels[y * pPlane->GetHPitch() + x * 4];
            EXPECT_EQ(value, inside ? 200 : 0) << x << "," << y;
            written += value == 200;
        }
    }
    EXPECT_EQ(written, 12);
}

// A large range is run in row bands, on several threads, each item once.
TEST_F(ComputeTest, ALargeRangeIsCoveredOnceInRowBands) {
    VemoKernelId bandsId = 0;
    ASSERT_EQ(programs->RegisterKernelSource(&bandsId, L"RecordBands", "main", 0, nullptr, nullptr), VEMO_OK);
    ASSERT_EQ(programs->RegisterCpuKernel(L"RecordBands", "main", &RecordBands), VEMO_OK);
    VemoInterfacePtr_T<VemoComputeKernel> bands;
    ASSERT_EQ(compute->GetKernel(bandsId, &bands), VEMO_OK);
    g_Bands.clear();
    // Columns 3 up to 703 and rows 5 up to 306, so the first band must start at 5 and the last end
    // at 306.
    const size_t offset[3] = {3, 5, 0};
    const size_t size[3] = {700, 301, 1};
    ASSERT_EQ(bands->Enqueue(2, offset, size, nullptr), VEMO_OK);
    // Bands are recorded in whatever order the threads get to them; sorting by first row lets
    // neighbours be compared.
    std::sort(g_Bands.begin(), g_Bands.end());
    ASSERT_FALSE(g_Bands.empty());
    // With a single hardware thread, or when the number is unknown and reported as 0, one band is
    // acceptable.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(g_Bands.size(), 1u);
    }
    EXPECT_EQ(g_Bands.front().first, 5u);
    EXPECT_EQ(g_Bands.back().second, 306u);
    for (size_t i = 1; i < g_Bands.size(); ++i) {
        EXPECT_EQ(g_Bands[i].first, g_Bands[i - 1].second) << "bands meet without a gap or an overlap";
    }

    VemoInterfacePtr_T<VemoSurface> surface;
    ASSERT_EQ(context->AllocSurface(VEMO_MEMORY_HOST, VEMO_SURFACE_GRAY8, 640, 360, &surface), VEMO_OK);
    VemoInterfacePtr_T<VemoComputeKernel> fill;
    ASSERT_EQ(compute->GetKernel(fillId, &fill), VEMO_OK);
    ASSERT_EQ(fill->SetArgPlane(0, surface->GetPlaneAt(0), VEMO_ARGUMENT_ACCESS_WRITE), VEMO_OK);
    ASSERT_EQ(fill->SetArgInt32(1, 9), VEMO_OK);
    const size_t whole[3] = {640, 360, 1};
    // A null offset starts the range at zero.
    ASSERT_EQ(fill->Enqueue(2, nullptr, whole, nullptr), VEMO_OK);
    VemoPlane* pPlane = surface->GetPlaneAt(0);
    const auto* pPixels = static_cast<const uint8_t*>(pPlane->GetNative());
    size_t filled = 0;
    for (int32_t y = 0; y < 360; ++y) {
        // Counted row by row, because the pitch may be larger than the 640 bytes of pixels.
        filled += std::count(pPixels + y * pPlane->GetHPitch(), pPixels + y * pPlane->GetHPitch() + 640, 9);
    }
    EXPECT_EQ(filled, 640u * 360u);
}

TEST_F(ComputeTest, BufferAndFloatArgumentsReachTheKernel) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 256, &buffer), VEMO_OK);
    VemoInterfacePtr_T<VemoComputeKernel> kernel;
    ASSERT_EQ(compute->GetKernel(recordId, &kernel), VEMO_OK);
    ASSERT_EQ(kernel->SetArgBuffer(0, buffer, VEMO_ARGUMENT_ACCESS_READ), VEMO_OK);
    // Index 1 is left out on purpose: the kernel still gets three arguments, so positions hold,
    // and the gap is marked as having no type.
    ASSERT_EQ(kernel->SetArgFloat(2, 1.5f), VEMO_OK);
    // With one dimension the zeros in the other two are ignored. They don't make the range empty,
    // and the kernel sees rows 0 up to 1.
    const size_t size[3] = {7, 0, 0};
    ASSERT_EQ(kernel->Enqueue(1, nullptr, size, nullptr), VEMO_OK);
    ASSERT_EQ(g_Arguments.size(), 3u);
    EXPECT_EQ(g_Arguments[0].type, VEMO_CPU_ARGUMENT_BUFFER);
    EXPECT_EQ(g_Arguments[0].pData, buffer->GetNative());
    EXPECT_EQ(g_Arguments[0].size, 256u);
    EXPECT_EQ(g_Arguments[1].type, VEMO_CPU_ARGUMENT_NONE) << "an index left out";
    EXPECT_EQ(g_Arguments[2].floatValue, 1.5f);
    EXPECT_EQ(g_Launch.end[0], 7u);
    EXPECT_EQ(g_Launch.begin[1], 0u);
    EXPECT_EQ(g_Launch.end[1], 1u) << "one row in one dimension";
}

TEST_F(ComputeTest, BadArgumentsAndLaunchesGiveAResultCode) {
    VemoInterfacePtr_T<VemoComputeKernel> kernel;
    ASSERT_EQ(compute->GetKernel(recordId, &kernel), VEMO_OK);
    EXPECT_EQ(kernel->SetArgPlane(0, nullptr, VEMO_ARGUMENT_ACCESS_READ), VEMO_INVALID_POINTER);
    EXPECT_EQ(kernel->SetArgBuffer(0, nullptr, VEMO_ARGUMENT_ACCESS_READ), VEMO_INVALID_POINTER);
    EXPECT_EQ(kernel->SetArgInt32(64, 1), VEMO_OUT_OF_RANGE);
    // Adding 1 to SIZE_MAX wraps to 0, which a check on the resulting count alone would let
    // through.
    EXPECT_EQ(kernel->SetArgInt32(SIZE_MAX, 1), VEMO_OUT_OF_RANGE);
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 4, &buffer), VEMO_OK);
    EXPECT_EQ(kernel->SetArgBuffer(0, buffer, 7), VEMO_INVALID_ARG);

    const size_t size[3] = {4, 4, 4};
    // One and two dimensions are accepted; 3 and 0 are not.
    EXPECT_EQ(kernel->Enqueue(3, nullptr, size, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(kernel->Enqueue(0, nullptr, size, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(kernel->Enqueue(2, nullptr, nullptr, nullptr), VEMO_INVALID_POINTER);
    // SIZE_MAX + 4 wraps to 3, an end before the beginning, so the launch must be refused.
    const size_t offset[3] = {SIZE_MAX, 0, 0};
    EXPECT_EQ(kernel->Enqueue(2, offset, size, nullptr), VEMO_OUT_OF_RANGE);
    // Cleared so that values from an earlier launch can't be mistaken for a call. If the kernel
    // did run, end[1] would be 4.
    g_Launch = VemoCpuKernelLaunch{};
    const size_t empty[3] = {0, 4, 0};
    EXPECT_EQ(kernel->Enqueue(2, nullptr, empty, nullptr), VEMO_OK);
    EXPECT_EQ(g_Launch.end[1], 0u) << "no work, no call";
}

}  // namespace
}  // namespace vemo::test

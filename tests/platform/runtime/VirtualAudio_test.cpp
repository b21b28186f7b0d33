#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "VemoFactoryHelper.h"
#include "VemoInterface.h"

namespace vemo::test {
namespace {

// The virtual microphone as the driver reaches it: the entry point looked up
// in the loaded runtime, a manager, an input, and the tap that reads it back.
class VirtualAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(helper.Init(), VEMO_OK);
        create = reinterpret_cast<VemoCreateVirtualAudioManager_Fn>(
            helper.GetRuntimeSymbol(VEMO_CREATE_VIRTUAL_AUDIO_MANAGER_FUNCTION_NAME));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(create(0x0001000400210000ull, nullptr, &manager), VEMO_OK);
        ASSERT_EQ(manager->CreateInput(&input), VEMO_OK);
        tap = VemoInterfacePtr_T<VirtualAudioInputTap>::QueryFrom(input.GetPtr());
        ASSERT_TRUE(tap);
    }
    void TearDown() override {
        tap.Reset();
        input.Reset();
        manager.Reset();
        helper.Terminate();
    }

    std::vector<uint8_t> ReadAll() {
        std::vector<uint8_t> out(tap->GetAvailableBytes() + 16);
        size_t read = 0;
        EXPECT_EQ(tap->ReadSamples(out.data(), out.size(), &read), VEMO_OK);
        out.resize(read);
        return out;
    }

    VemoFactoryHelper helper;
    VemoCreateVirtualAudioManager_Fn create = nullptr;
    VemoInterfacePtr_T<VirtualAudioManager> manager;
    VemoInterfacePtr_T<VirtualAudioInput> input;
    VemoInterfacePtr_T<VirtualAudioInputTap> tap;
};

TEST_F(VirtualAudioTest, InputRecordsStatusFormatAndSamples) {
    EXPECT_EQ(input->GetStatus(), VEMO_VAS_DISCONNECTED);
    const VemoVirtualAudioFormat format{48000, 1, 4};  // the provider's float microphone
    ASSERT_EQ(input->SetFormat(&format), VEMO_OK);
    ASSERT_EQ(input->SetStatus(VEMO_VAS_CONNECTED), VEMO_OK);
    EXPECT_EQ(input->GetStatus(), VEMO_VAS_CONNECTED);
    VemoVirtualAudioFormat seen{};
    ASSERT_EQ(input->GetFormat(&seen), VEMO_OK);
    EXPECT_EQ(seen.sampleRate, 48000);
    EXPECT_EQ(seen.channelCount, 1);
    EXPECT_EQ(seen.bytesPerSample, 4);
    EXPECT_EQ(tap->GetCapacity(), 48000u * 4 * 2) << "two seconds of the format";

    std::vector<uint8_t> samples(960 * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<uint8_t>(i * 7);
    }
    ASSERT_EQ(input->SubmitSamples(samples.data(), samples.size()), VEMO_OK);
    EXPECT_EQ(tap->GetSubmittedBytes(), samples.size());
    EXPECT_EQ(ReadAll(), samples);
    EXPECT_EQ(tap->GetAvailableBytes(), 0u);
    size_t read = 99;
    EXPECT_EQ(tap->ReadSamples(samples.data(), samples.size(), &read), VEMO_OK) << "an empty read does not wait";
    EXPECT_EQ(read, 0u);
}

TEST_F(VirtualAudioTest, OverflowDropsTheOldestWholeFrames) {
    const VemoVirtualAudioFormat format{8000, 2, 2};  // 64,000 bytes of ring
    ASSERT_EQ(input->SetFormat(&format), VEMO_OK);
    const size_t capacity = tap->GetCapacity();
    ASSERT_EQ(capacity, 8000u * 4 * 2);
    std::vector<uint8_t> block(8000);
    for (int i = 0; i < 10; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(i));
        ASSERT_EQ(input->SubmitSamples(block.data(), block.size()), VEMO_OK);
    }
    EXPECT_EQ(tap->GetDroppedBytes(), 80000u - capacity);
    const std::vector<uint8_t> kept = ReadAll();
    ASSERT_EQ(kept.size(), capacity);
    EXPECT_EQ(kept.front(), 2) << "blocks 0 and 1 went";
    EXPECT_EQ(kept.back(), 9);

    // One submission larger than the ring keeps its newest part.
    std::vector<uint8_t> big(capacity + 8);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i / 4);
    }
    ASSERT_EQ(input->SubmitSamples(big.data(), big.size()), VEMO_OK);
    const std::vector<uint8_t> newest = ReadAll();
    ASSERT_EQ(newest.size(), capacity);
    EXPECT_EQ(newest.front(), big[8]);

    // Reads come out in whole frames.
    ASSERT_EQ(input->SubmitSamples(block.data(), 8), VEMO_OK);
    uint8_t part[6];
    size_t read = 0;
    ASSERT_EQ(tap->ReadSamples(part, sizeof(part), &read), VEMO_OK);
    EXPECT_EQ(read, 4u);
}

TEST_F(VirtualAudioTest, BadFormatsAndPartialSamplesAreRefused) {
    for (const VemoVirtualAudioFormat& bad :
         {VemoVirtualAudioFormat{0, 2, 2}, VemoVirtualAudioFormat{-48000, 2, 2}, VemoVirtualAudioFormat{48000, 0, 2},
          VemoVirtualAudioFormat{48000, 2, 3}, VemoVirtualAudioFormat{48000, 2, 0},
          VemoVirtualAudioFormat{INT32_MAX, INT32_MAX, 8}}) {
        EXPECT_EQ(input->SetFormat(&bad), VEMO_INVALID_ARG) << bad.sampleRate << " " << bad.channelCount;
    }
    EXPECT_EQ(input->SetFormat(nullptr), VEMO_INVALID_POINTER);
    const VemoVirtualAudioFormat stereo16{44100, 2, 2};
    ASSERT_EQ(input->SetFormat(&stereo16), VEMO_OK);
    const uint8_t bytes[6] = {};
    EXPECT_EQ(input->SubmitSamples(bytes, 6), VEMO_INVALID_ARG) << "one and a half frames";
    EXPECT_EQ(input->SubmitSamples(nullptr, 4), VEMO_INVALID_POINTER);
    EXPECT_EQ(input->SubmitSamples(nullptr, 0), VEMO_OK);
    EXPECT_EQ(input->SetStatus(7), VEMO_INVALID_ARG);
    EXPECT_EQ(tap->GetSubmittedBytes(), 0u);
    size_t read = 0;
    EXPECT_EQ(tap->ReadSamples(nullptr, 4, &read), VEMO_INVALID_POINTER);
    EXPECT_EQ(tap->ReadSamples(nullptr, 0, nullptr), VEMO_INVALID_POINTER);
}

TEST_F(VirtualAudioTest, TheEntryPointChecksItsVersionAndOutPointer) {
    VirtualAudioManager* pManager = nullptr;
    EXPECT_EQ(create(0x0002000000000000ull, nullptr, &pManager), VEMO_NOT_SUPPORTED);
    EXPECT_EQ(create(0x0001000500000000ull, nullptr, &pManager), VEMO_NOT_SUPPORTED) << "newer than the runtime";
    EXPECT_EQ(pManager, nullptr);
    EXPECT_EQ(create(0x0001000400210000ull, nullptr, nullptr), VEMO_INVALID_ARG);
    EXPECT_EQ(manager->CreateInput(nullptr), VEMO_INVALID_POINTER);
}

// The host program finds the driver's input through a manager of its own.
TEST_F(VirtualAudioTest, InputsAreListedForTheWholeProcessWhileTheyLive) {
    const size_t before = manager->GetInputCount();
    ASSERT_GE(before, 1u);
    VemoInterfacePtr_T<VirtualAudioManager> hostManager;
    ASSERT_EQ(create(0x0001000400210000ull, nullptr, &hostManager), VEMO_OK);
    EXPECT_EQ(hostManager->GetInputCount(), before);
    VemoInterfacePtr_T<VirtualAudioInput> second;
    ASSERT_EQ(manager->CreateInput(&second), VEMO_OK);
    ASSERT_EQ(hostManager->GetInputCount(), before + 1);

    VemoInterfacePtr_T<VirtualAudioInput> newest;
    ASSERT_EQ(hostManager->GetInputAt(before, &newest), VEMO_OK);
    EXPECT_EQ(newest.GetPtr(), second.GetPtr()) << "oldest first";
    const uint8_t frame[4] = {1, 2, 3, 4};
    ASSERT_EQ(second->SubmitSamples(frame, sizeof(frame)), VEMO_OK);
    auto hostTap = VemoInterfacePtr_T<VirtualAudioInputTap>::QueryFrom(newest.GetPtr());
    ASSERT_TRUE(hostTap);
    EXPECT_EQ(hostTap->GetAvailableBytes(), 4u);

    newest.Reset();
    hostTap.Reset();
    second.Reset();
    EXPECT_EQ(hostManager->GetInputCount(), before) << "gone with its last reference";
    VirtualAudioInput* pNone = nullptr;
    EXPECT_EQ(hostManager->GetInputAt(before, &pNone), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(pNone, nullptr);
    EXPECT_EQ(hostManager->GetInputAt(0, nullptr), VEMO_INVALID_POINTER);
}

// A lookup racing the last release of an input never gets a dying one.
TEST_F(VirtualAudioTest, LookupsRaceInputsComingAndGoing) {
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            VemoInterfacePtr_T<VirtualAudioInput> input;
            manager->CreateInput(&input);
        }
        done = true;
    });
    uint64_t found = 0;
    while (!done.load()) {
        for (size_t i = 0; i < 3; ++i) {
            VemoInterfacePtr_T<VirtualAudioInput> seen;
            if (manager->GetInputAt(i, &seen) == VEMO_OK) {
                found += seen->GetStatus() == VEMO_VAS_DISCONNECTED;
            }
        }
    }
    churn.join();
    EXPECT_GT(found, 0u);
}

// The feeding thread submits while the host program reads: nothing waits,
// nothing is lost beyond what the ring cannot hold, bytes stay in order.
TEST_F(VirtualAudioTest, WriterAndReaderRunAtOnce) {
    const VemoVirtualAudioFormat format{48000, 1, 4};
    ASSERT_EQ(input->SetFormat(&format), VEMO_OK);
    constexpr uint32_t kFrames = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<uint32_t> block(100);
        for (uint32_t next = 0; next < kFrames;) {
            for (uint32_t& frame : block) {
                frame = next++;
            }
            input->SubmitSamples(reinterpret_cast<const uint8_t*>(block.data()), block.size() * 4);
        }
        done = true;
    });
    uint64_t received = 0;
    uint32_t last = 0;
    bool ordered = true;
    std::vector<uint32_t> chunk(256);
    for (;;) {
        const bool finished = done.load();
        size_t read = 0;
        tap->ReadSamples(reinterpret_cast<uint8_t*>(chunk.data()), chunk.size() * 4, &read);
        for (size_t i = 0; i < read / 4; ++i) {
            ordered = ordered && (received == 0 || chunk[i] > last);
            last = chunk[i];
            ++received;
        }
        if (finished && read == 0) {
            break;
        }
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, kFrames - 1);
    EXPECT_EQ(received * 4 + tap->GetDroppedBytes(), uint64_t{kFrames} * 4);
}

}  // namespace
}  // namespace vemo::test

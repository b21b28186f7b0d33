/*
 * Exercises plain and audio buffers in host memory through a context of the loaded runtime: size
 * limits, interface queries, properties, duplication and sample layout. Each test allocates its
 * own objects from the fixture's context and passes no buffer on to another test. Properties go
 * mostly through the SetProperty and GetProperty helpers. Duplicates come back as VemoData and are
 * queried for the concrete interface before their contents are compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RuntimeLibrary.h"
#include "VemoPropertyStorageImpl.h"
#include "VemoVariant.h"

namespace vemo::test {
namespace {

using BufferTest = RuntimeTest;

TEST_F(BufferTest, HostBufferHasItsSizeAndMemory) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 1000, &buffer), VEMO_OK);
    EXPECT_EQ(buffer->GetSize(), 1000u);
    ASSERT_NE(buffer->GetNative(), nullptr);
    // Writes the full 1000 bytes, so the memory has to be as large as the reported size.
    std::memset(buffer->GetNative(), 0xAB, 1000);
    EXPECT_EQ(buffer->GetMemoryType(), VEMO_MEMORY_HOST);
    EXPECT_EQ(buffer->GetDataType(), VEMO_DATA_BUFFER);

    // Shrinking gives up no memory: from 10 the size can return to 1000, the allocated amount.
    // 1001 is refused, and the refused call leaves the size at 1000.
    EXPECT_EQ(buffer->SetSize(10), VEMO_OK);
    EXPECT_EQ(buffer->GetSize(), 10u);
    EXPECT_EQ(buffer->SetSize(1000), VEMO_OK) << "back within the allocation";
    EXPECT_EQ(buffer->SetSize(1001), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(buffer->GetSize(), 1000u);

    EXPECT_EQ(buffer->Convert(VEMO_MEMORY_HOST), VEMO_OK);
    EXPECT_EQ(buffer->Convert(VEMO_MEMORY_DX11), VEMO_NOT_SUPPORTED);
}

TEST_F(BufferTest, AnswersItsFacesAndNoOthers) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 8, &buffer), VEMO_OK);
    EXPECT_TRUE(VemoInterfacePtr_T<VemoData>::QueryFrom(buffer.GetPtr()));
    EXPECT_TRUE(VemoInterfacePtr_T<VemoPropertyStorage>::QueryFrom(buffer.GetPtr()));
    EXPECT_TRUE(VemoInterfacePtr_T<VemoInterface>::QueryFrom(buffer.GetPtr()));
    // Going to another interface and back must give the same pointer, so that interfaces of one
    // object can be compared by address.
    auto asData = VemoInterfacePtr_T<VemoData>::QueryFrom(buffer.GetPtr());
    EXPECT_EQ(VemoInterfacePtr_T<VemoBuffer>::QueryFrom(asData.GetPtr()).GetPtr(), buffer.GetPtr());
    EXPECT_FALSE(VemoInterfacePtr_T<VemoSurface>::QueryFrom(buffer.GetPtr()));
    EXPECT_FALSE(VemoInterfacePtr_T<VemoAudioBuffer>::QueryFrom(buffer.GetPtr()));
}

TEST_F(BufferTest, FrameTagsKeepTheirValuesAndOwnTheirCopies) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 8, &buffer), VEMO_OK);
    VemoInterfacePtr_T<VemoBuffer> header;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 8, &header), VEMO_OK);

    EXPECT_EQ(SetProperty(buffer, L"SensorPTS", int64_t{123456789}), VEMO_OK);
    EXPECT_EQ(SetProperty(buffer, L"NerinPTSDiscontinuity", true), VEMO_OK);
    {
        std::wstring text = L"left eye";
        EXPECT_EQ(SetProperty(buffer, L"Name", text.c_str()), VEMO_OK);
        text = L"overwritten";  // the buffer kept its own copy
    }
    EXPECT_EQ(SetProperty(buffer, L"HdrMetadata", static_cast<VemoInterface*>(header.GetPtr())), VEMO_OK);

    int64_t sensor = 0;
    EXPECT_EQ(GetProperty(buffer, L"SensorPTS", &sensor), VEMO_OK);
    EXPECT_EQ(sensor, 123456789);
    bool discontinuity = false;
    EXPECT_EQ(GetProperty(buffer, L"NerinPTSDiscontinuity", &discontinuity), VEMO_OK);
    EXPECT_TRUE(discontinuity);
    EXPECT_EQ(GetPropertyWString(buffer, L"Name"), L"left eye");
    // GetProperty hands out a reference that the caller owns, and a raw pointer doesn't release it
    // by itself. Without the Release below, the count checked further down would be 3 instead of
    // 2.
    VemoInterface* pHeld = nullptr;
    EXPECT_EQ(GetProperty(buffer, L"HdrMetadata", &pHeld), VEMO_OK);
    EXPECT_EQ(pHeld, static_cast<VemoInterface*>(header.GetPtr()));
    pHeld->Release();
    EXPECT_EQ(buffer->GetPropertyCount(), 4u);
    EXPECT_TRUE(buffer->HasProperty(L"Name"));
    // Names are case sensitive.
    EXPECT_FALSE(buffer->HasProperty(L"name"));
    // The 7 is a marker: a lookup that finds nothing must leave the output as it was.
    int64_t missing = 7;
    EXPECT_EQ(GetProperty(buffer, L"Missing", &missing), VEMO_NOT_FOUND);
    EXPECT_EQ(missing, 7);

    // Replacing and clearing let the interface go.
    EXPECT_EQ(SetProperty(buffer, L"HdrMetadata", int64_t{0}), VEMO_OK);
    // Acquire returns the new count: one reference held by header plus this one. A 3 would mean
    // that the storage still held the interface after its value was replaced by a number.
    EXPECT_EQ(header->Acquire(), 2u);
    header->Release();
    EXPECT_EQ(buffer->Clear(), VEMO_OK);
    EXPECT_EQ(buffer->GetPropertyCount(), 0u);
    EXPECT_EQ(buffer->SetProperty(nullptr, VemoVariant{}), VEMO_INVALID_POINTER);
}

TEST_F(BufferTest, TagsCopyToAnotherStorageAndOntoADuplicate) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 64, &buffer), VEMO_OK);
    // Every byte differs from the others, so a copy from a wrong position shows up in the memcmp
    // below.
    for (size_t i = 0; i < 64; ++i) {
        static_cast<uint8_t*>(buffer->GetNative())[i] = static_cast<uint8_t>(i);
    }
    SetProperty(buffer, L"GaleFrameIDX", int64_t{42});
    SetProperty(buffer, L"RenderPTS", int64_t{99});
    buffer->SetPts(5000);
    buffer->SetDuration(110000);
    // The duplicate must take the current size of 40, not the 64 bytes allocated.
    buffer->SetSize(40);

    VemoInterfacePtr_T<VemoData> copy;
    ASSERT_EQ(buffer->Duplicate(VEMO_MEMORY_HOST, &copy), VEMO_OK);
    auto copied = VemoInterfacePtr_T<VemoBuffer>::QueryFrom(copy.GetPtr());
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->GetSize(), 40u);
    EXPECT_EQ(std::memcmp(copied->GetNative(), buffer->GetNative(), 40), 0);
    EXPECT_NE(copied->GetNative(), buffer->GetNative());
    EXPECT_EQ(copied->GetPts(), 5000);
    EXPECT_EQ(copied->GetDuration(), 110000);
    int64_t frame = 0;
    EXPECT_EQ(GetProperty(copied, L"GaleFrameIDX", &frame), VEMO_OK);
    EXPECT_EQ(frame, 42);
    EXPECT_EQ(buffer->Duplicate(VEMO_MEMORY_DX11, &copy), VEMO_NOT_SUPPORTED);

    // Into the driver's own storage, and back with CopyTo replacing what was there.
    VemoInterfacePtr_T<VemoPropertyStorage> storage(
        new VemoInterfaceImpl<VemoPropertyStorageImpl<VemoPropertyStorage>>());
    SetProperty(storage, L"RenderPTS", int64_t{1});
    // The second argument decides about names that both sides have. With false, RenderPTS stays 1
    // and only GaleFrameIDX is added, which makes two properties; with true, the 1 becomes 99.
    EXPECT_EQ(buffer->AddTo(storage, false, false), VEMO_OK);
    int64_t render = 0;
    GetProperty(storage, L"RenderPTS", &render);
    EXPECT_EQ(render, 1) << "kept without overwrite";
    EXPECT_EQ(storage->GetPropertyCount(), 2u);
    EXPECT_EQ(buffer->AddTo(storage, true, false), VEMO_OK);
    GetProperty(storage, L"RenderPTS", &render);
    EXPECT_EQ(render, 99);

    // Unlike AddTo, CopyTo with true first empties the target: Stale goes, and only the two
    // properties of the source remain.
    SetProperty(copied, L"Stale", int64_t{1});
    EXPECT_EQ(buffer->CopyTo(copied, true), VEMO_OK);
    EXPECT_FALSE(copied->HasProperty(L"Stale"));
    EXPECT_EQ(copied->GetPropertyCount(), 2u);
    // A storage may be its own target; the call must succeed.
    EXPECT_EQ(buffer->CopyTo(buffer, true), VEMO_OK);
    EXPECT_EQ(buffer->AddTo(nullptr, true, true), VEMO_INVALID_POINTER);
}

TEST_F(BufferTest, PropertiesByIndexCutTheNameToTheBuffer) {
    VemoInterfacePtr_T<VemoBuffer> buffer;
    ASSERT_EQ(context->AllocBuffer(VEMO_MEMORY_HOST, 8, &buffer), VEMO_OK);
    SetProperty(buffer, L"EncoderPTS", int64_t{3});
    // Room for four characters and the terminator: "EncoderPTS" is cut to "Enco", and the call
    // still reports success.
    wchar_t name[5];
    VemoScopedVariant value;
    EXPECT_EQ(buffer->GetPropertyAt(0, name, 5, &value), VEMO_OK);
    EXPECT_STREQ(name, L"Enco");
    EXPECT_EQ(value.int64Value, 3);
    VemoScopedVariant other;
    // With one property stored, index 0 is the last valid one. A name buffer of length 0 is
    // refused as well, since not even the terminator fits.
    EXPECT_EQ(buffer->GetPropertyAt(1, name, 5, &other), VEMO_INVALID_ARG);
    EXPECT_EQ(buffer->GetPropertyAt(0, name, 0, &other), VEMO_INVALID_ARG);
    EXPECT_EQ(buffer->GetPropertyAt(0, nullptr, 5, &other), VEMO_INVALID_POINTER);
}

using AudioBufferTest = RuntimeTest;

TEST_F(AudioBufferTest, InterleavedBufferDescribesItsSamples) {
    VemoInterfacePtr_T<VemoAudioBuffer> buffer;
    ASSERT_EQ(context->AllocAudioBuffer(VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 480, 48000, 2, &buffer), VEMO_OK);
    EXPECT_EQ(buffer->GetSampleCount(), 480);
    EXPECT_EQ(buffer->GetSampleRate(), 48000);
    EXPECT_EQ(buffer->GetChannelCount(), 2);
    EXPECT_EQ(buffer->GetSampleFormat(), VEMO_AUDIO_FORMAT_S16);
    EXPECT_EQ(buffer->GetSampleSize(), 2);
    // 480 samples of 2 bytes in 2 channels make 1920 bytes. The sample count is per channel.
    EXPECT_EQ(buffer->GetSize(), 480u * 2 * 2);
    EXPECT_EQ(buffer->GetDataType(), VEMO_DATA_AUDIO_BUFFER);
    buffer->SetChannelLayout(3);
    EXPECT_EQ(buffer->GetChannelLayout(), 3);
    // The allocation sets the upper limit, as with SetSize on a plain buffer. A lower count also
    // lowers the size in bytes: 100 samples give 400.
    EXPECT_EQ(buffer->SetSampleCount(481), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(buffer->SetSampleCount(-1), VEMO_OUT_OF_RANGE);
    EXPECT_EQ(buffer->SetSampleCount(100), VEMO_OK);
    EXPECT_EQ(buffer->GetSize(), 100u * 2 * 2);
}

TEST_F(AudioBufferTest, PlanarBufferKeepsItsPlanesBackToBack) {
    VemoInterfacePtr_T<VemoAudioBuffer> buffer;
    ASSERT_EQ(context->AllocAudioBuffer(VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_FLTP, 8, 48000, 3, &buffer), VEMO_OK);
    // This pointer is used again after both SetSampleCount calls, so the planes must move within
    // the same memory.
    auto* pSamples = static_cast<float*>(buffer->GetNative());
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 8; ++i) {
            // The value names its channel and sample: sample 3 of channel 2 is 203 and lies at
            // index 2 * 8 + 3 = 19.
            pSamples[channel * 8 + i] = float(channel * 100 + i);
        }
    }
    // Planes stay packed, so the cut from 8 to 5 moves their starts from 0, 8, 16 to 0, 5, 10. The
    // 203 goes from index 19 to 13.
    ASSERT_EQ(buffer->SetSampleCount(5), VEMO_OK);
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(pSamples[channel * 5 + i], float(channel * 100 + i)) << channel << " " << i;
        }
    }
    buffer->SetPts(1234);
    SetProperty(buffer, L"AVFrameIndex", int64_t{6});
    VemoInterfacePtr_T<VemoData> copy;
    ASSERT_EQ(buffer->Duplicate(VEMO_MEMORY_HOST, &copy), VEMO_OK);
    auto copied = VemoInterfacePtr_T<VemoAudioBuffer>::QueryFrom(copy.GetPtr());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->GetSampleCount(), 5);
    EXPECT_EQ(copied->GetSampleFormat(), VEMO_AUDIO_FORMAT_FLTP);
    // The packed size is 5 samples * 3 channels * 4 bytes = 60, so this compares all three planes.
    EXPECT_EQ(std::memcmp(copied->GetNative(), buffer->GetNative(), buffer->GetSize()), 0);
    EXPECT_EQ(copied->GetPts(), 1234);
    EXPECT_TRUE(copied->HasProperty(L"AVFrameIndex"));

    // The plane starts become 0, 7, 14. Only five samples per channel are compared, because
    // packing the planes wrote over some of the samples that the cut had dropped.
    ASSERT_EQ(buffer->SetSampleCount(7), VEMO_OK);  // growing moves the planes apart again
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(pSamples[channel * 7 + i], float(channel * 100 + i)) << channel << " " << i;
        }
    }
}

}  // namespace
}  // namespace vemo::test

/*
 * Runs the FFmpeg audio converter, encoder and decoder components against a synthetic tone and
 * against bad input. The round trip feeds 10 ms chunks through converter, encoder, decoder and a
 * second converter, then judges the result by its length, frequency and loudness, since lossy
 * codecs do not give the same samples back. Each stage is emptied with the Drain helper before it
 * gets more input. Components are configured by properties before Init, and later stages take
 * their input settings from what an earlier stage reports after its own Init. The other tests
 * cover frame durations, the decoder's codec list and result codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "FfmpegTestSupport.h"
#include "ToneFrequency.h"
#include "VemoPropertyStorage.h"
#include "VemoVariant.h"

namespace {

using namespace vemo;
using vemo::fftest::RuntimeContext;

constexpr double kToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSourceRate = 44100;
constexpr int32_t kSourceChunk = 441;  // 10 ms
// 60 chunks of 441 samples are 26460 samples, or 0.6 s at 44100 Hz.
constexpr int32_t kSourceChunks = 60;

// The fallback of -1000 matches no value expected here, so a property that cannot be read fails
// the comparison it is used in.
int64_t Read(VemoPropertyStorage* pStorage, const wchar_t* name) { return fftest::TagOf(pStorage, name, -1000); }

void Set(VemoPropertyStorage* pStorage, const wchar_t* name, int64_t value) {
    // A fatal failure returns from this helper alone; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(vemo::SetProperty(pStorage, name, value), VEMO_OK) << static_cast<char>(name[0]);
}

// Takes every output of a component.
std::vector<VemoInterfacePtr_T<VemoData>> Drain(VemoComponent* pComponent) {
    std::vector<VemoInterfacePtr_T<VemoData>> outputs;
    for (;;) {
        VemoInterfacePtr_T<VemoData> pData;
        const VEMO_RESULT result = pComponent->QueryOutput(&pData);
        // A format change is a notice and not the end of the output, so the query is repeated.
        if (result == VEMO_FORMAT_CHANGED) {
            continue;
        }
        // Any other result ends the loop, whether the component wants more input, has reached its
        // end or has failed. A caller that must tell these apart has to query once more itself, as
        // the round trip does for VEMO_EOF.
        if (result != VEMO_OK) {
            return outputs;
        }
        outputs.push_back(pData);
    }
}

// One channel of an audio buffer as doubles.
void AppendChannel(VemoAudioBuffer* pBuffer, int32_t channel, std::vector<double>& samples) {
    const auto* p = static_cast<const uint8_t*>(pBuffer->GetNative());
    const VEMO_AUDIO_FORMAT format = pBuffer->GetSampleFormat();
    // Planar data holds one whole channel after another, interleaved data alternates them. For
    // channel 1 of a stereo buffer with 441 samples, the planar indexes are 441, 442, 443 and so
    // on, the interleaved ones 1, 3, 5. Indexes count samples; the byte width is applied per
    // format below.
    const bool planar = VemoAudioFormatIsPlanar(format);
    const int32_t stride = planar ? 1 : pBuffer->GetChannelCount();
    const size_t first = planar ? static_cast<size_t>(channel) * pBuffer->GetSampleCount() : channel;
    for (int32_t i = 0; i < pBuffer->GetSampleCount(); ++i) {
        const size_t index = first + static_cast<size_t>(i) * stride;
        switch (format) {
            case VEMO_AUDIO_FORMAT_S16:
            case VEMO_AUDIO_FORMAT_S16P: {
                int16_t value;
                // Copied out bytewise, which needs no alignment of the source.
                std::memcpy(&value, p + index * 2, 2);
                // Scales to the range of the float formats, so -32768 becomes -1.0 and the same
                // limits serve every output format.
                samples.push_back(value / 32768.0);
                break;
            }
            case VEMO_AUDIO_FORMAT_FLT:
            case VEMO_AUDIO_FORMAT_FLTP: {
                float value;
                std::memcpy(&value, p + index * 4, 4);
                samples.push_back(value);
                break;
            }
            default:
                FAIL() << "format " << format;
        }
    }
}

double Rms(const std::vector<double>& samples) {
    double sum = 0;
    for (double s : samples) {
        sum += s * s;
    }
    // Empty input gives 0 instead of a division by zero.
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

VemoInterfacePtr_T<VemoAudioBuffer> MakeTone(VemoContext* pContext, int32_t chunk) {
    VemoInterfacePtr_T<VemoAudioBuffer> pBuffer;
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The caller
    // checks for null.
    EXPECT_EQ(pContext->AllocAudioBuffer(VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, kSourceChunk, kSourceRate, 2,
                                         &pBuffer),
              VEMO_OK);
    if (!pBuffer) {
        return pBuffer;
    }
    auto* p = static_cast<int16_t*>(pBuffer->GetNative());
    for (int32_t i = 0; i < kSourceChunk; ++i) {
        // n counts from the start of the whole tone, not of the chunk, so the sine runs on without
        // a jump in phase at chunk borders.
        const int64_t n = static_cast<int64_t>(chunk) * kSourceChunk + i;
        // 16384 is half of full scale, which leaves headroom for codec overshoot and sets the RMS
        // expected later to 0.5 / sqrt(2), about 0.354.
        const auto value = static_cast<int16_t>(16384 * std::sin(2 * kPi * kToneHz * n / kSourceRate));
        p[i * 2] = value;
        p[i * 2 + 1] = value;
    }
    pBuffer->SetChannelLayout(3);
    // Times are in units of 100 ns: chunk 1 starts at 441 * 10000000 / 44100 = 100000, which is 10
    // ms and equals the duration set below. Multiplying before dividing keeps the integer result
    // exact.
    pBuffer->SetPts(static_cast<int64_t>(chunk) * kSourceChunk * 10000000 / kSourceRate);
    pBuffer->SetDuration(100000);
    return pBuffer;
}

struct RoundTripCase {
    int64_t codec;
    int32_t encoderRate;  // asked of the encoder
    int32_t outputRate;   // asked of the last converter
    VEMO_AUDIO_FORMAT outputFormat;
};

class AudioRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
protected:
    RuntimeContext m_Runtime;
};

TEST_P(AudioRoundTripTest, ToneSurvivesEncoderDecoderAndConverter) {
    const RoundTripCase& c = GetParam();
    ASSERT_TRUE(m_Runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pInConverter = m_Runtime.Create(L"AudioConverterFFMPEG");
    VemoInterfacePtr_T<VemoComponent> pEncoder = m_Runtime.Create(L"AudioEncoderFFMPEG");
    VemoInterfacePtr_T<VemoComponent> pDecoder = m_Runtime.Create(L"AudioDecoderFFMPEG");
    VemoInterfacePtr_T<VemoComponent> pOutConverter = m_Runtime.Create(L"AudioConverterFFMPEG");
    ASSERT_TRUE(pInConverter && pEncoder && pDecoder && pOutConverter);

    // As the audio output pipeline sets them up.
    Set(pInConverter, VEMO_AUDIO_IN_SAMPLE_RATE, kSourceRate);
    Set(pInConverter, VEMO_AUDIO_IN_SAMPLE_FORMAT, VEMO_AUDIO_FORMAT_S16);
    Set(pInConverter, VEMO_AUDIO_IN_CHANNELS, 2);
    Set(pInConverter, VEMO_AUDIO_IN_CHANNEL_LAYOUT, 3);
    // The encoder goes before the input converter's output side, because Init may settle on
    // another rate or sample format than asked. Opus asked for 44100 reports 48000, and the
    // converter has to deliver that.
    Set(pEncoder, VEMO_AUDIO_IN_SAMPLE_RATE, c.encoderRate);
    Set(pEncoder, VEMO_AUDIO_IN_SAMPLE_FORMAT, VEMO_AUDIO_FORMAT_S16);
    Set(pEncoder, VEMO_AUDIO_ENCODER_CODEC_ID, c.codec);
    Set(pEncoder, VEMO_AUDIO_OUT_BIT_RATE, 128000);
    Set(pEncoder, VEMO_AUDIO_OUT_CHANNELS, 2);
    Set(pEncoder, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, 3);
    ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    const int64_t encoderRate = Read(pEncoder, VEMO_AUDIO_IN_SAMPLE_RATE);
    const int64_t encoderFormat = Read(pEncoder, VEMO_AUDIO_IN_SAMPLE_FORMAT);
    EXPECT_EQ(encoderRate, c.codec == VEMO_AUDIO_CODEC_OPUS ? 48000 : c.encoderRate);
    Set(pInConverter, VEMO_AUDIO_OUT_SAMPLE_RATE, encoderRate);
    Set(pInConverter, VEMO_AUDIO_OUT_SAMPLE_FORMAT, encoderFormat);
    Set(pInConverter, VEMO_AUDIO_OUT_CHANNELS, Read(pEncoder, VEMO_AUDIO_IN_CHANNELS));
    Set(pInConverter, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, Read(pEncoder, VEMO_AUDIO_IN_CHANNEL_LAYOUT));
    ASSERT_EQ(pInConverter->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);

    VemoInterface* pHeader = nullptr;
    ASSERT_EQ(vemo::GetProperty(pEncoder.GetPtr(), VEMO_AUDIO_OUT_EXTRADATA, &pHeader), VEMO_OK);
    VemoInterfacePtr_T<VemoInterface> pHeaderHeld;
    // Takes over the reference from GetProperty, so that it is released on every way out of the
    // test. pHeader stays usable as a plain pointer while pHeaderHeld lives.
    pHeaderHeld.Attach(pHeader);
    ASSERT_TRUE(VemoInterfacePtr_T<VemoBuffer>::QueryFrom(pHeader)) << "the encoder has a codec header";

    // As the microphone pipeline sets them up from the client's audio init.
    Set(pDecoder, VEMO_AUDIO_IN_CODEC_ID, c.codec);
    ASSERT_EQ(vemo::SetProperty(pDecoder.GetPtr(), VEMO_AUDIO_IN_EXTRADATA, pHeader), VEMO_OK);
    Set(pDecoder, VEMO_AUDIO_IN_SAMPLE_RATE, encoderRate);
    Set(pDecoder, VEMO_AUDIO_IN_CHANNELS, 2);
    Set(pDecoder, VEMO_AUDIO_IN_SAMPLE_FORMAT, encoderFormat);
    Set(pDecoder, VEMO_AUDIO_IN_CHANNEL_LAYOUT, 3);
    ASSERT_EQ(pDecoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    // Read after the decoder's Init and not assumed equal to its input settings, since the sample
    // format it puts out can differ from the one the encoder took.
    Set(pOutConverter, VEMO_AUDIO_IN_SAMPLE_RATE, Read(pDecoder, VEMO_AUDIO_OUT_SAMPLE_RATE));
    Set(pOutConverter, VEMO_AUDIO_IN_SAMPLE_FORMAT, Read(pDecoder, VEMO_AUDIO_OUT_SAMPLE_FORMAT));
    Set(pOutConverter, VEMO_AUDIO_IN_CHANNELS, Read(pDecoder, VEMO_AUDIO_OUT_CHANNELS));
    Set(pOutConverter, VEMO_AUDIO_IN_CHANNEL_LAYOUT, Read(pDecoder, VEMO_AUDIO_OUT_CHANNEL_LAYOUT));
    Set(pOutConverter, VEMO_AUDIO_OUT_SAMPLE_RATE, c.outputRate);
    Set(pOutConverter, VEMO_AUDIO_OUT_SAMPLE_FORMAT, c.outputFormat);
    Set(pOutConverter, VEMO_AUDIO_OUT_CHANNELS, 2);
    Set(pOutConverter, VEMO_AUDIO_OUT_CHANNEL_LAYOUT, 3);
    ASSERT_EQ(pOutConverter->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);

    std::vector<double> samples;
    std::vector<double> right;
    size_t packets = 0;
    // An ASSERT in here leaves the lambda and not the test, so the remaining packets are still
    // tried after a failure.
    auto decodeAndConvert = [&](VemoData* pPacket) {
        ASSERT_EQ(pDecoder->SubmitInput(pPacket), VEMO_OK);
        for (auto& pDecoded : Drain(pDecoder)) {
            ASSERT_EQ(pOutConverter->SubmitInput(pDecoded), VEMO_OK);
            for (auto& pOut : Drain(pOutConverter)) {
                auto pAudio = VemoInterfacePtr_T<VemoAudioBuffer>::QueryFrom(pOut);
                ASSERT_TRUE(pAudio);
                EXPECT_EQ(pAudio->GetSampleRate(), c.outputRate);
                EXPECT_EQ(pAudio->GetSampleFormat(), c.outputFormat);
                EXPECT_EQ(pAudio->GetChannelCount(), 2);
                AppendChannel(pAudio, 0, samples);
                AppendChannel(pAudio, 1, right);
            }
        }
    };
    for (int32_t chunk = 0; chunk < kSourceChunks; ++chunk) {
        VemoInterfacePtr_T<VemoAudioBuffer> pTone = MakeTone(m_Runtime.Get(), chunk);
        ASSERT_TRUE(pTone);
        ASSERT_EQ(pInConverter->SubmitInput(pTone), VEMO_OK);
        for (auto& pConverted : Drain(pInConverter)) {
            ASSERT_EQ(pEncoder->SubmitInput(pConverted), VEMO_OK);
            for (auto& pPacket : Drain(pEncoder)) {
                ++packets;
                decodeAndConvert(pPacket);
            }
        }
    }
    // This is the component's own Drain, which announces the end of input; the free function of
    // the same name then collects the packets the encoder still held back.
    ASSERT_EQ(pEncoder->Drain(), VEMO_OK);
    for (auto& pPacket : Drain(pEncoder)) {
        ++packets;
        decodeAndConvert(pPacket);
    }
    VemoInterfacePtr_T<VemoData> pEnd;
    // Once the held-back packets are taken, the encoder has to report its end and not ask for more
    // input.
    EXPECT_EQ(pEncoder->QueryOutput(&pEnd), VEMO_EOF);

    // 60 * 441 / 44100 = 0.6 s. At 44100 Hz out, the length check below asks for more than 0.6 *
    // 44100 * 0.8 = 21168 samples. The decoder and the converters are not drained at the end, so
    // what they still hold is missing from the count.
    const double seconds = static_cast<double>(kSourceChunks) * kSourceChunk / kSourceRate;
    EXPECT_GT(packets, 0u);
    // Codec delay and padding aside, about as long as what went in.
    EXPECT_GT(static_cast<double>(samples.size()), seconds * c.outputRate * 0.8);
    // Skip the codec's start-up: the tone is judged where it is steady.
    ASSERT_GT(samples.size(), static_cast<size_t>(c.outputRate / 5));
    const std::vector<double> steady(samples.begin() + c.outputRate / 10, samples.end() - c.outputRate / 20);
    EXPECT_NEAR(ToneFrequency(steady, c.outputRate), kToneHz, 10.0);
    EXPECT_NEAR(Rms(steady), 0.5 / std::sqrt(2.0), 0.1);
    // Equal lengths make the same cuts valid for the second channel, which is checked on its own
    // because a mix-up of planar and interleaved data could spoil just one of them.
    ASSERT_EQ(right.size(), samples.size());
    const std::vector<double> steadyRight(right.begin() + c.outputRate / 10, right.end() - c.outputRate / 20);
    EXPECT_NEAR(ToneFrequency(steadyRight, c.outputRate), kToneHz, 10.0) << "the second channel";

    for (VemoComponent* p : {pInConverter.GetPtr(), pEncoder.GetPtr(), pDecoder.GetPtr(), pOutConverter.GetPtr()}) {
        EXPECT_EQ(p->Terminate(), VEMO_OK);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, AudioRoundTripTest,
    ::testing::Values(RoundTripCase{VEMO_AUDIO_CODEC_AAC, 44100, 44100, VEMO_AUDIO_FORMAT_S16},
                      RoundTripCase{VEMO_AUDIO_CODEC_AAC, 48000, 48000, VEMO_AUDIO_FORMAT_FLT},
                      RoundTripCase{VEMO_AUDIO_CODEC_OPUS, 48000, 44100, VEMO_AUDIO_FORMAT_S16},
                      RoundTripCase{VEMO_AUDIO_CODEC_OPUS, 44100, 48000, VEMO_AUDIO_FORMAT_FLTP},
                      RoundTripCase{VEMO_AUDIO_CODEC_PCM, 44100, 44100, VEMO_AUDIO_FORMAT_S16}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        // Codec and rates together differ in each case, as test names within a suite must be
        // unique.
        return std::to_string(info.param.codec) + "_" + std::to_string(info.param.encoderRate) + "_to_" +
               std::to_string(info.param.outputRate) + "_fmt" + std::to_string(info.param.outputFormat);
    });

TEST(AudioComponentsTest, EncoderFramesAreWholeCodecFrames) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    struct Case {
        int64_t codec;
        // In 100 ns units. An AAC frame of 1024 samples at 48000 Hz is 213333 after integer
        // division; the Opus value of 200000 is 20 ms, or 960 samples.
        int64_t frameTicks;
    };
    for (const Case& c : {Case{VEMO_AUDIO_CODEC_AAC, 1024 * 10000000LL / 48000}, Case{VEMO_AUDIO_CODEC_OPUS, 200000}}) {
        VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"AudioEncoderFFMPEG");
        ASSERT_TRUE(pEncoder);
        Set(pEncoder, VEMO_AUDIO_ENCODER_CODEC_ID, c.codec);
        Set(pEncoder, VEMO_AUDIO_IN_SAMPLE_RATE, 48000);
        ASSERT_EQ(pEncoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
        // Init decides the sample format the encoder takes, so the buffer is allocated only
        // afterwards.
        const auto format = static_cast<VEMO_AUDIO_FORMAT>(Read(pEncoder, VEMO_AUDIO_IN_SAMPLE_FORMAT));
        VemoInterfacePtr_T<VemoAudioBuffer> pSilence;
        // 4800 samples are 100 ms: a bit more than four and a half AAC frames or exactly five Opus
        // frames, so whole frames must be cut out of one large input.
        ASSERT_EQ(runtime.Get()->AllocAudioBuffer(VEMO_MEMORY_HOST, format, 4800, 48000, 2, &pSilence), VEMO_OK);
        std::memset(pSilence->GetNative(), 0, pSilence->GetSize());
        ASSERT_EQ(pEncoder->SubmitInput(pSilence), VEMO_OK);
        const auto packets = Drain(pEncoder);
        // Without this, an encoder that put out nothing would pass the loop below.
        ASSERT_FALSE(packets.empty());
        for (const auto& pPacket : packets) {
            EXPECT_EQ(pPacket->GetDuration(), c.frameTicks) << c.codec;
        }
    }
}

TEST(AudioComponentsTest, DecoderListsItsCodecs) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pDecoder = runtime.Create(L"AudioDecoderFFMPEG");
    ASSERT_TRUE(pDecoder);
    ASSERT_EQ(pDecoder->GetSupportedCodecCount(), 3u);
    // Codec id and sample rate per entry, in the order of the list. A 0 here is a stored value, as
    // Read gives -1000 for a missing property.
    const int64_t expected[][2] = {{86018, 0}, {86076, 48000}, {3000, 0}};
    for (size_t index = 0; index < 3; ++index) {
        VemoInterfacePtr_T<VemoPropertyStorage> pCodec;
        ASSERT_EQ(pDecoder->GetSupportedCodecAt(index, &pCodec), VEMO_OK);
        EXPECT_EQ(Read(pCodec, VEMO_SUPPORTEDCODEC_ID), expected[index][0]);
        EXPECT_EQ(Read(pCodec, VEMO_SUPPORTEDCODEC_SAMPLERATE), expected[index][1]);
    }
    VemoInterfacePtr_T<VemoPropertyStorage> pNone;
    EXPECT_EQ(pDecoder->GetSupportedCodecAt(3, &pNone), VEMO_OUT_OF_RANGE);
}

TEST(AudioComponentsTest, BadArgumentsGiveResultCodes) {
    RuntimeContext runtime;
    ASSERT_TRUE(runtime.Ok());
    VemoInterfacePtr_T<VemoComponent> pEncoder = runtime.Create(L"AudioEncoderFFMPEG");
    VemoInterfacePtr_T<VemoComponent> pDecoder = runtime.Create(L"AudioDecoderFFMPEG");
    VemoInterfacePtr_T<VemoComponent> pConverter = runtime.Create(L"AudioConverterFFMPEG");
    ASSERT_TRUE(pEncoder && pDecoder && pConverter);
    VemoInterfacePtr_T<VemoData> pData;
    for (VemoComponent* p : {pEncoder.GetPtr(), pDecoder.GetPtr(), pConverter.GetPtr()}) {
        // The order of the checks matters: a null input to an uninitialized component reports the
        // missing Init, while a null output pointer is reported first, even without Init.
        EXPECT_EQ(p->QueryOutput(&pData), VEMO_NOT_INITIALIZED);
        EXPECT_EQ(p->SubmitInput(nullptr), VEMO_NOT_INITIALIZED);
        EXPECT_EQ(p->QueryOutput(nullptr), VEMO_INVALID_POINTER);
    }

    // Setting an unknown codec id is accepted; it is Init that looks the codec up and fails.
    Set(pEncoder, VEMO_AUDIO_ENCODER_CODEC_ID, 12345);
    EXPECT_EQ(pEncoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_CODEC_NOT_FOUND);
    // Values out of a property's range are refused when set: no channels at all, and a rate that
    // does not fit into 32 bits.
    EXPECT_NE(vemo::SetProperty(pEncoder.GetPtr(), VEMO_AUDIO_OUT_CHANNELS, int64_t{0}), VEMO_OK);
    EXPECT_NE(vemo::SetProperty(pEncoder.GetPtr(), VEMO_AUDIO_IN_SAMPLE_RATE, int64_t{1} << 40), VEMO_OK);
    Set(pEncoder, VEMO_AUDIO_ENCODER_CODEC_ID, VEMO_AUDIO_CODEC_AAC);
    // A rate of 0 can be set, unlike the one above, and is refused by Init.
    Set(pEncoder, VEMO_AUDIO_IN_SAMPLE_RATE, 0);
    EXPECT_EQ(pEncoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_INVALID_ARG);

    Set(pConverter, VEMO_AUDIO_IN_SAMPLE_FORMAT, VEMO_AUDIO_FORMAT_UNKNOWN);
    EXPECT_EQ(pConverter->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_INVALID_ARG);
    // A failed Init is not final: once the property is corrected, the same component initializes.
    Set(pConverter, VEMO_AUDIO_IN_SAMPLE_FORMAT, VEMO_AUDIO_FORMAT_S16);
    ASSERT_EQ(pConverter->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    VemoInterfacePtr_T<VemoAudioBuffer> pWrongRate;
    ASSERT_EQ(runtime.Get()->AllocAudioBuffer(VEMO_MEMORY_HOST, VEMO_AUDIO_FORMAT_S16, 100, 8000, 2, &pWrongRate),
              VEMO_OK);
    EXPECT_EQ(pConverter->SubmitInput(pWrongRate), VEMO_INVALID_ARG);

    // Garbage in place of an AAC frame: an error, no crash, the decoder goes on.
    Set(pDecoder, VEMO_AUDIO_IN_CODEC_ID, VEMO_AUDIO_CODEC_AAC);
    Set(pDecoder, VEMO_AUDIO_IN_SAMPLE_RATE, 48000);
    ASSERT_EQ(pDecoder->Init(VEMO_SURFACE_UNKNOWN, 0, 0), VEMO_OK);
    VemoInterfacePtr_T<VemoBuffer> pGarbage;
    ASSERT_EQ(runtime.Get()->AllocBuffer(VEMO_MEMORY_HOST, 300, &pGarbage), VEMO_OK);
    auto* p = static_cast<uint8_t*>(pGarbage->GetNative());
    // A fixed formula, so each run feeds the same bytes.
    for (size_t i = 0; i < pGarbage->GetSize(); ++i) {
        p[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // The decoder may either swallow the bytes or reject them, so both results pass.
    const VEMO_RESULT garbage = pDecoder->SubmitInput(pGarbage);
    EXPECT_TRUE(garbage == VEMO_OK || garbage == VEMO_INVALID_ARG) << garbage;
    Drain(pDecoder);
    VemoInterfacePtr_T<VemoBuffer> pEmpty;
    // Allocated with one byte and then shrunk, which gives a valid buffer object with no data in
    // it.
    ASSERT_EQ(runtime.Get()->AllocBuffer(VEMO_MEMORY_HOST, 1, &pEmpty), VEMO_OK);
    ASSERT_EQ(pEmpty->SetSize(0), VEMO_OK);
    EXPECT_EQ(pDecoder->SubmitInput(pEmpty), VEMO_INVALID_ARG);
    // An audio buffer holds raw samples and is not the kind of input a decoder takes, whatever its
    // rate.
    EXPECT_EQ(pDecoder->SubmitInput(pWrongRate), VEMO_INVALID_ARG);
}

}  // namespace

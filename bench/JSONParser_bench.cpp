// Parse and compact print of three documents typical of the driver (a pose
// event, a hello response, a settings file), with the driver's own engine and
// with nlohmann::json on the same text. Prints the ratio nlohmann / ours per
// document (medians of five runs): 1.0 or more means ours is at least as fast.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "JSONParser.h"

namespace {

using vemo::JSONParser;

// Prints six decimals whatever the value, so 0.147 becomes "0.147000" and the documents keep the
// same length from run to run.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.6f", value);
    return text;
}

// Elements step by 0.137 from the seed: count 3 and seed 0.01 give "[0.010000,0.147000,0.284000]".
// The comma goes before every element but the first, and a count of 0 gives "[]".
std::string FloatArray(int count, double seed) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i != 0 ? "," : "") + Number(seed + i * 0.137);
    }
    return text + "]";
}

// About 400 bytes: one device event with a pose as the client sends it.
std::string PoseEvent() {
    // Timestamp is above 2^53 and not exactly representable as a double, so a parser keeps all its
    // digits only if it stores integers apart from floating-point numbers.
    return "{\"Acceleration\":" + FloatArray(3, 0.01) + ",\"AngularAcceleration\":" + FloatArray(3, -0.2) +
           ",\"AngularVelocity\":" + FloatArray(3, 0.3) + ",\"BaseFrameIndex\":123456,\"DeviceId\":\"Head\"" +
           ",\"FrameIndex\":123460,\"Orientation\":" + FloatArray(4, 0.5) + ",\"Position\":" + FloatArray(3, 1.6) +
           ",\"Timestamp\":638712345678901234,\"Velocity\":" + FloatArray(3, -0.05) + "}";
}

// About 2 KB: the server's hello answer with its codec lists and settings.
std::string HelloResponse() {
    std::string codecs = "[";
    const char* names[] = {"h264", "hevc", "av1", "aac", "opus", "pcm"};
    // The bound must match the length of names. Entry 2, for example, is av1 with Bitrate 20002000
    // and Profile 2.
    for (int i = 0; i < 6; ++i) {
        codecs += std::string(i != 0 ? "," : "") + "{\"Codec\":\"" + names[i] +
                  "\",\"Bitrate\":" + std::to_string(20000000 + i * 1000) + ",\"Profile\":" + std::to_string(i) +
                  ",\"SampleRate\":48000,\"Channels\":2,\"Level\":51,\"Capabilities\":[1,2,4,8]}";
    }
    codecs += "]";
    // The same six-entry array goes in under both Video and Audio, which doubles the share of
    // small nested objects in the text.
    std::string text = "{\"Codecs\":{\"Video\":" + codecs + ",\"Audio\":" + codecs + "}";
    text += ",\"ServerName\":\"tarn-server\",\"ServerVersion\":\"1.4.2\",\"ProtocolVersion\":7";
    text += ",\"MaxDatagramSize\":1400,\"DisplayWidth\":3664,\"DisplayHeight\":1920,\"FrameRate\":90";
    text += ",\"EncoderSize\":[3664,1920],\"Viewport\":[0,0,1832,1920],\"Projection\":" + FloatArray(16, -1.0);
    text += ",\"SessionId\":\"4f1d2c3b-9a8e-4b7c-a6d5-e4f3a2b1c0d9\",\"Paired\":true,\"Encrypted\":false}";
    return text;
}

// About 20 KB: a settings file with six sections in the settings print format.
std::string SettingsFile() {
    const char* sections[] = {"Application", "Audio", "Common", "Controller", "Display", "Headset"};
    std::string text = "{";
    // Six sections of 80 properties make 480 values. The tabs, newlines and spaces around the
    // colons are part of the input, so skipping white space is measured too.
    for (int s = 0; s < 6; ++s) {
        text += std::string(s != 0 ? "," : "") + "\n\t\"" + sections[s] + "\" : \n\t{";
        for (int p = 0; p < 80; ++p) {
            const std::string name = "\n\t\t\"" + std::string(sections[s]) + "Property" + std::to_string(p) + "\" : ";
            text += (p != 0 ? "," : "") + name;
            // The remainder picks one of five value kinds, so each section holds 16 integers, 16
            // fractions, 16 booleans, 16 strings and 16 nested objects.
            switch (p % 5) {
                case 0: text += std::to_string(1000 + p * 37); break;
                case 1: text += Number(p * 0.25); break;
                // The booleans alternate, because p runs through 2, 7, 12 and so on: 2 gives
                // false, 7 gives true.
                case 2: text += p % 2 ? "true" : "false"; break;
                case 3: text += "\"value text " + std::to_string(p) + "\""; break;
                default:
                    text += "\n\t\t{\n\t\t\t\"height\" : 1080,\n\t\t\t\"width\" : 1920\n\t\t}";
                    break;
            }
        }
        text += "\n\t}";
    }
    return text + "\n}";
}

// The texts are built once, on the first call, and live until the program ends, so the returned
// reference stays valid. The index must be 0, 1 or 2, in the order of kDocumentNames.
const std::string& Document(int which) {
    static const std::string documents[] = {PoseEvent(), HelloResponse(), SettingsFile()};
    return documents[which];
}

// The parser is created once, outside the loop, so only parsing, printing and dropping the tree
// are timed.
void OursParseAndPrint(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    vemo::VemoInterfacePtr_T<JSONParser> pParser;
    vemo::CreateJSONParser(&pParser);
    for (auto _ : state) {
        // Declared inside the loop, like the nlohmann document below, so that its destruction
        // counts on both sides.
        vemo::VemoInterfacePtr_T<JSONParser::Node> pRoot;
        if (pParser->Parse(text, &pRoot) != VEMO_OK) {
            // SkipWithError does not leave the loop by itself, hence the break. RatioReporter then
            // ignores the failed run.
            state.SkipWithError("parse failed");
            break;
        }
        std::string out = pParser->Stringify(pRoot);
        benchmark::DoNotOptimize(out);
    }
    // Throughput counts the input text, not the printed output, so both engines are credited with
    // the same bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// There is no result to check here, since nlohmann::json::parse throws on malformed text.
void NlohmannParseAndPrint(benchmark::State& state) {
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const nlohmann::json document = nlohmann::json::parse(text);
        std::string out = document.dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const char* const kDocumentNames[] = {"pose event", "hello response", "settings file"};

// The argument name becomes part of the run name, as in "document:0", and PrintRatios looks its
// results up by that text. Change both together.
void Documents(benchmark::internal::Benchmark* pBenchmark) {
    // The machine is shared: the median of several runs is what is compared.
    pBenchmark->ArgName("document")->Arg(0)->Arg(1)->Arg(2)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(OursParseAndPrint)->Apply(Documents);
BENCHMARK(NlohmannParseAndPrint)->Apply(Documents);

// Keeps the median time per iteration of every benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Picks out the medians, then hands the runs on to the base class so that the usual console
    // table still appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Keys look like "OursParseAndPrint/document:0". The time is in the benchmark's
                // own unit, nanoseconds by default, which the "ns" labels in PrintRatios rely on.
                m_Times[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        std::printf("\nnlohmann::json time / our time (>= 1.0: ours at least as fast)\n");
        for (int i = 0; i < 3; ++i) {
            const std::string suffix = "/document:" + std::to_string(i);
            const auto ours = m_Times.find("OursParseAndPrint" + suffix);
            const auto theirs = m_Times.find("NlohmannParseAndPrint" + suffix);
            // A document is left out when either side has no median, for instance after a
            // command-line filter or an error. The last test prevents a division by zero.
            if (ours == m_Times.end() || theirs == m_Times.end() || ours->second <= 0.0) {
                continue;
            }
            // With 2000 ns for ours and 3000 ns for nlohmann the ratio is 1.50.
            std::printf("  %-15s %6zu bytes  ours %9.0f ns  nlohmann %9.0f ns  ratio %.2f\n", kDocumentNames[i],
                        Document(i).size(), ours->second, theirs->second, theirs->second / ours->second);
        }
    }

private:
    std::map<std::string, double> m_Times;
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever is left for the next check
    // is unknown and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the medians gathered during the run, so this must follow
    // RunSpecifiedBenchmarks.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

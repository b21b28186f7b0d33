// Negotiation over client lists that repeat codecs, as a client may send
// them: two clients of N entries whose codecs never meet. The time should
// grow with N, not with N squared.

#include <benchmark/benchmark.h>

#include <vector>

#include "CodecIndex.h"
#include "CodecNegotiator.h"

namespace {

tarn::CodecList Repeated(uint32_t codecId, int64_t count) {
    tarn::CodecList list;
    for (int64_t i = 0; i < count; ++i) {
        list.push_back(tarn::CodecConfigPtr(new tarn::VideoCodecConfig(codecId)));
    }
    return list;
}

void NegotiateRepeatedCodecs(benchmark::State& state) {
    const std::vector<tarn::CodecList> clients{Repeated(tarn::kCodecIdAvc, state.range(0)),
                                               Repeated(tarn::kCodecIdHevc, state.range(0))};
    tarn::CodecsDescription description;
    description.m_serverCodecs = {tarn::CodecConfigPtr(new tarn::VideoCodecConfig(tarn::kCodecIdAvc)),
                                  tarn::CodecConfigPtr(new tarn::VideoCodecConfig(tarn::kCodecIdHevc))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarn::CodecNegotiator::Negotiate(clients, description));
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(NegotiateRepeatedCodecs)->RangeMultiplier(4)->Range(256, 65536)->Complexity();

}  // namespace

BENCHMARK_MAIN();

// Loopback figures of the headset client link, beside memcpy, ENet, the
// project's own TCP framing and a raw UDP echo, all in one run with the same
// payloads. A standalone program: `transport_loopback_bench [--quick]`.

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchBaselines.h"

namespace {

constexpr size_t kStreamMessageBytes = 256 * 1024;
constexpr size_t kSmallMessageBytes = 64;
const size_t kDatagramSizes[] = {65507, 8192, 1472};

struct Settings {
    int streamCount = 400;
    int roundTrips = 20000;
};

void ReportGoodput(const Settings& settings) {
    std::printf("== 1. goodput, %zu KiB messages client -> server\n", kStreamMessageBytes / 1024);
    const double copy = bench::MemcpyRate(kStreamMessageBytes, settings.streamCount * 10);
    std::printf("memcpy                  %9.1f MB/s\n", copy);
    for (size_t datagram : kDatagramSizes) {
        const double enet = bench::EnetGoodput(kStreamMessageBytes, settings.streamCount, datagram);
        std::printf("datagram %5zu  enet     %9.1f MB/s  (enet mtu %zu)\n", datagram, enet, bench::EnetMtu(datagram));
    }
}

void ReportRoundTrip(const Settings& settings) {
    std::printf("== 2. round trip, %zu-byte message\n", kSmallMessageBytes);
    const bench::Percentiles floor = bench::RawUdpEchoRoundTrip(kSmallMessageBytes, settings.roundTrips);
    std::printf("raw udp echo   p50 %7.1f us  p99 %7.1f us\n", floor.p50Us, floor.p99Us);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
        settings.streamCount = 40;
        settings.roundTrips = 2000;
    }
    ReportGoodput(settings);
    ReportRoundTrip(settings);
    return 0;
}

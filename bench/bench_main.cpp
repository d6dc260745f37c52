// kest_bench: every benchmark of the project in one run, inside the device
// sandbox (its own dbus-daemon, namespaces and overlays, like the tests), and
// then the table of figures.
//
//   kest_bench [--smoke] [--without-wifid] [--calls=N] [Google Benchmark flags]
//
// --smoke runs each benchmark once with few calls (the test suite does this
// so the benchmarks keep building and running); --calls sets the calls made
// between the two memory readings (default 10000); --without-wifid measures
// the bare service alone on a bus of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "figure_table.hpp"
#include "support/sandbox.hpp"

namespace kest::bench {
namespace {

Results g_results;

std::vector<Figure> Figures(const Options& options) {
    const std::string calls = std::to_string(options.memory_calls);
    return {
        {"GetNetworks call, 5 networks", "service/kestwifid", "service/bare", Quantity::Time, "", 1.3, ""},
        {"Start-up to bus name owned", "startup/kestwifid", "startup/bare", Quantity::Time, "", 1.5, ""},
        {"Resident memory after start", "memory/kestwifid", "memory/bare", Quantity::Kibibytes, "rss_start_kib", 2.0,
         ""},
        {"Resident memory after " + calls + " calls", "memory/kestwifid", "memory/bare", Quantity::Kibibytes,
         "rss_end_kib", 2.0, ""},
        // The part of the resident memory no other process shares: the
        // resident figures count every shared library page in full.
        {"Private memory after " + calls + " calls", "memory/kestwifid", "memory/bare", Quantity::Kibibytes,
         "private_end_kib", 2.0, ""},
        {"Archive encode+decode, 5 networks", "codec/ours", "codec/boost", Quantity::Time, "", 0.5, "codec/copy"},
        {"Wired scan of 16 nodes", "scan/scanner", "scan/raw", Quantity::Time, "", 3.0, ""},
    };
}

std::vector<Limit> Limits(const Options& options) {
    // Reading after a tenth of the calls leaves out what the first calls
    // allocate for good (buffers, caches); a leak of 8 bytes a call over the
    // rest of 10,000 calls shows as 70 KiB.
    const std::string tail = std::to_string(options.memory_calls - options.memory_calls / 10);
    return {
        {"Memory growth, last " + tail + " calls, ours", "memory/kestwifid", "growth_kib", 64},
        {"Memory growth, last " + tail + " calls, bare", "memory/bare", "growth_kib", 64},
    };
}

bool TakeFlag(int& argc, char** argv, const char* name, std::string* value) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const bool exact = std::strcmp(argv[i], name) == 0;
        const bool with_value = value != nullptr && std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=';
        if (!exact && !with_value) continue;
        if (with_value) *value = argv[i] + n + 1;
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return false;
}

}  // namespace

void NotMeasured(const std::string& benchmark_name, const std::string& reason) {
    g_results.AddNotMeasured(benchmark_name, reason);
}

}  // namespace kest::bench

int main(int argc, char** argv) {
    using namespace kest::bench;
    Options options;
    options.smoke = TakeFlag(argc, argv, "--smoke", nullptr);
    options.without_wifid = TakeFlag(argc, argv, "--without-wifid", nullptr);
    if (options.smoke) options.memory_calls = 20;
    std::string calls;
    if (TakeFlag(argc, argv, "--calls", &calls)) options.memory_calls = std::max(10, std::atoi(calls.c_str()));

    // Before any thread exists (GLib starts some), as in the tests.
    kest::test::EnterSandbox();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    RegisterCodecBenchmarks(options);
    RegisterServiceBenchmarks(options);
    RegisterWiredScanBenchmarks(options);

    CollectingReporter reporter(g_results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ShutdownServiceBenchmarks();
    ShutdownWiredScanBenchmarks();
    benchmark::Shutdown();
    PrintTable(std::cout, g_results, Figures(options), Limits(options), options.smoke);
    std::cout.flush();
    // Goals are reported, not enforced; a benchmark that failed to run is
    // an error.
    return g_results.AnyFailed() ? 1 : 0;
}

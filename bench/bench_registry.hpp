#pragma once
// How the benchmark groups are registered and what a run was asked to do.
#include <benchmark/benchmark.h>

#include <string>

namespace kest::bench {

struct Options {
    // One iteration of everything and few calls: proves the code runs, and
    // measures nothing.
    bool smoke = false;
    // Measure the bare service alone, on a bus of its own, even when the
    // Wi-Fi service is built.
    bool without_wifid = false;
    // Calls made to each service between the two memory readings.
    int memory_calls = 10000;
};

// Applies the run-wide settings to a registered benchmark.
inline benchmark::internal::Benchmark* Apply(const Options& options, benchmark::internal::Benchmark* b) {
    if (options.smoke) b->Iterations(1);
    return b;
}

// Records why a benchmark could not be registered; its figure then shows
// the reason instead of a number.
void NotMeasured(const std::string& benchmark_name, const std::string& reason);

void RegisterCodecBenchmarks(const Options& options);
void RegisterServiceBenchmarks(const Options& options);
// Stops the services and the bus they use.
void ShutdownServiceBenchmarks();
void RegisterWiredScanBenchmarks(const Options& options);
// Stops the node processes.
void ShutdownWiredScanBenchmarks();

}  // namespace kest::bench

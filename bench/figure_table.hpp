#pragma once
// The table that scripts/bench prints: each figure is the ratio of our time
// (or memory) to its baseline's, measured in the same run, with both
// absolute values beside it and the goal it is held to. A missed goal says
// so; a figure that could not be measured says why.
#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kest::bench {

// The per-iteration figures of every benchmark run, collected from the
// reports; with repetitions the median is used.
class Results {
public:
    void Add(const benchmark::BenchmarkReporter::Run& run);
    void AddNotMeasured(const std::string& name, const std::string& reason);

    // Real time per iteration in nanoseconds, or a user counter.
    bool Time(const std::string& name, double& ns) const;
    bool Counter(const std::string& name, const std::string& counter, double& value) const;
    // Why the benchmark has no figure ("" when it has one).
    std::string Missing(const std::string& name) const;
    // True when a benchmark ran and reported an error.
    bool AnyFailed() const;

private:
    struct Series {
        std::vector<double> ns;
        std::map<std::string, std::vector<double>> counters;
        std::string error;
    };
    const Series* Find(const std::string& name) const;

    std::map<std::string, Series> series_;
    std::map<std::string, Series> medians_;
    std::map<std::string, std::string> not_measured_;
};

enum class Quantity {
    Time,       // real time per iteration
    Kibibytes,  // a counter in KiB
};

struct Figure {
    std::string label;
    std::string ours;       // benchmark name
    std::string baseline;   // benchmark name
    Quantity quantity = Quantity::Time;
    std::string counter;    // for Kibibytes: the counter read from both
    double goal = 0;        // the ratio must not exceed this
    std::string floor;      // optional benchmark shown as a ratio to the baseline too
};

// A figure that is one value of ours alone, held to an absolute limit (the
// memory growth over the calls).
struct Limit {
    std::string label;
    std::string benchmark;
    std::string counter;   // in KiB
    double max_kib = 0;
};

// Prints the table; returns the number of goals missed.
int PrintTable(std::ostream& out, const Results& results, const std::vector<Figure>& figures,
               const std::vector<Limit>& limits, bool smoke);

// Collects every run while the console reporter prints as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(Results& results) : results_(results) {}
    void ReportRuns(const std::vector<Run>& runs) override;

private:
    Results& results_;
};

}  // namespace kest::bench

/*
 * Collects Google Benchmark runs into per-benchmark series and prints the comparison table from
 * them. CollectingReporter hands each reported run to Results::Add before the console prints it;
 * PrintTable then reads medians through Time and Counter and asks Missing why a value is absent.
 * Single runs and median aggregates go to separate maps, and lookups try single runs first, so
 * every run must be collected before PrintTable is called.
 */
#include "figure_table.hpp"

#include <algorithm>
#include <cstdio>

namespace kest::bench {
namespace {

// Takes a copy so sorting leaves the series untouched; callers pass only non-empty vectors.
// {3,1,2} gives 2, {4,1,3,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Format(const char* format, double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return std::string(text) + unit;
}

// Picks the largest unit that keeps the number at least 1: 850 ns prints as "850.0 ns", 1500 ns as
// "1.50 us", 2.5e6 ns as "2.50 ms".
std::string TimeText(double ns) {
    if (ns < 1e3) return Format("%.1f", ns, " ns");
    if (ns < 1e6) return Format("%.2f", ns / 1e3, " us");
    if (ns < 1e9) return Format("%.2f", ns / 1e6, " ms");
    return Format("%.2f", ns / 1e9, " s");
}

// Switches to MiB at 10 MiB in either direction, since growth can be negative: 20480 prints as
// "20.0 MiB", 512 as "512 KiB".
std::string KibText(double kib) {
    if (kib >= 10240 || kib <= -10240) return Format("%.1f", kib / 1024, " MiB");
    return Format("%.0f", kib, " KiB");
}

// The fixed widths line the columns up under the header row; a longer field pushes the rest to the
// right, and snprintf cuts the line at 255 characters.
std::string Row(const std::string& label, const std::string& ours, const std::string& baseline,
                const std::string& ratio, const std::string& goal, const std::string& result) {
    char line[256];
    std::snprintf(line, sizeof line, "%-40s %12s %12s %8s %10s  %s\n", label.c_str(), ours.c_str(), baseline.c_str(),
                  ratio.c_str(), goal.c_str(), result.c_str());
    return line;
}

}  // namespace

void Results::Add(const benchmark::BenchmarkReporter::Run& run) {
    using Run = benchmark::BenchmarkReporter::Run;
    // With --benchmark_display_aggregates_only the single runs never arrive;
    // the median of the repetitions then stands for them.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Only single iterations and median aggregates are kept; mean, standard deviation and other
    // aggregates are dropped.
    if (run.run_type != Run::RT_Iteration && !median) return;
    // The family name, without the suffixes the settings add ("/iterations:1").
    Series& s = median ? medians_[run.run_name.function_name] : series_[run.run_name.function_name];
    // A failed run records its message and adds no readings, so Time and Counter report nothing
    // for that series.
    if (run.error_occurred) {
        s.error = run.error_message;
        return;
    }
    if (median) {
        // An aggregate's time is already per iteration, in its time unit.
        s.ns.push_back(run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit));
    } else if (run.iterations > 0) {
        // Accumulated real time is in seconds over all iterations: 0.002 s over 1000 iterations
        // gives 2000 ns per iteration.
        s.ns.push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
    }
    // Counters of the same name append across runs, so repetitions feed the median just as times
    // do.
    for (const auto& [name, counter] : run.counters) s.counters[name].push_back(counter.value);
}

void Results::AddNotMeasured(const std::string& name, const std::string& reason) { not_measured_[name] = reason; }

const Results::Series* Results::Find(const std::string& name) const {
    if (auto it = series_.find(name); it != series_.end()) return &it->second;
    if (auto it = medians_.find(name); it != medians_.end()) return &it->second;
    return nullptr;
}

bool Results::Time(const std::string& name, double& ns) const {
    const Series* it = Find(name);
    if (it == nullptr || !it->error.empty() || it->ns.empty()) return false;
    ns = Median(it->ns);
    return true;
}

bool Results::Counter(const std::string& name, const std::string& counter, double& value) const {
    const Series* it = Find(name);
    if (it == nullptr || !it->error.empty()) return false;
    auto c = it->counters.find(counter);
    if (c == it->counters.end() || c->second.empty()) return false;
    value = Median(c->second);
    return true;
}

// A recorded not-measured reason comes first, then a name never reported, then a failure; "" can
// still come back for a series with no readings, which PrintTable replaces with its own text.
std::string Results::Missing(const std::string& name) const {
    if (auto it = not_measured_.find(name); it != not_measured_.end()) return it->second;
    const Series* it = Find(name);
    if (it == nullptr) return "not run";
    if (!it->error.empty()) return "failed: " + it->error;
    return "";
}

bool Results::AnyFailed() const {
    for (const auto* all : {&series_, &medians_}) {
        for (const auto& [name, s] : *all) {
            if (!s.error.empty()) return true;
        }
    }
    return false;
}

int PrintTable(std::ostream& out, const Results& results, const std::vector<Figure>& figures,
               const std::vector<Limit>& limits, bool smoke) {
    int missed = 0;
    out << "\n";
    if (smoke) out << "Smoke run: one iteration each; the figures below measure nothing.\n";
    out << Row("Figure", "Ours", "Baseline", "Ratio", "Goal", "Result");
    for (const Figure& f : figures) {
        char goal[32];
        std::snprintf(goal, sizeof goal, "<= %.2fx", f.goal);
        double ours = 0, base = 0;
        bool have_ours, have_base;
        if (f.quantity == Quantity::Time) {
            have_ours = results.Time(f.ours, ours);
            have_base = results.Time(f.baseline, base);
        } else {
            have_ours = results.Counter(f.ours, f.counter, ours);
            have_base = results.Counter(f.baseline, f.counter, base);
        }
        // A zero or negative baseline gives no usable ratio; when both values exist Missing
        // returns "", hence the fallback text.
        if (!have_ours || !have_base || base <= 0) {
            std::string why = !have_ours ? results.Missing(f.ours) : results.Missing(f.baseline);
            if (why.empty()) why = "baseline measured zero";
            out << Row(f.label, "-", "-", "-", goal, "NOT MEASURED: " + why);
            ++missed;
            continue;
        }
        const auto text = [&](double v) { return f.quantity == Quantity::Time ? TimeText(v) : KibText(v); };
        // Ours 130 us against a baseline of 100 us gives 1.30x, which meets a goal of 1.3 because
        // the test is <=.
        const double ratio = ours / base;
        const bool met = ratio <= f.goal;
        if (!met) ++missed;
        char ratio_text[32];
        std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
        out << Row(f.label, text(ours), text(base), ratio_text, goal, met ? "met" : "MISSED");
        double floor = 0;
        // The floor is read only as a time and set against the same baseline: a 20 us floor over a
        // 100 us baseline prints 0.20x.
        if (!f.floor.empty() && results.Time(f.floor, floor)) {
            std::snprintf(ratio_text, sizeof ratio_text, "%.2fx", floor / base);
            out << Row("  floor: copy of the same bytes", TimeText(floor), text(base), ratio_text, "", "");
        }
    }
    for (const Limit& l : limits) {
        char goal[32];
        std::snprintf(goal, sizeof goal, "< %.0f KiB", l.max_kib);
        double value = 0;
        if (!results.Counter(l.benchmark, l.counter, value)) {
            std::string why = results.Missing(l.benchmark);
            if (why.empty()) why = "no reading";
            out << Row(l.label, "-", "", "", goal, "NOT MEASURED: " + why);
            ++missed;
            continue;
        }
        // Limits are strict: growth of exactly 64 KiB misses a 64 KiB limit.
        const bool met = value < l.max_kib;
        if (!met) ++missed;
        out << Row(l.label, KibText(value), "", "", goal, met ? "met" : "MISSED");
    }
    out << (missed == 0 ? "All goals met.\n" : std::to_string(missed) + " goal(s) missed or not measured.\n");
    return missed;
}

// Runs are stored before the console prints them, so the table holds every run the console shows.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) results_.Add(run);
    ConsoleReporter::ReportRuns(runs);
}

}  // namespace kest::bench

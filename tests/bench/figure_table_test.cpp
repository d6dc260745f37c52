// The table of figures: a ratio over its goal reads MISSED, a figure without
// a measurement says why, and repetitions come down to their median.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "figure_table.hpp"

namespace {

using kest::bench::Figure;
using kest::bench::Limit;
using kest::bench::Quantity;
using kest::bench::Results;
using BenchRun = benchmark::BenchmarkReporter::Run;

// The run's total real time is seconds over iterations, so callers pass the per-iteration time
// times the iteration count.
BenchRun TimedRun(const std::string& name, double seconds, int iterations) {
    BenchRun run;
    run.run_name.function_name = name;
    run.run_type = BenchRun::RT_Iteration;
    run.iterations = iterations;
    run.real_accumulated_time = seconds;
    return run;
}

// Returns the text from the label's first occurrence to the end of its line, or to the end of the
// table when no newline follows; an absent label gives an empty string.
std::string LineOf(const std::string& table, const std::string& label) {
    const auto at = table.find(label);
    if (at == std::string::npos) return "";
    return table.substr(at, table.find('\n', at) - at);
}

// When missed is given, it receives PrintTable's count of rows that did not meet their goal.
std::string Print(const Results& results, const std::vector<Figure>& figures, const std::vector<Limit>& limits,
                  int* missed = nullptr) {
    std::ostringstream out;
    const int n = kest::bench::PrintTable(out, results, figures, limits, false);
    if (missed != nullptr) *missed = n;
    return out.str();
}

TEST(FigureTable, RatioAgainstTheGoalIsMetOrMissedWithBothTimesBeside) {
    struct Case {
        double ours_s, base_s, goal;
        const char* ratio;
        const char* result;
    };
    // The ratio is ours over base: 0.013/0.010 gives 1.30x, equal to the 1.3 goal and met, 0.0131
    // gives 1.31x and is missed, and 0.004/0.010 gives 0.40x, under 0.5 and met.
    for (const Case& c : {Case{0.013, 0.010, 1.3, "1.30x", "met"}, Case{0.0131, 0.010, 1.3, "1.31x", "MISSED"},
                          Case{0.004, 0.010, 0.5, "0.40x", "met"}}) {
        Results results;
        results.Add(TimedRun("a/ours", c.ours_s * 100, 100));
        results.Add(TimedRun("a/base", c.base_s * 100, 100));
        int missed = -1;
        const std::string table = Print(results, {{"Call", "a/ours", "a/base", Quantity::Time, "", c.goal, ""}}, {},
                                        &missed);
        const std::string line = LineOf(table, "Call");
        EXPECT_NE(line.find(c.ratio), std::string::npos) << line;
        EXPECT_NE(line.find(c.result), std::string::npos) << line;
        EXPECT_NE(line.find(" ms"), std::string::npos) << line;
        // One figure per table, so the count is 0 when met and 1 when missed.
        EXPECT_EQ(missed, std::string(c.result) == "met" ? 0 : 1);
    }
}

TEST(FigureTable, FigureWithoutMeasurementSaysWhyAndCountsAsMissed) {
    Results results;
    results.AddNotMeasured("svc/ours", "host program not built");
    results.Add(TimedRun("svc/base", 1, 10));
    BenchRun failed = TimedRun("start/ours", 1, 1);
    failed.error_occurred = true;
    failed.error_message = "did not own its name";
    results.Add(failed);
    results.Add(TimedRun("start/base", 1, 10));
    int missed = 0;
    // Four rows lack a measurement for different reasons: a reason given to AddNotMeasured, a run
    // flagged as an error, a name never added, and a limit on a counter of a name with no run.
    const std::string table = Print(results,
                                    {{"Call", "svc/ours", "svc/base", Quantity::Time, "", 1.3, ""},
                                     {"Start", "start/ours", "start/base", Quantity::Time, "", 1.5, ""},
                                     {"Codec", "codec/ours", "codec/base", Quantity::Time, "", 0.5, ""}},
                                    {{"Growth", "mem/ours", "growth_kib", 64}}, &missed);
    EXPECT_NE(LineOf(table, "Call").find("NOT MEASURED: host program not built"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Start").find("NOT MEASURED: failed: did not own its name"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Codec").find("NOT MEASURED: not run"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Growth").find("NOT MEASURED"), std::string::npos) << table;
    // Each unmeasured row counts as missed, Growth included, giving 4.
    EXPECT_EQ(missed, 4);
    EXPECT_TRUE(results.AnyFailed());
}

TEST(FigureTable, RepetitionsComeDownToTheirMedianAndCountersToo) {
    Results results;
    // Times 1, 9 and 2 s have median 2 s, or 2e9 ns; rss_start_kib 1000, 9000, 2000 has median
    // 2000, 2.00x the base's 1000 and within the 2.0 goal; growth_kib 10, 90, 20 has median 20,
    // under the 64 limit.
    for (double s : {1.0, 9.0, 2.0}) {
        BenchRun run = TimedRun("mem/ours", s, 1);
        run.counters["rss_start_kib"] = s * 1000;
        run.counters["growth_kib"] = s * 10;
        results.Add(run);
    }
    BenchRun other = TimedRun("mem/base", 1.0, 1);
    other.counters["rss_start_kib"] = 1000;
    results.Add(other);
    double ns = 0, kib = 0;
    ASSERT_TRUE(results.Time("mem/ours", ns));
    EXPECT_DOUBLE_EQ(ns, 2e9);
    const std::string table =
        Print(results, {{"Resident", "mem/ours", "mem/base", Quantity::Kibibytes, "rss_start_kib", 2.0, ""}},
              {{"Growth", "mem/ours", "growth_kib", 64}});
    EXPECT_NE(LineOf(table, "Resident").find("2000 KiB"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Resident").find("2.00x"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Resident").find("met"), std::string::npos) << table;
    EXPECT_NE(LineOf(table, "Growth").find("20 KiB"), std::string::npos) << table;
    ASSERT_TRUE(results.Counter("mem/ours", "growth_kib", kib));
    EXPECT_DOUBLE_EQ(kib, 20);

    // Only the median aggregate arrives when the single runs are not shown.
    Results aggregates;
    BenchRun median = TimedRun("codec/ours", 0, 3);
    median.run_type = BenchRun::RT_Aggregate;
    median.aggregate_name = "median";
    median.time_unit = benchmark::kMicrosecond;
    median.iterations = 3;
    median.real_accumulated_time = 3 * 18.5e-6;  // adjusted: per iteration, in microseconds
    BenchRun mean = median;
    mean.aggregate_name = "mean";
    mean.real_accumulated_time = 3 * 99e-6;
    // The mean is added before the median, so the expected value shows that the aggregate's name,
    // not its order, picks what Time reports.
    aggregates.Add(mean);
    aggregates.Add(median);
    ASSERT_TRUE(aggregates.Time("codec/ours", ns));
    // The median's 3 × 18.5e-6 over 3 iterations is 18.5 µs, or 18500 ns; the mean's 99e-6 would
    // give 99000.
    EXPECT_NEAR(ns, 18500, 1);
}

}  // namespace

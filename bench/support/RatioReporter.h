#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// The console's report, keeping each benchmark's time (nanoseconds, real
// time per iteration) so that figures can be given as ratios against a
// baseline measured in the same run. Runs that ended with an error have no
// time.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }

    std::optional<double> time(const std::string &name) const
    {
        const auto found = m_times.find(name);
        return found == m_times.end() ? std::nullopt : std::optional<double>(found->second);
    }

    // Prints "label  1.23x  (measured / baseline)"; nothing unless both ran.
    void ratio(const char *label, const std::string &measured, const std::string &baseline) const
    {
        const auto m = time(measured), b = time(baseline);
        if (m && b)
            std::printf("%-40s %.2fx  (%s / %s)\n", label, *m / *b, measured.c_str(), baseline.c_str());
    }

private:
    static double multiplier(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond: return 1e9;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kMicrosecond: return 1e3;
        default: return 1;
        }
    }
    std::map<std::string, double> m_times;
};

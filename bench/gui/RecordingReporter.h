#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

/** The console reporter that also keeps each benchmark's real time in
    nanoseconds, so a program can print ratios between its benchmarks. */
struct RecordingReporter : benchmark::ConsoleReporter
{
    std::map<std::string, double> times; // nanoseconds

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime()
                                              * benchmark::GetTimeUnitMultiplier (benchmark::kNanosecond)
                                              / benchmark::GetTimeUnitMultiplier (run.time_unit);
        ConsoleReporter::ReportRuns (runs);
    }
};

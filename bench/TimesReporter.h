#pragma once

// The console report of Google Benchmark that also keeps each benchmark's time, so that a program
// can print ratios between benchmarks of the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Kalvenor::Bench {

class TimesReporter : public benchmark::ConsoleReporter {
public:
    /// Keeps the CPU time per iteration, or the real time with `realTime`.
    explicit TimesReporter(bool realTime = false) : m_realTime(realTime) {}

    void ReportRuns(std::vector<Run> const& runs) override {
        for (Run const& run : runs) {
            m_times[run.benchmark_name()] = m_realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            for (auto const& [key, counter] : run.counters)
                m_counters[run.benchmark_name()][key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// The time of a benchmark (its median with repetitions); 0 when it did not run.
    double timeOf(std::string const& name) const {
        auto found = m_times.find(name + "_median");
        if (found == m_times.end()) found = m_times.find(name);
        return found == m_times.end() ? 0.0 : found->second;
    }

    /// A counter of a benchmark as reported; -1 when there is none.
    double counterOf(std::string const& name, std::string const& key) const {
        auto found = m_counters.find(name);
        if (found == m_counters.end()) return -1.0;
        auto value = found->second.find(key);
        return value == found->second.end() ? -1.0 : value->second;
    }

private:
    bool m_realTime;
    std::map<std::string, double> m_times;
    std::map<std::string, std::map<std::string, double>> m_counters;
};

}  // namespace Kalvenor::Bench

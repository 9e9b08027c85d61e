// SPDX-License-Identifier: MIT (see LICENSE)
// The runner behind benchmark/benchmark.h.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <vector>

namespace benchmark {
namespace {

// Collects benchmarks, runs those whose names match the filter, and reports them. Registration
// appends to a list built on first use, because BENCHMARK registers from static initializers,
// which may run before this file's own globals are set up. Initialize has to precede
// RunSpecifiedBenchmarks, since it sets the filter and output path read there. Each result is
// printed once measured and kept for the JSON written after the last run.
std::vector<std::unique_ptr<Benchmark>>& registry() {
    static std::vector<std::unique_ptr<Benchmark>> all;
    return all;
}

std::string out_file;
std::string filter;

const char* unit_name(TimeUnit u) {
    return u == kNanosecond ? "ns" : u == kMicrosecond ? "us" : u == kMillisecond ? "ms" : "s";
}
double unit_scale(TimeUnit u) {
    return u == kNanosecond ? 1e9 : u == kMicrosecond ? 1e6 : u == kMillisecond ? 1e3 : 1;
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// With error set, iterations and time stay zero and carry no measurement.
struct result {
    std::string name;
    IterationCount iterations = 0;
    double seconds_per_iteration = 0;
    TimeUnit unit = kNanosecond;
    std::string error;
};

// Runs b with 1, then more iterations until one run lasts its minimum time.
result run(const Benchmark& b) {
    result r{b.m_name, 0, 0, b.m_unit, ""};
    for (IterationCount n = 1;;) {
        // A fresh State per attempt keeps the time of shorter runs out of this one.
        State state(n);
        b.m_fn(state);
        const double seconds = b.m_manual ? state.manual_seconds() : state.real_seconds();
        if (!state.error().empty()) {
            r.error = state.error();
            return r;
        }
        // The iteration cap ends the loop even when the measured time stays at zero, as with
        // manual timing that never sets a time.
        if (seconds >= b.m_min_time || n >= 1000000000) {
            r.iterations = n;
            r.seconds_per_iteration = seconds / static_cast<double>(n);
            return r;
        }
        // Aim at 1.4 times the minimum time from what this run took, growing at most tenfold.
        const double want = seconds > 0 ? 1.4 * b.m_min_time / seconds * n : 10.0 * n;
        // With a minimum of 0.5 s, 1000 iterations in 0.2 s give 3500 next; in 0.01 s they give
        // 70000, cut to 10000. One iteration in 0.4 s gives 1.75, truncated to 1, so n + 1 is what
        // makes progress.
        n = std::max(n + 1, std::min(static_cast<IterationCount>(want), 10 * n));
    }
}

} // namespace

// The returned pointer survives later registrations: the list may move its unique_ptrs, but not
// the objects they own.
Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> fn) {
    registry().push_back(std::make_unique<Benchmark>(name, std::move(fn)));
    return registry().back().get();
}

// Compacts argv in place, keeping argv[0] and unknown arguments in order; a repeated option's last
// value wins.
void Initialize(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_out=", 16) == 0)
            out_file = a + 16;
        else if (std::strncmp(a, "--benchmark_filter=", 19) == 0)
            filter = a + 19;
        else if (std::strcmp(a, "--benchmark_out_format=json") != 0)
            argv[kept++] = argv[i];
    }
    *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[i]);
    return argc > 1;
}

std::size_t RunSpecifiedBenchmarks() {
    // Without a filter, "." matches any non-empty name; a filter may match anywhere in the name.
    const std::regex pattern(filter.empty() ? "." : filter);
    std::vector<result> results;
    for (const auto& b : registry()) {
        if (!std::regex_search(b->m_name, pattern))
            continue;
        results.push_back(run(*b));
        const result& r = results.back();
        if (!r.error.empty())
            std::printf("%-50s ERROR: %s\n", r.name.c_str(), r.error.c_str());
        else
            std::printf("%-50s %12.3f %s %12lld\n", r.name.c_str(),
                        r.seconds_per_iteration * unit_scale(r.unit), unit_name(r.unit),
                        static_cast<long long>(r.iterations));
        std::fflush(stdout);
    }
    if (!out_file.empty()) {
        std::ofstream out(out_file);
        out << "{\n  \"context\": {\"runner\": \"minibench\"},\n  \"benchmarks\": [\n";
        for (std::size_t i = 0; i < results.size(); ++i) {
            const result& r = results[i];
            out << "    {\"name\": " << json_string(r.name) << ", \"run_type\": \"iteration\"";
            if (!r.error.empty())
                out << ", \"error_occurred\": true, \"error_message\": " << json_string(r.error);
            // No CPU time is measured, so both time fields carry this value.
            const double t = r.seconds_per_iteration * unit_scale(r.unit);
            out << ", \"iterations\": " << r.iterations << ", \"real_time\": " << t
                << ", \"cpu_time\": " << t << ", \"time_unit\": \"" << unit_name(r.unit) << "\"}"
                << (i + 1 < results.size() ? ",\n" : "\n");
        }
        out << "  ]\n}\n";
    }
    // Failed benchmarks count too, filtered ones do not.
    return results.size();
}

void Shutdown() {}

} // namespace benchmark

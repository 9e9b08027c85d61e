// SPDX-License-Identifier: MIT (see LICENSE)
// A small benchmark runner with the part of Google Benchmark's interface the benchmarks use, for
// builds whose standard library differs from the installed Google Benchmark's (a program cannot
// mix two C++ standard libraries). It runs each benchmark with growing iteration counts until
// its minimum time has passed and reports the time per iteration, on stdout and, with
// --benchmark_out=FILE, as the JSON that bench/compare reads.
#ifndef KORVO_BENCH_MINIBENCH_HPP
#define KORVO_BENCH_MINIBENCH_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace benchmark {

using IterationCount = std::int64_t;

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
public:
    explicit State(IterationCount n) : m_max(n) {}

    // The loop variable's type: marked so that an unused loop variable draws no warning.
    struct __attribute__((unused)) Value {};
    struct StateIterator {
        State* state;
        IterationCount left;
        bool operator!=(const StateIterator&) {
            if (left > 0)
                return true;
            state->finish();
            return false;
        }
        void operator++() { --left; }
        Value operator*() const { return {}; }
    };
    StateIterator begin() {
        start();
        return {this, m_error.empty() ? m_max : 0};
    }
    StateIterator end() { return {this, 0}; }

    void PauseTiming() { m_elapsed += clock::now() - m_started; }
    void ResumeTiming() { m_started = clock::now(); }
    void SetIterationTime(double seconds) { m_manual += seconds; }
    void SetBytesProcessed(std::int64_t bytes) { m_bytes = bytes; }
    void SkipWithError(const char* message) { m_error = message; }
    IterationCount iterations() const { return m_max; }

    // For the runner.
    double real_seconds() const { return std::chrono::duration<double>(m_elapsed).count(); }
    double manual_seconds() const { return m_manual; }
    const std::string& error() const { return m_error; }

private:
    using clock = std::chrono::steady_clock;
    void start() { m_started = clock::now(); }
    void finish() { m_elapsed += clock::now() - m_started; }

    IterationCount m_max;
    clock::time_point m_started;
    clock::duration m_elapsed{};
    double m_manual = 0;
    std::int64_t m_bytes = 0;
    std::string m_error;
};

class Benchmark {
public:
    Benchmark(std::string name, std::function<void(State&)> fn)
        : m_name(std::move(name)), m_fn(std::move(fn)) {}
    Benchmark* Name(const std::string& name) {
        m_name = name;
        return this;
    }
    Benchmark* Unit(TimeUnit unit) {
        m_unit = unit;
        return this;
    }
    Benchmark* MinTime(double seconds) {
        m_min_time = seconds;
        return this;
    }
    Benchmark* UseManualTime() {
        m_manual = true;
        return this;
    }
    Benchmark* UseRealTime() { return this; }

    std::string m_name;
    std::function<void(State&)> m_fn;
    TimeUnit m_unit = kNanosecond;
    double m_min_time = 0.5;
    bool m_manual = false;
};

Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> fn);
void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
std::size_t RunSpecifiedBenchmarks();
void Shutdown();

// Keeps the compiler from dropping the computation of value.
template <class T>
inline void DoNotOptimize(T&& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

} // namespace benchmark

#define KORVO_MINIBENCH_CAT2(a, b) a##b
#define KORVO_MINIBENCH_CAT(a, b) KORVO_MINIBENCH_CAT2(a, b)
#define BENCHMARK(fn)                                                                              \
    static ::benchmark::Benchmark* KORVO_MINIBENCH_CAT(korvo_minibench_, __LINE__) =               \
        ::benchmark::RegisterBenchmark(#fn, fn)

#endif

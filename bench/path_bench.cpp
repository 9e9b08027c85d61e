// The lexical algebra and the status query against the standard library's filesystem, on the
// same inputs. Run: cmake --preset bench && cmake --build --preset bench &&
// build/bench/bench/korvo_bench
#include <korvo/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = korvo::filesystem;
namespace sfs = std::filesystem;

namespace {

// Built on the first call and shared by reference afterwards, so both libraries work on the same
// six texts: a long absolute path, dots with doubled separators, a bare name, a network name, the
// root alone and leading ".." elements.
const std::vector<std::string>& inputs() {
    static const std::vector<std::string> v = {
        "/usr/local/include/korvo/filesystem/operations.hpp",
        "relative/path/with/../dots/./and//doubled/separators/",
        "a",
        "//net/share/dir/file.tar.gz",
        "/",
        "../../x/y/z.txt",
    };
    return v;
}

template <class Path>
void decompose(benchmark::State& state) {
    // The paths are built before the timed loop, so their construction stays out of the figures.
    std::vector<Path> paths(inputs().begin(), inputs().end());
    for (auto _ : state)
        for (const Path& p : paths) {
            benchmark::DoNotOptimize(p.filename());
            benchmark::DoNotOptimize(p.parent_path());
            benchmark::DoNotOptimize(p.extension());
        }
}

template <class Path>
void iterate(benchmark::State& state) {
    std::vector<Path> paths(inputs().begin(), inputs().end());
    for (auto _ : state)
        for (const Path& p : paths)
            for (const auto& e : p)
                benchmark::DoNotOptimize(e);
}

template <class Path>
void compare(benchmark::State& state) {
    // a and b hold equal texts in separate objects, so this measures the equal case: no pair lets
    // a comparison stop early at a differing element.
    std::vector<Path> a(inputs().begin(), inputs().end());
    std::vector<Path> b(inputs().begin(), inputs().end());
    for (auto _ : state)
        for (std::size_t i = 0; i < a.size(); ++i)
            benchmark::DoNotOptimize(a[i] == b[i]);
}

template <class Path>
void normalize(benchmark::State& state) {
    std::vector<Path> paths(inputs().begin(), inputs().end());
    for (auto _ : state)
        for (const Path& p : paths)
            benchmark::DoNotOptimize(p.lexically_normal());
}

// The argument is a string literal inside the loop, so whatever its conversion to a path costs is
// timed with the query, here and in status_std alike.
void status_korvo(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(fs::status("/usr/include"));
}

void status_std(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sfs::status("/usr/include"));
}

} // namespace

// The names pair up as operation/library, so a benchmark filter on the part before the slash runs
// both sides of one comparison.
BENCHMARK(decompose<fs::path>)->Name("decompose/korvo");
BENCHMARK(decompose<sfs::path>)->Name("decompose/std");
BENCHMARK(iterate<fs::path>)->Name("iterate/korvo");
BENCHMARK(iterate<sfs::path>)->Name("iterate/std");
BENCHMARK(compare<fs::path>)->Name("compare/korvo");
BENCHMARK(compare<sfs::path>)->Name("compare/std");
BENCHMARK(normalize<fs::path>)->Name("lexically_normal/korvo");
BENCHMARK(normalize<sfs::path>)->Name("lexically_normal/std");
BENCHMARK(status_korvo)->Name("status/korvo");
BENCHMARK(status_std)->Name("status/std");

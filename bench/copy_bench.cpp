// SPDX-License-Identifier: MIT (see LICENSE)
// Copies against the standard library's filesystem and the system's cp: one large file and one
// sparse file (1 GiB holding two 1 MiB extents), replaced on each run, and a tree of small files
// and directories, made anew on each run. All work below the same temporary directory, so all
// copy within one file system.
#include <korvo/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = korvo::filesystem;
namespace sfs = std::filesystem;

namespace {

// A directory below the temporary directory, removed when the process ends.
const sfs::path& work() {
    // Built on the first call and destroyed at normal exit, after the benchmarks have run. The
    // process id in the name keeps two runs at the same time from sharing a directory.
    static const struct holder {
        sfs::path dir;
        holder()
            : dir(sfs::temp_directory_path() / ("korvo-copy-bench-" + std::to_string(::getpid()))) {
            // Clears what an earlier process with the same id may have left, so that the runs
            // start from an empty directory.
            sfs::remove_all(dir);
            sfs::create_directories(dir);
        }
        ~holder() { sfs::remove_all(dir); }
    } h;
    return h.dir;
}

void write(const sfs::path& p, std::size_t size) {
    std::ofstream out(p, std::ios::binary);
    std::string block(65536, 'k');
    // The last block is cut to what remains: a size of 4096 makes one write of 4096 bytes, and 256
    // MiB makes 4096 whole blocks of 64 KiB.
    for (std::size_t done = 0; done < size; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
}

// The large file, 256 MiB, made once.
const sfs::path& large_file() {
    // The lambda runs on the first call only. The benchmarks ask for the path before their timed
    // loop, so the writing is not measured.
    static const sfs::path p = [] {
        const sfs::path f = work() / "large";
        write(f, std::size_t(256) << 20);
        return f;
    }();
    return p;
}

// The sparse file, 1 GiB with 1 MiB of data at its start and 1 MiB in its middle, made once.
const sfs::path& sparse_file() {
    static const sfs::path p = [] {
        const sfs::path f = work() / "sparse";
        std::ofstream out(f, std::ios::binary);
        const std::string extent(std::size_t(1) << 20, 's');
        out.write(extent.data(), static_cast<std::streamsize>(extent.size()));
        // Seeking past the end without writing leaves the range from 1 MiB to 512 MiB unwritten,
        // which a file system that supports holes stores as one.
        out.seekp(std::streamoff(512) << 20);
        out.write(extent.data(), static_cast<std::streamsize>(extent.size()));
        out.close();
        // Sets the length from 513 MiB to 1 GiB without writing data, so the file ends in a hole
        // too. The stream is closed first, so both extents have been handed over by then.
        sfs::resize_file(f, std::uintmax_t(1) << 30);
        return f;
    }();
    return p;
}

// Runs cp --sparse=auto from to, as a shell user would; false when it failed.
bool cp(const sfs::path& from, const sfs::path& to) {
    const pid_t pid = ::fork();
    // execlp returns only when it failed. The child then leaves by _exit, because exit would run
    // the static destructors it inherited and so delete the parent's work directory.
    if (pid == 0) {
        ::execlp("cp", "cp", "--sparse=auto", from.c_str(), to.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // The order matters: a failed fork gives -1, and waitpid(-1) would wait for any child. The
    // exit status means something only after WIFEXITED, and the 127 of a failed exec counts as a
    // failure.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The first iteration creates the target and later ones replace it. Each caller passes its own
// name, so no benchmark overwrites another's target.
void file_korvo(benchmark::State& state, const sfs::path& from, const char* name) {
    const fs::path to = (work() / name).native();
    for (auto _ : state)
        fs::copy_file(from.native(), to, fs::copy_options::overwrite_existing);
    // Counts the file's length, holes included: for the sparse file that is 1 GiB for each
    // iteration, though only 2 MiB of it is data.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sfs::file_size(from)));
}

void file_std(benchmark::State& state, const sfs::path& from, const char* name) {
    const sfs::path to = work() / name;
    for (auto _ : state)
        sfs::copy_file(from, to, sfs::copy_options::overwrite_existing);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sfs::file_size(from)));
}

// Each timed iteration includes starting the cp process and waiting for it to end, not just the
// copying.
void file_cp(benchmark::State& state, const sfs::path& from, const char* name) {
    const sfs::path to = work() / name;
    for (auto _ : state)
        if (!cp(from, to))
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sfs::file_size(from)));
}

void sparse_korvo(benchmark::State& state) {
    file_korvo(state, sparse_file(), "sparse-korvo");
}
void sparse_std(benchmark::State& state) {
    file_std(state, sparse_file(), "sparse-std");
}
void sparse_cp(benchmark::State& state) {
    file_cp(state, sparse_file(), "sparse-cp");
}
void large_file_cp(benchmark::State& state) {
    file_cp(state, large_file(), "large-cp");
}

// 20 directories of 50 files of 4 KiB each, made once.
const sfs::path& small_tree() {
    // Makes 20 directories and 20 * 50 = 1000 files. The tree's root is not made separately:
    // create_directories makes it along with the first subdirectory.
    static const sfs::path p = [] {
        const sfs::path t = work() / "tree";
        for (int d = 0; d < 20; ++d) {
            const sfs::path sub = t / ("d" + std::to_string(d));
            sfs::create_directories(sub);
            for (int f = 0; f < 50; ++f)
                write(sub / ("f" + std::to_string(f)), 4096);
        }
        return t;
    }();
    return p;
}

void large_file_korvo(benchmark::State& state) {
    const sfs::path& from = large_file();
    const fs::path to = (work() / "large-korvo").native();
    for (auto _ : state)
        fs::copy_file(from.native(), to, fs::copy_options::overwrite_existing);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sfs::file_size(from)));
}

void large_file_std(benchmark::State& state) {
    const sfs::path& from = large_file();
    const sfs::path to = work() / "large-std";
    for (auto _ : state)
        sfs::copy_file(from, to, sfs::copy_options::overwrite_existing);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sfs::file_size(from)));
}

void tree_korvo(benchmark::State& state) {
    const sfs::path& from = small_tree();
    const sfs::path to = work() / "tree-korvo";
    for (auto _ : state) {
        // The old copy is removed with the clock stopped. It has to go, since a recursive copy
        // without an option for existing files is meant to fill a new tree.
        state.PauseTiming();
        sfs::remove_all(to);
        state.ResumeTiming();
        fs::copy(from.native(), to.native(), fs::copy_options::recursive);
    }
}

void tree_std(benchmark::State& state) {
    const sfs::path& from = small_tree();
    const sfs::path to = work() / "tree-std";
    for (auto _ : state) {
        // Paused for the same reason as in tree_korvo, so both libraries are timed on the copy
        // alone, each into its own target.
        state.PauseTiming();
        sfs::remove_all(to);
        state.ResumeTiming();
        sfs::copy(from, to, sfs::copy_options::recursive);
    }
}

} // namespace

BENCHMARK(large_file_korvo)->Name("copy_options_file_256MiB/korvo")->Unit(benchmark::kMillisecond);
BENCHMARK(large_file_std)->Name("copy_options_file_256MiB/std")->Unit(benchmark::kMillisecond);
// Real time is used because cp works in a child process, whose processor time is not part of this
// process's own.
BENCHMARK(large_file_cp)
    ->Name("copy_options_file_256MiB/cp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sparse_korvo)->Name("copy_options_sparse_1GiB/korvo")->Unit(benchmark::kMillisecond);
BENCHMARK(sparse_std)->Name("copy_options_sparse_1GiB/std")->Unit(benchmark::kMillisecond);
BENCHMARK(sparse_cp)
    ->Name("copy_options_sparse_1GiB/cp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The 1020 in the name is the 20 directories and 1000 files of small_tree, without its root.
BENCHMARK(tree_korvo)->Name("copy_options_tree_1020/korvo")->Unit(benchmark::kMillisecond);
BENCHMARK(tree_std)->Name("copy_options_tree_1020/std")->Unit(benchmark::kMillisecond);

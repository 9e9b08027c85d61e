// SPDX-License-Identifier: MIT (see LICENSE)
// Reading small files four elements below a directory: through a directory_handle, through
// paths, and with std::filesystem plus POSIX calls, against the plain openat floor.
//
//   korvo_handle_bench [google benchmark flags]
//
// One iteration opens, fstats, reads and closes one of 64 files of 100 bytes at a/b/c/f<i>. The
// handle rows run twice: in this process with the kernel's resolver (openat2), then in a child
// started with KORVO_FILESYSTEM_NO_OPENAT2=1 with the library's own (rows "..._walk"). Goals:
// handle_read_openat2 at most 1.1 times posix_openat_read, handle_read_walk at most 2 times. The
// child also times posix_elements_read, the hand-written floor of a resolver without openat2.
#include <korvo/filesystem.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = korvo::filesystem;
namespace sfs = std::filesystem;

namespace {

constexpr int files = 64;

struct fixture {
    std::string root;
    std::vector<std::string> rel;  // a/b/c/f<i>
    std::vector<std::string> full; // root/a/b/c/f<i>
    int root_fd = -1;

    fixture() {
        const char* tmp = std::getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvo-handle-bench-" +
               std::to_string(::getpid());
        sfs::create_directories(root + "/a/b/c");
        const std::string data(100, 'x');
        for (int i = 0; i < files; ++i) {
            rel.push_back("a/b/c/f" + std::to_string(i));
            full.push_back(root + "/" + rel.back());
            const int fd = ::open(full.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, data.data(), data.size()) != 100) {
                std::perror("fixture");
                std::exit(2);
            }
            ::close(fd);
        }
        root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~fixture() {
        ::close(root_fd);
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
};

fixture& fx() {
    static fixture f;
    return f;
}

// fstat and read of an open descriptor, then close; the bytes read.
std::size_t consume(int fd) {
    struct stat st;
    char buf[256];
    ::fstat(fd, &st);
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void count(benchmark::State& state, std::size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    if (bytes != static_cast<std::size_t>(state.iterations()) * 100)
        state.SkipWithError("short read");
}

void posix_openat_read(benchmark::State& state) {
    fixture& f = fx();
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        bytes += consume(::openat(f.root_fd, f.rel[i].c_str(), O_RDONLY | O_CLOEXEC));
        i = (i + 1) % files;
    }
    count(state, bytes);
}

// The kernel's beneath resolution called directly: what the handle's open costs at least.
void posix_openat2_read(benchmark::State& state) {
    fixture& f = fx();
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        bytes += consume(static_cast<int>(
            ::syscall(SYS_openat2, f.root_fd, f.rel[i].c_str(), &how, sizeof how)));
        i = (i + 1) % files;
    }
    count(state, bytes);
}

// The least a resolver without openat2 can do: one openat per element, without following links,
// each directory closed once the next is open. What handle_read_walk costs at least.
void posix_elements_read(benchmark::State& state) {
    fixture& f = fx();
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        const std::string& rel = f.rel[i];
        int dir = f.root_fd;
        std::size_t start = 0;
        for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos;
             start = slash + 1) {
            const std::string name = rel.substr(start, slash - start);
            const int next =
                ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir != f.root_fd)
                ::close(dir);
            dir = next;
        }
        bytes += consume(::openat(dir, rel.c_str() + start, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (dir != f.root_fd)
            ::close(dir);
        i = (i + 1) % files;
    }
    count(state, bytes);
}

void posix_path_read(benchmark::State& state) {
    fixture& f = fx();
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        bytes += consume(::open(f.full[i].c_str(), O_RDONLY | O_CLOEXEC));
        i = (i + 1) % files;
    }
    count(state, bytes);
}

// The everyday path-based way: ask std::filesystem first, then read with POSIX.
void std_status_then_read(benchmark::State& state) {
    fixture& f = fx();
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        if (sfs::is_regular_file(f.full[i]))
            bytes += consume(::open(f.full[i].c_str(), O_RDONLY | O_CLOEXEC));
        i = (i + 1) % files;
    }
    count(state, bytes);
}

void korvo_status_then_read(benchmark::State& state) {
    fixture& f = fx();
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        if (fs::is_regular_file(fs::path(f.full[i])))
            bytes += consume(::open(f.full[i].c_str(), O_RDONLY | O_CLOEXEC));
        i = (i + 1) % files;
    }
    count(state, bytes);
}

void handle_read(benchmark::State& state) {
    fixture& f = fx();
    const fs::directory_handle h(f.root);
    std::vector<fs::path> rel(f.rel.begin(), f.rel.end());
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        bytes += consume(fs::open_file(h, rel[i], O_RDONLY).release());
        i = (i + 1) % files;
    }
    count(state, bytes);
}

// status beneath the handle, then the open: the way a caller checks before reading.
void handle_status_then_read(benchmark::State& state) {
    fixture& f = fx();
    const fs::directory_handle h(f.root);
    std::vector<fs::path> rel(f.rel.begin(), f.rel.end());
    std::size_t bytes = 0;
    int i = 0;
    for (auto _ : state) {
        if (fs::is_regular_file(fs::status(h, rel[i])))
            bytes += consume(fs::open_file(h, rel[i], O_RDONLY).release());
        i = (i + 1) % files;
    }
    count(state, bytes);
}

} // namespace

int main(int argc, char** argv) {
    const bool child = std::getenv("KORVO_FILESYSTEM_NO_OPENAT2") != nullptr;
    std::vector<char*> args(argv, argv + argc + 1); // Initialize takes its own flags out of argv
    const std::string suffix = child ? "_walk" : "_openat2";
    // The floor runs in both processes, so each has its own to compare with.
    benchmark::RegisterBenchmark("posix_openat_read", posix_openat_read);
    if (child)
        benchmark::RegisterBenchmark("posix_elements_read", posix_elements_read);
    if (!child) {
        benchmark::RegisterBenchmark("posix_openat2_read", posix_openat2_read);
        benchmark::RegisterBenchmark("posix_path_read", posix_path_read);
        benchmark::RegisterBenchmark("std_status_then_read", std_status_then_read);
        benchmark::RegisterBenchmark("korvo_status_then_read", korvo_status_then_read);
    }
    benchmark::RegisterBenchmark(("handle_read" + suffix).c_str(), handle_read);
    benchmark::RegisterBenchmark(("handle_status_then_read" + suffix).c_str(),
                                 handle_status_then_read);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (child)
        return 0;
    // The library's own resolver, in a process that never saw openat2.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KORVO_FILESYSTEM_NO_OPENAT2", "1", 1);
        ::execv("/proc/self/exe", args.data());
        std::_Exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

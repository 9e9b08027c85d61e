// SPDX-License-Identifier: MIT (see LICENSE)
// Interposes system calls in the test process, to count what the library calls and to make
// calls fail in ways a real filesystem cannot be made to on demand. Linking this into a test
// (tests/CMakeLists.txt does so for tests that use it) replaces the functions below for the whole
// process; they pass through to the system unless an interposer object is alive.
#ifndef KORVO_TESTS_SUPPORT_INTERPOSE_HPP
#define KORVO_TESTS_SUPPORT_INTERPOSE_HPP

#include <cstddef>
#include <functional>
#include <new>
#include <string>

namespace korvo_test {

enum class sys {
    stat,
    lstat,
    fstat,
    fstatat,
    statx,
    ioctl, // FICLONE only
    lseek,
    utimensat,
    open,
    openat,
    read,
    write,
    copy_file_range, // err == 0 makes it return 0 (the end of the source)
    close,
    opendir,
    fdopendir,
    readdir,
    readdir_r,
    closedir,
    mkdir,
    rmdir,
    unlink,
    unlinkat,
    ftruncate,
    readlink,
    getcwd,
    utime,
    truncate,
    mkdirat,
    linkat,    // path: the old name
    sysconf,   // a failure returns -1 with errno set to the given value (0: not supported)
    malloc,    // the `path` of a fault or count is the requested size in decimal, such as "64"
    renameat,  // path: the old name
    renameat2, // path: the old name
    fsync,
    fchmod,
    fchown,
    fcntl, // path: the command in decimal, such as std::to_string(F_OFD_SETLK)
    flock,
    openat2, // syscall(SYS_openat2, ...); other system call numbers pass through uncounted
    count_
};

// malloc is interposed except under AddressSanitizer and ThreadSanitizer, which bring their own;
// tests of it skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVO_TEST_MALLOC_INTERPOSED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVO_TEST_MALLOC_INTERPOSED 0
#endif
#endif
#ifndef KORVO_TEST_MALLOC_INTERPOSED
#define KORVO_TEST_MALLOC_INTERPOSED 1
#endif
constexpr bool malloc_interposed = KORVO_TEST_MALLOC_INTERPOSED != 0;

// While alive, counts every call and applies the injected faults. Only one may exist at a time;
// construction resets all counts and faults.
class interposer {
public:
    interposer();
    ~interposer();
    interposer(const interposer&) = delete;
    interposer& operator=(const interposer&) = delete;

    // Calls made since construction (or reset()), optionally only those whose path argument
    // equals `path` (path-taking calls only).
    long count(sys call) const;
    long count(sys call, const std::string& path) const;
    void reset_counts();
    // The flags of the last open() or openat() of `path` since construction, or -1.
    int last_open_flags(const std::string& path) const;

    // After `after` matching calls pass through, the next `times` (-1: all) fail with `err`
    // (errno set, the call's failure value returned) without reaching the system. A non-empty
    // `path` restricts the fault to calls naming that path. err == 0 on read or write makes it
    // return 0 (end of file, nothing written) instead, and on readlink fill the whole buffer (a
    // link text at least as long as the buffer).
    void fail(sys call, int err, int after = 0, int times = 1, const std::string& path = "");
    // read/write move at most max_bytes per call (short reads and writes).
    void limit_bytes(sys call, std::size_t max_bytes);
    // Allocations through operator new: after `after` succeed, the next `times` (-1: all) fail
    // (std::bad_alloc, or a null pointer from the nothrow forms).
    void fail_allocations(long after, long times = 1);
    // Runs `action` once, in the calling thread, just before the call after `after` matching
    // calls of `call` naming `path` reaches the system; the call itself then goes on. The action
    // may make any call (its own calls are counted and may meet faults, never this hook again).
    void before(sys call, const std::string& path, std::function<void()> action, int after = 0);
    // Drops all faults and pending actions.
    void clear_faults();
};

// Runs f with every allocation after the first `allowed` failing; false when one failed.
template <class F>
bool within_allocations(long allowed, F f) {
    interposer ip;
    ip.fail_allocations(allowed, -1);
    bool ok = true;
    try {
        f();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ip.clear_faults();
    return ok;
}

} // namespace korvo_test

#endif

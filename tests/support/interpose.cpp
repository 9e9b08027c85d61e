// SPDX-License-Identifier: MIT (see LICENSE)
// The system-call interposer: counts, injected faults, short reads and writes.
#include "interpose.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace korvo_test {

namespace {

// The arrays of counts and limits are sized by count_ and indexed by the value of a sys, so count_
// has to stay behind the calls it counts, and a new call goes in front of it.
constexpr int ncalls = static_cast<int>(sys::count_);

// One rule set by fail(). It fails the matching calls numbered from after up to, but not
// including, after + times, counting from 0. With after 1 and times 2, the first match passes, the
// second and third fail, and the fourth passes again.
struct fault {
    // errno is set from this value, but 0 is also accepted: read, write and copy_file_range then
    // return 0, and readlink pretends to have filled its buffer.
    sys call;
    int err;
    long after;
    long times; // -1: unlimited
    // Empty matches a call whatever its path. Otherwise the text must equal the argument exactly,
    // so a call made without a path does not match.
    std::string path;
    // Counts the matches since the rule was added. reset_counts leaves it alone, so the window
    // does not start over.
    long seen = 0;
};

// One action set by before(). It runs once and is then removed.
struct hook {
    sys call;
    // Unlike a fault's path, an empty one is no wildcard: it matches a call that was given an
    // empty path. Calls entered with a null path do not reach any hook.
    std::string path;
    long after;
    std::function<void()> action;
    long seen = 0;
};

// What the tests set up and what the wrappers record, shared by the whole process. The wrappers
// reach it through enter, limited and note_open_flags, operator new through allocation_fails, and
// the tests through the interposer's methods. The atomics can be read without the lock, which
// matters in the allocation path.
struct state {
    std::atomic<bool> armed{false};
    // Has no initializer here; the interposer's constructor stores zeros through reset_counts
    // before it arms anything.
    std::atomic<long> counts[ncalls];
    std::mutex lock; // guards the fields below
    std::vector<fault> faults;
    std::vector<hook> hooks;
    std::vector<std::pair<sys, std::string>> path_log;
    std::vector<std::pair<std::string, int>> open_flags;
    // A zero means no cap on the bytes of one call.
    std::size_t limits[ncalls] = {};
    // Allocation faults: -1 when none is set.
    std::atomic<long> alloc_after{-1};
    // A negative value keeps allocations failing without end, as in a fault.
    std::atomic<long> alloc_times{0};
    // Hands a number to each allocation checked while a fault is set, across all threads, so two
    // threads cannot claim the same place in the window.
    std::atomic<long> alloc_seen{0};
};

// The first call comes from the interposer's constructor, while alive is still false. The malloc
// below therefore is not watched and cannot come back here while the static is being built.
state& st() {
    // Never destroyed (calls may arrive during exit), and not built with operator new, which is
    // replaced below.
    static state* s = ::new (std::malloc(sizeof(state))) state;
    return *s;
}

// Set while the interposer itself allocates, so its own bookkeeping never fails.
thread_local bool in_bookkeeping = false;

// Set while an interposer is alive; every interposed call looks at it before anything else,
// since st() itself allocates when first built, and a sanitizer's start-up calls some of these
// functions before any static object may be built.
std::atomic<bool> alive{false};

// The destructor clears the flag instead of restoring an earlier value, so one of these must not
// be opened inside another's scope on the same thread. The exception is a hook's action, after
// which enter sets the flag again by hand.
struct bookkeeping {
    bookkeeping() { in_bookkeeping = true; }
    ~bookkeeping() { in_bookkeeping = false; }
};

// Records the call and decides whether it fails: returns true with *err set when it does.
bool enter(sys call, const char* path, int* err) {
    if (!alive.load(std::memory_order_relaxed))
        return false;
    state& s = st();
    if (!s.armed.load())
        return false;
    // Counted before the outcome is known, so an injected failure counts as a call too.
    s.counts[static_cast<int>(call)].fetch_add(1);
    // The mutex is not recursive. Whatever runs under it must not reach enter's lock again, and so
    // in_bookkeeping is set before the vectors below can allocate.
    std::unique_lock<std::mutex> g(s.lock);
    bookkeeping b;
    if (path)
        s.path_log.emplace_back(call, path);
    std::function<void()> action;
    for (auto h = s.hooks.begin(); h != s.hooks.end();) {
        // The post-increment gives this match its number from 0: with after 2, two matches pass
        // and the third takes the action. When several hooks are due at once, the first one added
        // wins; the others still count the match and stay for a later call.
        if (h->call == call && path && h->path == path && h->seen++ >= h->after && !action) {
            // Taken out before it runs: the action's own calls come back here.
            action = std::move(h->action);
            h = s.hooks.erase(h);
        } else {
            ++h;
        }
    }
    // The lock is dropped and the flag cleared so that the action can call interposed functions,
    // allocate, or add faults and hooks without blocking on itself. Its own calls are counted like
    // the test's.
    if (action) {
        g.unlock();
        in_bookkeeping = false;
        action();
        in_bookkeeping = true;
        g.lock();
    }
    // Read after the action has run, so a fault the action adds can already hit this call. The
    // first fault whose window is open decides, and those behind it do not count the call. Two
    // faults on one call with after 0 and times 1, holding errors A and B, thus give A on the
    // first call and B on the second.
    for (fault& f : s.faults) {
        if (f.call != call || (!f.path.empty() && (!path || f.path != path)))
            continue;
        long n = f.seen++;
        if (n < f.after)
            continue;
        // A used-up fault stays in the list and is passed over, which lets a later one take
        // effect.
        if (f.times >= 0 && n >= f.after + f.times)
            continue;
        *err = f.err;
        return true;
    }
    return false;
}

// Caps a transfer's byte count to provoke short reads and writes: with a limit of 4, a request for
// 10 becomes 4 and one for 3 stays 3. The read and write wrappers ask for it, and only when they
// go on to the real call.
std::size_t limited(sys call, std::size_t n) {
    if (!alive.load(std::memory_order_relaxed))
        return n;
    state& s = st();
    if (!s.armed.load())
        return n;
    std::lock_guard<std::mutex> g(s.lock);
    std::size_t lim = s.limits[static_cast<int>(call)];
    return lim && n > lim ? lim : n;
}

// RTLD_NEXT searches the objects loaded after this one, so the result is the C library's function
// and not the wrapper of the same name, which would call itself forever. F must match the real
// signature, since the cast checks nothing. Most wrappers keep the result in a local static and so
// look it up once.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// Clears what an earlier interposer left behind, then sets alive last, so that no wrapper touches
// the state before it is built and armed. The state is shared, so two interposers must not
// overlap: the first one destroyed would disarm the other.
interposer::interposer() {
    reset_counts();
    clear_faults();
    st().armed.store(true);
    alive.store(true);
}

// Clears alive first, which sends new calls straight to the real functions while the rest is taken
// down. The counts stay until the next reset.
interposer::~interposer() {
    alive.store(false);
    st().armed.store(false);
    clear_faults();
}

long interposer::count(sys call) const {
    return st().counts[static_cast<int>(call)].load();
}

// Scans to the end without stopping at a match, so the latest open of that path wins; -1 means
// that none was recorded. Opens that were made to fail are included, because the flags are noted
// before the fault is decided.
int interposer::last_open_flags(const std::string& path) const {
    state& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    int flags = -1;
    for (const auto& e : s.open_flags)
        if (e.first == path)
            flags = e.second;
    return flags;
}

// Remembers the flags an open was made with.
void note_open_flags(const char* path, int flags) {
    if (!alive.load(std::memory_order_relaxed))
        return;
    state& s = st();
    if (!s.armed.load() || !path)
        return;
    std::lock_guard<std::mutex> g(s.lock);
    bookkeeping b;
    s.open_flags.emplace_back(path, flags);
}

// Compares the path as the caller wrote it, with no normalizing: \"a\" and \"./a\" are different
// entries. Calls that passed no path are missing here but do appear in the plain count.
long interposer::count(sys call, const std::string& path) const {
    state& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    long n = 0;
    for (const auto& e : s.path_log)
        if (e.first == call && e.second == path)
            ++n;
    return n;
}

// Forgets what was recorded, but keeps faults, hooks, limits and their progress; clear_faults is
// the counterpart for those.
void interposer::reset_counts() {
    state& s = st();
    for (auto& c : s.counts)
        c.store(0);
    std::lock_guard<std::mutex> g(s.lock);
    s.path_log.clear();
    s.open_flags.clear();
}

// Adds to the faults already set and replaces none, and the order of adding matters to enter. For
// fcntl the path is the command number in decimal, and for malloc the size in decimal.
void interposer::fail(sys call, int err, int after, int times, const std::string& path) {
    state& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    bookkeeping b;
    s.faults.push_back(fault{call, err, after, times, path});
}

void interposer::before(sys call, const std::string& path, std::function<void()> action,
                        int after) {
    state& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    bookkeeping b;
    s.hooks.push_back(hook{call, path, after, std::move(action)});
}

// Replaces the earlier limit of this call, and 0 lifts it.
void interposer::limit_bytes(sys call, std::size_t max_bytes) {
    state& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    s.limits[static_cast<int>(call)] = max_bytes;
}

// The position in the window starts again from 0. after is stored last because a value of 0 or
// more is what switches the fault on in allocation_fails; by then the other two are in place. With
// after 0 and times 1, just the next allocation fails.
void interposer::fail_allocations(long after, long times) {
    state& s = st();
    s.alloc_seen.store(0);
    s.alloc_times.store(times);
    s.alloc_after.store(after);
}

void interposer::clear_faults() {
    state& s = st();
    s.alloc_after.store(-1);
    std::lock_guard<std::mutex> g(s.lock);
    // Destroying the hooks runs the destructors of whatever their actions captured, and that work
    // is kept out of the malloc counts.
    bookkeeping b;
    s.faults.clear();
    s.hooks.clear();
    for (auto& l : s.limits)
        l = 0;
}

// True when malloc is to be counted and checked for faults: an interposer is alive and the call
// is not the interposer's own.
bool watching_malloc() noexcept {
    // Without the second test, a vector growing inside enter would call malloc, which would enter
    // again and wait for the lock its own thread holds.
    return alive.load(std::memory_order_relaxed) && !in_bookkeeping;
}

// True when this allocation is to fail.
bool allocation_fails() noexcept {
    if (!alive.load(std::memory_order_relaxed))
        return false;
    state& s = st();
    if (in_bookkeeping || !s.armed.load() || s.alloc_after.load() < 0)
        return false;
    // Reached only while a fault is set, so allocations made before fail_allocations do not use up
    // the window.
    long n = s.alloc_seen.fetch_add(1);
    long after = s.alloc_after.load();
    long times = s.alloc_times.load();
    return n >= after && (times < 0 || n < after + times);
}

} // namespace korvo_test

using korvo_test::sys;

// Global replacements of the allocation functions, so allocations can be made to fail.
namespace {
void* checked_alloc(std::size_t n) {
    if (korvo_test::allocation_fails())
        throw std::bad_alloc();
    // A request for zero bytes becomes one byte, because operator new must return a non-null
    // pointer while malloc(0) may return null, which would be taken for exhausted memory here.
    // Where malloc is interposed as well, this call passes through that wrapper and is counted
    // there, a zero request under size 1.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Reports failure by returning null, as the nothrow forms promise; a throw from a noexcept
// function would end the program.
void* nothrow_alloc(std::size_t n) noexcept {
    if (korvo_test::allocation_fails())
        return nullptr;
    return std::malloc(n ? n : 1);
}
} // namespace

void* operator new(std::size_t n) {
    return checked_alloc(n);
}
void* operator new[](std::size_t n) {
    return checked_alloc(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return nothrow_alloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return nothrow_alloc(n);
}
// The replaced operator new forms take their memory from malloc, so the matching deletes must all
// give it back with free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The language calls this form when a constructor throws after a nothrow new.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

// Returns from the function it is used in when the call is to fail. errno is set after enter has
// returned, so nothing done in there can overwrite it. The do-while makes it a single statement,
// which the unbraced ifs in ioctl and syscall rely on.
#define KORVO_FAIL(call, path, failure_value)                                                      \
    do {                                                                                           \
        int injected_err;                                                                          \
        if (korvo_test::enter(call, path, &injected_err)) {                                        \
            errno = injected_err;                                                                  \
            return failure_value;                                                                  \
        }                                                                                          \
    } while (0)

extern "C" {

int stat(const char* p, struct stat* buf) {
    KORVO_FAIL(sys::stat, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, struct stat*)>("stat");
    return fn(p, buf);
}

// Shares its counter and faults with stat, so a test need not know which of the two names the code
// under test was built to call. The other 64-bit names below do the same.
int stat64(const char* p, struct stat64* buf) {
    KORVO_FAIL(sys::stat, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, struct stat64*)>("stat64");
    return fn(p, buf);
}

int lstat(const char* p, struct stat* buf) {
    KORVO_FAIL(sys::lstat, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, struct stat*)>("lstat");
    return fn(p, buf);
}

int lstat64(const char* p, struct stat64* buf) {
    KORVO_FAIL(sys::lstat, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, struct stat64*)>("lstat64");
    return fn(p, buf);
}

// Works on a descriptor, so there is no path to match: a fault set with a path does not apply, and
// hooks do not run. The same holds for the other wrappers that pass a null path.
int fstat(int fd, struct stat* buf) {
    KORVO_FAIL(sys::fstat, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, struct stat*)>("fstat");
    return fn(fd, buf);
}

// The path is matched as given, relative to dirfd and without the directory's name.
int fstatat(int dirfd, const char* p, struct stat* buf, int flags) {
    KORVO_FAIL(sys::fstatat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return fn(dirfd, p, buf, flags);
}

int fstatat64(int dirfd, const char* p, struct stat64* buf, int flags) {
    KORVO_FAIL(sys::fstatat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return fn(dirfd, p, buf, flags);
}

int statx(int dirfd, const char* p, int flags, unsigned mask, struct statx* buf) {
    KORVO_FAIL(sys::statx, p, -1);
    static auto fn =
        korvo_test::real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    return fn(dirfd, p, flags, mask, buf);
}

int utimensat(int dirfd, const char* p, const struct timespec times[2], int flags) {
    KORVO_FAIL(sys::utimensat, p, -1);
    static auto fn =
        korvo_test::real<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
    return fn(dirfd, p, times, flags);
}

// Only FICLONE is watched; other requests pass through untouched.
int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    // The optional argument is taken as one pointer-sized word and handed on unchanged, whatever
    // the request means by it.
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == FICLONE)
        KORVO_FAIL(sys::ioctl, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, unsigned long, ...)>("ioctl");
    return fn(fd, request, arg);
}

off_t lseek(int fd, off_t offset, int whence) {
    KORVO_FAIL(sys::lseek, nullptr, -1);
    static auto fn = korvo_test::real<off_t (*)(int, off_t, int)>("lseek");
    return fn(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence) {
    KORVO_FAIL(sys::lseek, nullptr, -1);
    static auto fn = korvo_test::real<off64_t (*)(int, off64_t, int)>("lseek64");
    return fn(fd, offset, whence);
}

static mode_t mode_arg(int flags, va_list ap) {
    if (flags & (O_CREAT | O_TMPFILE))
        return static_cast<mode_t>(va_arg(ap, int));
    // The real function ignores the mode when it creates no file, so forwarding a zero is
    // harmless.
    return 0;
}

int open(const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    // Noted ahead of the fault check, so the flags of a failing open can be examined too.
    korvo_test::note_open_flags(p, flags);
    KORVO_FAIL(sys::open, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, int, ...)>("open");
    return fn(p, flags, mode);
}

int open64(const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    korvo_test::note_open_flags(p, flags);
    KORVO_FAIL(sys::open, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, int, ...)>("open64");
    return fn(p, flags, mode);
}

int openat(int dirfd, const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    korvo_test::note_open_flags(p, flags);
    KORVO_FAIL(sys::openat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, int, ...)>("openat");
    return fn(dirfd, p, flags, mode);
}

// The generic system call: only openat2 is counted and can fail; the six argument words are
// passed on as the C library's own wrapper takes them, the last from the caller's stack even when
// the caller passed fewer, so that read is left unchecked by AddressSanitizer.
__attribute__((no_sanitize_address)) long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a)
        x = va_arg(ap, long);
    va_end(ap);
    // The second argument word of openat2 is its path. Other numbers skip enter altogether and so
    // take no lock.
    if (number == SYS_openat2)
        KORVO_FAIL(sys::openat2, reinterpret_cast<const char*>(a[1]), -1);
    // Not a function-local static: the C++ runtime's guard of one waits and wakes through
    // syscall(SYS_futex), which would come back here.
    using fn_type = long (*)(long, ...);
    static std::atomic<fn_type> real_syscall{nullptr};
    fn_type fn = real_syscall.load(std::memory_order_acquire);
    // Two threads may both find a null pointer and look the function up; they store the same
    // address, so the race does not matter.
    if (!fn) {
        fn = korvo_test::real<fn_type>("syscall");
        real_syscall.store(fn, std::memory_order_release);
    }
    return fn(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int openat64(int dirfd, const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    korvo_test::note_open_flags(p, flags);
    KORVO_FAIL(sys::openat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, int, ...)>("openat64");
    return fn(dirfd, p, flags, mode);
}

// An injected error of 0 stands for the end of the file, which lets a test cut a file short
// without changing it.
ssize_t read(int fd, void* buf, size_t n) {
    int injected_err;
    if (korvo_test::enter(sys::read, nullptr, &injected_err)) {
        if (injected_err == 0)
            return 0;
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<ssize_t (*)(int, void*, size_t)>("read");
    // The limit shortens the request itself, so the real read returns a true short count and the
    // file offset advances by just that much.
    return fn(fd, buf, korvo_test::limited(sys::read, n));
}

ssize_t write(int fd, const void* buf, size_t n) {
    int injected_err;
    if (korvo_test::enter(sys::write, nullptr, &injected_err)) {
        if (injected_err == 0)
            return 0;
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<ssize_t (*)(int, const void*, size_t)>("write");
    return fn(fd, buf, korvo_test::limited(sys::write, n));
}

// An injected 0 reports that nothing was copied, as at the end of the source. No byte limit is
// applied here.
ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n,
                        unsigned flags) {
    int injected_err;
    if (korvo_test::enter(sys::copy_file_range, nullptr, &injected_err)) {
        if (injected_err == 0)
            return 0;
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>(
        "copy_file_range");
    return fn(in, in_off, out, out_off, n, flags);
}

int close(int fd) {
    int injected_err;
    if (korvo_test::enter(sys::close, nullptr, &injected_err)) {
        // The descriptor is still released, as a real failing close does.
        static auto fn = korvo_test::real<int (*)(int)>("close");
        fn(fd);
        // Set after the real close, which may change errno itself.
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<int (*)(int)>("close");
    return fn(fd);
}

DIR* opendir(const char* p) {
    KORVO_FAIL(sys::opendir, p, nullptr);
    static auto fn = korvo_test::real<DIR* (*)(const char*)>("opendir");
    return fn(p);
}

// An injected failure leaves the descriptor open and still the caller's to close, as a real
// failure does.
DIR* fdopendir(int fd) {
    KORVO_FAIL(sys::fdopendir, nullptr, nullptr);
    static auto fn = korvo_test::real<DIR* (*)(int)>("fdopendir");
    return fn(fd);
}

// A null result means either the end or an error, and errno tells them apart. An injected error of
// 0 therefore looks like an early end of the directory.
struct dirent* readdir(DIR* d) {
    KORVO_FAIL(sys::readdir, nullptr, nullptr);
    static auto fn = korvo_test::real<struct dirent* (*)(DIR*)>("readdir");
    return fn(d);
}

// Gives the error as its return value and not through errno, so the macro does not fit. With an
// injected 0, the null result reads as the end of the directory.
int readdir_r(DIR* d, struct dirent* entry, struct dirent** result) {
    int injected_err;
    if (korvo_test::enter(sys::readdir_r, nullptr, &injected_err)) {
        *result = nullptr;
        return injected_err;
    }
    static auto fn = korvo_test::real<int (*)(DIR*, struct dirent*, struct dirent**)>("readdir_r");
    return fn(d, entry, result);
}

int closedir(DIR* d) {
    int injected_err;
    if (korvo_test::enter(sys::closedir, nullptr, &injected_err)) {
        // The stream is still released, as a real failing closedir does.
        static auto fn = korvo_test::real<int (*)(DIR*)>("closedir");
        fn(d);
        // Set last for the same reason as in close.
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<int (*)(DIR*)>("closedir");
    return fn(d);
}

int mkdir(const char* p, mode_t mode) {
    KORVO_FAIL(sys::mkdir, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, mode_t)>("mkdir");
    return fn(p, mode);
}

int rmdir(const char* p) {
    KORVO_FAIL(sys::rmdir, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*)>("rmdir");
    return fn(p);
}

int unlink(const char* p) {
    KORVO_FAIL(sys::unlink, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*)>("unlink");
    return fn(p);
}

// Counted apart from unlink and rmdir, even when the flags ask for a directory to be removed.
int unlinkat(int dirfd, const char* p, int flags) {
    KORVO_FAIL(sys::unlinkat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, int)>("unlinkat");
    return fn(dirfd, p, flags);
}

int mkdirat(int dirfd, const char* p, mode_t mode) {
    KORVO_FAIL(sys::mkdirat, p, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, mode_t)>("mkdirat");
    return fn(dirfd, p, mode);
}

// Faults, hooks and counts go by the source path; the target is not recorded. renameat and
// renameat2 follow the same rule.
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    KORVO_FAIL(sys::linkat, from, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return fn(from_dir, from, to_dir, to, flags);
}

int ftruncate(int fd, off_t len) {
    KORVO_FAIL(sys::ftruncate, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, off_t)>("ftruncate");
    return fn(fd, len);
}

ssize_t readlink(const char* p, char* buf, size_t n) {
    int injected_err;
    if (korvo_test::enter(sys::readlink, p, &injected_err)) {
        if (injected_err == 0) { // a text that fills the whole buffer
            // readlink writes no terminating NUL, and a result equal to n means the text may have
            // been cut off. A fault with times 1 thus makes a caller that grows its buffer try
            // once more and then get the real text.
            std::memset(buf, 'x', n);
            return static_cast<ssize_t>(n);
        }
        errno = injected_err;
        return -1;
    }
    static auto fn = korvo_test::real<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return fn(p, buf, n);
}

// An injected ERANGE is how the real function reports a buffer that is too small.
char* getcwd(char* buf, size_t n) {
    KORVO_FAIL(sys::getcwd, nullptr, nullptr);
    static auto fn = korvo_test::real<char* (*)(char*, size_t)>("getcwd");
    return fn(buf, n);
}

int utime(const char* p, const struct utimbuf* times) {
    KORVO_FAIL(sys::utime, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, const struct utimbuf*)>("utime");
    return fn(p, times);
}

int truncate(const char* p, off_t len) {
    KORVO_FAIL(sys::truncate, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, off_t)>("truncate");
    return fn(p, len);
}

int truncate64(const char* p, off64_t len) {
    KORVO_FAIL(sys::truncate, p, -1);
    static auto fn = korvo_test::real<int (*)(const char*, off64_t)>("truncate64");
    return fn(p, len);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    KORVO_FAIL(sys::renameat, from, -1);
    static auto fn = korvo_test::real<int (*)(int, const char*, int, const char*)>("renameat");
    return fn(from_dir, from, to_dir, to);
}

// Has its own counter, so a test can make it fail while plain renameat keeps working.
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    KORVO_FAIL(sys::renameat2, from, -1);
    static auto fn =
        korvo_test::real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return fn(from_dir, from, to_dir, to, flags);
}

int fsync(int fd) {
    KORVO_FAIL(sys::fsync, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int)>("fsync");
    return fn(fd);
}

int fchmod(int fd, mode_t mode) {
    KORVO_FAIL(sys::fchmod, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, mode_t)>("fchmod");
    return fn(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
    KORVO_FAIL(sys::fchown, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, uid_t, gid_t)>("fchown");
    return fn(fd, uid, gid);
}

// Forwards by the C library's own name, as sysconf below: no lookup before the sanitizers are up.
int __fcntl(int fd, int cmd, ...);

static int fcntl_call(int fd, int cmd, void* arg) {
    // Checked here as well as in enter, so that no text is formatted while no interposer is alive.
    if (korvo_test::alive.load(std::memory_order_relaxed)) {
        char name[16];
        // The command takes the place of a path, so a fault can pick one command: cmd 3 is matched
        // by \"3\". The longest int takes 11 characters and a NUL, which fits in 16. enter copies
        // the text, so the local buffer is enough.
        std::snprintf(name, sizeof name, "%d", cmd);
        KORVO_FAIL(sys::fcntl, name, -1);
    }
    return __fcntl(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_call(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    return fcntl_call(fd, cmd, arg);
}

int flock(int fd, int op) {
    KORVO_FAIL(sys::flock, nullptr, -1);
    static auto fn = korvo_test::real<int (*)(int, int)>("flock");
    return fn(fd, op);
}

// Forwards by the C library's own name: ThreadSanitizer calls sysconf while it starts, when not
// even a lookup may run yet.
long __sysconf(int name);

// The name asked for is not passed on to enter, so a fault hits whichever query comes next. With
// an injected 0, the result of -1 with errno at 0 reads as a value without a definite limit.
long sysconf(int name) {
    KORVO_FAIL(sys::sysconf, nullptr, -1);
    return __sysconf(name);
}

#if KORVO_TEST_MALLOC_INTERPOSED
// Forwards to the C library's allocator by its own name: no lookup, which could allocate.
void* __libc_malloc(size_t n);

void* malloc(size_t n) noexcept {
    if (korvo_test::watching_malloc()) {
        // Holds the size as decimal text, which serves as the path. A 64-bit size has at most 20
        // digits, so 24 bytes leave room for the NUL. The text is built on the stack because
        // allocating here would call malloc again.
        char size[24];
        char* p = size + sizeof size;
        *--p = '\0';
        // Digits are written backwards from the end: 120 puts down 0, then 2, then 1, and p ends
        // at the start of \"120\". Testing after the first digit makes a size of zero come out as
        // \"0\".
        size_t v = n;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        KORVO_FAIL(sys::malloc, p, nullptr);
    }
    return __libc_malloc(n);
}
#endif

} // extern "C"

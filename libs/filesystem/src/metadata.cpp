// SPDX-License-Identifier: MIT (see LICENSE)
// Full metadata in one system call, and the times of a file set with nanoseconds.
#include "metadata.hpp"

#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"

#include <atomic>
#include <limits>
#include <sys/sysmacros.h>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// Reads a file's full status into a file_metadata and sets file times, keeping nanoseconds in both
// directions. query turns a path into text for metadata_at, which tries statx and falls back to
// fstatat; whichever answers, an overload of fill copies the result into the same fields. The
// process-wide statx_state remembers whether statx is worth trying. The setters go the other way,
// through to_timespec into utimensat. Errors travel as errno values until a reporter, built with
// the path and the caller's ec, takes them.
constexpr std::int64_t nanos_per_second = 1000000000;

#ifdef KORVO_HAVE_STATX
// Whether statx answers: unknown until the first call, then kept for the process. A kernel
// without it (ENOSYS) or a filter that forbids it (EPERM) sends every later call to fstatat.
enum statx_support : int { statx_unknown, statx_works, statx_refused };
std::atomic<int> statx_state{statx_unknown};
#endif

#ifdef KORVO_HAVE_STATX
void fill(file_metadata& m, const struct ::statx& s, bool follow) noexcept {
    const file_status st = classify(s.stx_mode, follow);
    m.type = st.type();
    m.permissions = st.permissions();
    m.size = s.stx_size;
    // Blocks here are units of 512 bytes whatever the file system's own block size: 8 blocks are
    // 4096 bytes. A sparse file can thus have less allocated than its size.
    m.allocated = static_cast<std::uintmax_t>(s.stx_blocks) * 512;
    m.hard_links = s.stx_nlink;
    m.owner = s.stx_uid;
    m.group = s.stx_gid;
    // statx splits device numbers into major and minor; joining them gives the same form as
    // st_dev, so values from either fill can be compared.
    m.device = makedev(s.stx_dev_major, s.stx_dev_minor);
    m.inode = s.stx_ino;
    m.special_device = makedev(s.stx_rdev_major, s.stx_rdev_minor);
    m.last_access_time = from_timespec(s.stx_atime.tv_sec, s.stx_atime.tv_nsec);
    m.last_write_time = from_timespec(s.stx_mtime.tv_sec, s.stx_mtime.tv_nsec);
    m.status_change_time = from_timespec(s.stx_ctime.tv_sec, s.stx_ctime.tv_nsec);
    // Asking for the birth time does not ensure it: the returned mask tells whether the file
    // system supplied one. Without the reset, a reused m would keep an earlier file's value.
    if (s.stx_mask & STATX_BTIME)
        m.birth_time = from_timespec(s.stx_btime.tv_sec, s.stx_btime.tv_nsec);
    else
        m.birth_time.reset();
}
#endif

void fill(file_metadata& m, const struct stat& s, bool follow) noexcept {
    const file_status st = classify(s.st_mode, follow);
    m.type = st.type();
    m.permissions = st.permissions();
    m.size = static_cast<std::uintmax_t>(s.st_size);
    m.allocated = static_cast<std::uintmax_t>(s.st_blocks) * 512;
    m.hard_links = s.st_nlink;
    m.owner = s.st_uid;
    m.group = s.st_gid;
    m.device = s.st_dev;
    m.inode = s.st_ino;
    m.special_device = s.st_rdev;
    m.last_access_time = from_timespec(s.st_atim.tv_sec, s.st_atim.tv_nsec);
    m.last_write_time = from_timespec(s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
    m.status_change_time = from_timespec(s.st_ctim.tv_sec, s.st_ctim.tv_nsec);
    m.birth_time.reset(); // the classic status has none
}

file_metadata query(const path& p, bool follow, error_code* ec, const char* message) {
    const reporter report(message, p, ec);
    file_metadata m;
    // A null text becomes EINVAL without any system call.
    const char* s = posix::text(p);
    const int err = s ? metadata_at(AT_FDCWD, s, follow, m) : EINVAL;
    if (report(err))
        return file_metadata();
    return m;
}

} // namespace

// Division truncates toward zero, so a negative count needs a correction: -1500000000 ns gives sec
// -1 and nsec -500000000, then -2 and 500000000.
struct timespec to_timespec(file_time t) noexcept {
    const std::int64_t n = t.time_since_epoch().count();
    std::int64_t sec = n / nanos_per_second;
    std::int64_t nsec = n % nanos_per_second;
    if (nsec < 0) { // before the epoch: the fraction counts forward from the second below
        --sec;
        nsec += nanos_per_second;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<std::time_t>(sec);
    ts.tv_nsec = static_cast<long>(nsec);
    return ts;
}

file_time from_timespec(std::time_t sec, long nsec) noexcept {
    // Times beyond the clock's range (about 292 years either side of 1970) saturate.
    constexpr std::int64_t max_sec = std::numeric_limits<std::int64_t>::max() / nanos_per_second;
    using std::chrono::nanoseconds;
    // max_sec is 9223372036. The whole boundary second saturates too, so below it the product plus
    // a nsec under one second cannot overflow.
    if (sec >= max_sec)
        return file_time(nanoseconds(std::numeric_limits<std::int64_t>::max()));
    if (sec <= -max_sec)
        return file_time(nanoseconds(std::numeric_limits<std::int64_t>::min()));
    return file_time(nanoseconds(static_cast<std::int64_t>(sec) * nanos_per_second + nsec));
}

int metadata_at(int dir_fd, const char* name, bool follow, file_metadata& out) noexcept {
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
#ifdef KORVO_HAVE_STATX
    // Relaxed order is enough, as the flag guards no other data: a thread that reads a stale value
    // merely tries statx again.
    if (statx_state.load(std::memory_order_relaxed) != statx_refused) {
        struct ::statx s;
        const int err =
            posix::statx(dir_fd, posix::unchecked_name(name), flags | AT_STATX_SYNC_AS_STAT,
                         STATX_BASIC_STATS | STATX_BTIME, s);
        // Any other error, such as ENOENT, is an answer about the file: it is returned without a
        // second attempt, and out stays untouched.
        if (err != ENOSYS && err != EPERM) {
            statx_state.store(statx_works, std::memory_order_relaxed);
            if (!err)
                fill(out, s, follow);
            return err;
        }
        // This call goes on to fstatat as well, so the caller never sees the refusal itself.
        statx_state.store(statx_refused, std::memory_order_relaxed);
    }
#endif
    struct stat s;
    const int err = posix::fstatat(dir_fd, posix::unchecked_name(name), s, flags);
    if (!err)
        fill(out, s, follow);
    return err;
}

file_metadata metadata(const path& p, error_code* ec) {
    return query(p, true, ec, metadata_message);
}

// Describes a final link itself, so a dangling link succeeds here where metadata fails.
file_metadata symlink_metadata(const path& p, error_code* ec) {
    return query(p, false, ec, symlink_metadata_message);
}

void last_write_time(const path& p, file_time new_time, error_code* ec) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as it is
    times[1] = to_timespec(new_time);
    const char* s = posix::text(p);
    reporter(last_write_time_message, p,
             ec)(s ? posix::utimensat(AT_FDCWD, posix::unchecked_name(s), times, 0) : EINVAL);
}

void set_file_times(const path& p, file_time access, file_time write, error_code* ec) {
    const struct timespec times[2] = {to_timespec(access), to_timespec(write)};
    const char* s = posix::text(p);
    // Flags of 0 make utimensat follow a final link: the times of its target change, not the
    // link's.
    reporter(set_file_times_message, p,
             ec)(s ? posix::utimensat(AT_FDCWD, posix::unchecked_name(s), times, 0) : EINVAL);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

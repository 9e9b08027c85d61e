// SPDX-License-Identifier: MIT (see LICENSE)
// Attribute queries and simple changes: one or two system calls each, reported through the frame.
#include "constants.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"

#include <cstdint>
#include <limits>

namespace korvo {
namespace filesystem {
namespace detail {

static_assert(sizeof(off_t) == 8, "sizes and offsets are 64-bit");

namespace {

// The iterator never delivers "." and "..", and a failed construction with a code leaves it at
// the end, so a directory that cannot be listed reads as empty with the code set.
bool is_empty_directory(const path& p, error_code* ec) {
    if (ec) {
        directory_iterator it(p, *ec);
        return it == end_dir_itr;
    }
    directory_iterator it(p);
    return it == end_dir_itr;
}

} // namespace

std::uintmax_t file_size(const path& p, error_code* ec) {
    const reporter report(file_size_message, p, ec, file_size_failure);
    struct stat st;
    if (const int err = posix::stat(p, st))
        return report.fail(err);
    if (!S_ISREG(st.st_mode))
        return report.fail(EPERM);
    report.succeed();
    return static_cast<std::uintmax_t>(st.st_size);
}

std::uintmax_t hard_link_count(const path& p, error_code* ec) {
    const reporter report(hard_link_count_message, p, ec);
    struct stat st;
    if (report(posix::stat(p, st)))
        return 0;
    return static_cast<std::uintmax_t>(st.st_nlink);
}

std::time_t last_write_time(const path& p, error_code* ec) {
    const reporter report(last_write_time_message, p, ec);
    struct stat st;
    if (report(posix::stat(p, st)))
        return static_cast<std::time_t>(-1);
    return st.st_mtime;
}

void last_write_time(const path& p, std::time_t new_time, error_code* ec) {
    const reporter report(last_write_time_message, p, ec);
    struct stat st;
    if (report(posix::stat(p, st)))
        return;
    // utime takes both times; the access time just read is written back.
    struct utimbuf times;
    times.actime = st.st_atime;
    times.modtime = new_time;
    report(posix::utime(p, times));
}

bool is_empty(const path& p, error_code* ec) {
    const reporter report(is_empty_message, p, ec);
    struct stat st;
    if (report(posix::stat(p, st)))
        return false;
    if (S_ISDIR(st.st_mode))
        return is_empty_directory(p, ec);
    return st.st_size == 0;
}

bool equivalent(const path& p1, const path& p2, error_code* ec) {
    const reporter report(equivalent_message, p1, p2, ec);
    struct stat st2;
    const int err2 = posix::stat(p2, st2);
    struct stat st1;
    const int err1 = posix::stat(p1, st1);
    // Reported, with both paths: neither file could be examined (the first one's failure), or a
    // path cannot be given to the system at all (EINVAL: it holds a NUL).
    int err = err1 && err2 ? err1 : 0;
    if (err1 == EINVAL || err2 == EINVAL)
        err = EINVAL;
    if (report(err))
        return false;
    // One missing (or unreadable) file is simply not the same as an existing one.
    if (err1 || err2)
        return false;
    return same_file(st1, st2) && st1.st_size == st2.st_size && st1.st_mtime == st2.st_mtime;
}

space_counts space(const path& p, error_code* ec) {
    const reporter report(space_message, p, ec);
    space_counts counts{0, 0, 0};
    if (report(posix::space(p, counts.total_bytes, counts.free_bytes, counts.available_bytes)))
        return space_counts{0, 0, 0};
    return counts;
}

void resize_file(const path& p, std::uintmax_t size, error_code* ec) {
    const reporter report(resize_file_message, p, ec);
    // off_t cannot hold it: refuse before any system call.
    if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()))
        return report.fail(EFBIG);
    report(posix::truncate(p, static_cast<off_t>(size)));
}

void rename(const path& old_p, const path& new_p, error_code* ec) {
    reporter(rename_message, old_p, new_p, ec)(posix::rename(old_p, new_p));
}

bool possible_large_file_size_support() noexcept {
    return true;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

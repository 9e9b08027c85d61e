// SPDX-License-Identifier: MIT (see LICENSE)
// Resolution of relative names beneath a directory descriptor, never leaving it: the kernel's
// openat2 where it has one (decided on the first call of the process; the environment variable
// KORVO_FILESYSTEM_NO_OPENAT2=1 says no), else a resolver that opens one element at a time; and
// the path a failure beneath a handle names. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_BENEATH_HPP
#define KORVO_FILESYSTEM_SRC_BENEATH_HPP

#include "posix.hpp"

#include <string>
#include <sys/stat.h>

namespace korvo {
namespace filesystem {

class directory_handle;

namespace detail {

// The path a failure beneath h names: h's path joined with rel, an absolute rel as given.
path reported_path(const directory_handle& h, const path& rel);

namespace beneath {

// The most link expansions one resolution makes, as canonical allows.
constexpr int max_expansions = 40;

// Opens `rel` beneath root with open(2)'s flags (O_CLOEXEC added) and mode. A final link is
// followed unless O_NOFOLLOW is given. Escapes are EXDEV, magic links ELOOP, "" ENOENT.
int open(int root, const std::string& rel, int flags, mode_t mode, posix::file& out);

// Where a name lies: the directory that holds it (dir, owned by `owner` unless it is root) and
// the name in it, never "", never holding a '/'. "." stands for dir itself (the last element was
// "." or "..").
struct place {
    posix::file owner;
    int dir = -1;
    std::string name;
    // The lstat of the entry when asked for: 0, or its errno (ENOENT: nothing there).
    int stat_err = ENOENT;
    struct stat st;
};

// Resolves all but the last element of rel beneath root. With `follow`, a final link is expanded
// (beneath) until the name is no link. A trailing separator requires a directory: ENOTDIR for
// anything else, a link included when not following. With `query` (implied by follow and a
// trailing separator) the entry's lstat is taken into `st`/`stat_err`.
int locate(int root, const std::string& rel, bool follow, bool query, place& out);

// The checks every relative path passes before it is resolved: EINVAL for a NUL, ENOENT for "",
// ENAMETOOLONG for PATH_MAX bytes or more, EXDEV for an absolute path.
int check(const std::string& rel) noexcept;

} // namespace beneath
} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

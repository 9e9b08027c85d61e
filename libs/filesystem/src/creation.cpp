// SPDX-License-Identifier: MIT (see LICENSE)
// Creation of directories, directory chains, symbolic links and hard links.
#include "frame.hpp"
#include "posix.hpp"

#include <cassert>

namespace korvo {
namespace filesystem {

namespace detail {

bool create_directory(const path& p, error_code* ec) {
    const int err = posix::mkdir(p, 0777);
    if (!err) {
        succeed(ec);
        return true;
    }
    // Whatever mkdir said, a directory there now (made by someone else, or reached through a
    // link) is success; this is what makes concurrent creators of one directory safe.
    error_code dummy;
    if (is_directory(detail::status(p, &dummy))) {
        succeed(ec);
        return false;
    }
    error(err, p, ec, "korvo::filesystem::create_directory");
    return false;
}

bool create_directories(const path& p, error_code* ec) {
    static const char message[] = "korvo::filesystem::create_directories";
    if (p.empty()) {
        error(error_code(EINVAL, system::generic_category()), p, ec, message);
        return false;
    }
    // The parents are made before p reaches the system: a path it would refuse is refused first.
    if (!posix::text(p)) {
        error(EINVAL, p, ec, message);
        return false;
    }

    // A trailing "." or ".." names a directory that its parent chain already gives.
    if (p.filename_is_dot() || p.filename_is_dot_dot())
        return create_directories(p.parent_path(), ec);

    error_code local;
    if (detail::status(p, &local).type() == directory_file) {
        succeed(ec);
        return false;
    }

    // The parent path is always shorter. For a root name with separators alone ("//net//") it
    // keeps the elements: it names the same directory, so there is no parent to create first.
    const path parent = p.parent_path();
    assert(p.native() != parent.native() && "internal error: p == p.parent_path()");
    if (!parent.empty() && parent != p && detail::status(parent, &local).type() == missing_file) {
        filesystem::create_directories(parent, local);
        if (error(local, parent, ec, message))
            return false;
    }

    return create_directory(p, ec);
}

void create_symlink(const path& to, const path& from, error_code* ec) {
    error(posix::symlink(to, from), to, from, ec, "korvo::filesystem::create_symlink");
}

void create_directory_symlink(const path& to, const path& from, error_code* ec) {
    // POSIX makes no difference between links to files and to directories.
    error(posix::symlink(to, from), to, from, ec, "korvo::filesystem::create_directory_symlink");
}

void create_hard_link(const path& to, const path& from, error_code* ec) {
    error(posix::link(to, from), to, from, ec, "korvo::filesystem::create_hard_link");
}

} // namespace detail

bool create_directories(const path& p, system::error_code& ec) {
    return detail::create_directories(p, &ec);
}

} // namespace filesystem
} // namespace korvo

// SPDX-License-Identifier: MIT (see LICENSE)
// Creation of directories, directory chains, symbolic links and hard links.
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <cassert>
#include <utility>
#include <vector>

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
    error(err, p, ec, create_directory_message);
    return false;
}

bool create_directories(const path& p, error_code* ec) {
    const char* const message = create_directories_message;
    // The parents are made before p reaches the system: a path it would refuse is refused first.
    if (!posix::text(p)) {
        error(EINVAL, p, ec, message);
        return false;
    }
    // A trailing "." or ".." names a directory that its parent chain already gives.
    const path* target = &p;
    path stripped;
    while (target->filename_is_dot() || target->filename_is_dot_dot()) {
        stripped = target->parent_path();
        target = &stripped;
    }
    if (target->empty()) {
        error(error_code(EINVAL, system::generic_category()), *target, ec, message);
        return false;
    }

    error_code local;
    if (detail::status(*target, &local).type() == directory_file) {
        succeed(ec);
        return false;
    }

    // Up once: the missing ancestors, nearest first, up to one that exists (as anything) or
    // cannot be queried; the parent path is always shorter. For a root name with separators
    // alone ("//net//") it keeps the elements: it names the same directory, so there is no
    // parent to create first.
    std::vector<path> missing;
    for (path parent = target->parent_path();; parent = missing.back().parent_path()) {
        const path& child = missing.empty() ? *target : missing.back();
        assert(child.native() != parent.native() && "internal error: p == p.parent_path()");
        if (parent.empty() || parent == child ||
            detail::status(parent, &local).type() != missing_file)
            break;
        missing.push_back(std::move(parent));
    }
    // Then down: a failure is named, as each level passes it on, by the parent of the target.
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        create_directory(*level, &local);
        if (error(local, missing.front(), ec, message))
            return false;
    }
    return create_directory(*target, ec);
}

void create_symlink(const path& to, const path& from, error_code* ec) {
    error(posix::symlink(to, from), to, from, ec, create_symlink_message);
}

void create_directory_symlink(const path& to, const path& from, error_code* ec) {
    // POSIX makes no difference between links to files and to directories.
    error(posix::symlink(to, from), to, from, ec, create_directory_symlink_message);
}

void create_hard_link(const path& to, const path& from, error_code* ec) {
    error(posix::link(to, from), to, from, ec, create_hard_link_message);
}

} // namespace detail

bool create_directories(const path& p, system::error_code& ec) {
    return detail::create_directories(p, &ec);
}

} // namespace filesystem
} // namespace korvo

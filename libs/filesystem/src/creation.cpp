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
    const reporter report(create_directory_message, p, ec, false);
    const int err = posix::mkdir(p, 0777);
    if (!err) {
        report.succeed();
        return true;
    }
    // Whatever mkdir said, a directory there now (made by someone else, or reached through a
    // link) is success; this is what makes concurrent creators of one directory safe.
    error_code dummy;
    if (is_directory(detail::status(p, &dummy))) {
        report.succeed();
        return false;
    }
    return report.fail(err);
}

bool create_directories(const path& p, error_code* ec) {
    const reporter report(create_directories_message, p, ec, false);
    // The parents are made before p reaches the system: a path it would refuse is refused first.
    if (!posix::text(p))
        return report.fail(EINVAL);
    // A trailing "." or ".." names a directory that its parent chain already gives.
    const path* target = &p;
    path stripped;
    while (target->filename_is_dot() || target->filename_is_dot_dot()) {
        stripped = target->parent_path();
        target = &stripped;
    }
    if (target->empty())
        return report.about(*target).fail(error_code(EINVAL, system::generic_category()));

    error_code local;
    if (detail::status(*target, &local).type() == directory_file) {
        report.succeed();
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
        if (report.about(missing.front())(local))
            return false;
    }
    return create_directory(*target, ec);
}

void create_symlink(const path& to, const path& from, error_code* ec) {
    reporter(create_symlink_message, to, from, ec)(posix::symlink(to, from));
}

void create_directory_symlink(const path& to, const path& from, error_code* ec) {
    // POSIX makes no difference between links to files and to directories.
    reporter(create_directory_symlink_message, to, from, ec)(posix::symlink(to, from));
}

void create_hard_link(const path& to, const path& from, error_code* ec) {
    reporter(create_hard_link_message, to, from, ec)(posix::link(to, from));
}

} // namespace detail

bool create_directories(const path& p, system::error_code& ec) {
    return detail::create_directories(p, &ec);
}

} // namespace filesystem
} // namespace korvo

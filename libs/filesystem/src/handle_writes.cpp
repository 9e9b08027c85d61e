// SPDX-License-Identifier: MIT (see LICENSE)
// Atomic replacement beneath a directory handle: the target's directory is found beneath the
// handle, and the new file made and renamed there.
#include <korvo/filesystem/directory_handle.hpp>

#include "beneath.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

int open_beneath(atomic_file& f, const directory_handle& h, const path& rel) {
    const int root = h.native_handle();
    if (root < 0)
        return EBADF;
    beneath::place where;
    if (const int err = beneath::locate(root, rel.native(), false, true, where))
        return err;
    if (posix::dot_or_dot_dot(where.name.c_str()))
        return EISDIR;
    if (where.stat_err == 0 && S_ISLNK(where.st.st_mode)) {
        // The new file replaces the link; the file it leads to gives the mode and owner, so it
        // must lie beneath h.
        beneath::place target;
        if (const int err = beneath::locate(root, rel.native(), true, true, target))
            return err;
        if (target.stat_err == 0 && S_ISDIR(target.st.st_mode))
            return EISDIR;
    } else if (where.stat_err != 0 && where.stat_err != ENOENT) {
        return where.stat_err;
    }
    // A descriptor that can be flushed, where the resolution gave one that only names.
    posix::file dir;
    if (const int err = posix::openat(where.dir, posix::unchecked_name("."),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, dir))
        return err;
    return open_atomic_file_at(f, dir.get(), where.name.c_str(), reported_path(h, rel));
}

} // namespace

atomic_file open_atomic_file(const directory_handle& h, const path& rel, error_code* ec) {
    atomic_file f;
    const int err = open_beneath(f, h, rel);
    if (err) {
        f.discard();
        const path where = reported_path(h, rel); // built only for a failure
        reporter(atomic_file_message, where, ec).fail(err);
    } else {
        succeed(ec);
    }
    return f;
}

void write_file_atomically(const directory_handle& h, const path& rel, std::string_view data,
                           error_code* ec) {
    error_code local;
    atomic_file f = open_atomic_file(h, rel, local);
    if (!local)
        f.write(data, local);
    if (!local)
        f.commit(local);
    if (local) {
        const path where = reported_path(h, rel);
        reporter(write_file_atomically_message, where, ec).fail(local);
    } else {
        succeed(ec);
    }
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

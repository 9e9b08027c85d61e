// SPDX-License-Identifier: MIT (see LICENSE)
// How the tree walks fill the caches of the entries they deliver from their own reads. Private to
// the library.
#ifndef KORVO_FILESYSTEM_SRC_ENTRY_ACCESS_HPP
#define KORVO_FILESYSTEM_SRC_ENTRY_ACCESS_HPP

#include "frame.hpp"
#include "status.hpp"
#include "walker.hpp"

#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/walk.hpp>

#include <sys/stat.h>

namespace korvo {
namespace filesystem {
namespace detail {

struct entry_access {
    static path& path_of(directory_entry& e) noexcept { return e.m_path; }
    static file_status& cached(const directory_entry& e, bool followed) noexcept {
        return followed ? e.m_status : e.m_symlink_status;
    }
    // The statuses a stat (followed) or lstat (not followed) gives, and a regular file's size.
    static void fill(const directory_entry& e, const struct stat& st, bool followed) noexcept {
        const file_status s = classify(st.st_mode, followed);
        if (followed || !S_ISLNK(st.st_mode)) {
            e.m_status = s;
            if (S_ISREG(st.st_mode))
                e.m_size = static_cast<std::uintmax_t>(st.st_size);
        }
        if (!followed)
            e.m_symlink_status = s;
    }
    // Moves the entry to the walker's current entry, nothing cached; its status and metadata
    // queries ask relative to the walker's open directory until forget_listing().
    static void move_to(directory_entry& e, const walker& w) {
        e.m_path = w.entry_text();
        e.set_statuses(file_status(), file_status());
        e.m_dir.fd = w.dir_fd();
        e.m_dir.statuses = true;
    }
    // The entry's directory may close: it asks by its path from now on.
    static void forget_listing(directory_entry& e) noexcept { e.m_dir.fd = -1; }

    static void reset(walk_entry& e, int depth, file_type type, int dir_fd) noexcept {
        e.set_statuses(file_status(), file_status());
        e.m_depth = depth;
        e.m_type = type;
        e.m_error.clear();
        e.m_dir.fd = dir_fd;
        e.m_dir.statuses = true;
        e.m_prune = false;
    }
    static void set_error(walk_entry& e, int err) noexcept { e.m_error = system_code(err); }
    static bool pruned(const walk_entry& e) noexcept { return e.m_prune; }
    static int dir_fd(const walk_entry& e) noexcept { return e.m_dir.fd; }
};

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

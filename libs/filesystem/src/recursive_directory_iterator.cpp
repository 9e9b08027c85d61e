// SPDX-License-Identifier: MIT (see LICENSE)
// The recursive walk over the library's tree walker: descent decisions, advancing and leaving a
// directory.
#include "entry_access.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "walker.hpp"

#include <cassert>
#include <new>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

file_status missing_status() noexcept {
    return file_status(missing_file, no_perms);
}

} // namespace

recur_dir_itr_imp::~recur_dir_itr_imp() {
    delete m_walker;
}

bool recur_dir_itr_imp::construct(const path& p, link_option opt, error_code* ec) {
    const reporter report(construct_message, p, ec, false);
    try {
        // Without link_descent no level is checked against the branch.
        walker::settings settings;
        settings.identities = (opt & filesystem::link_descent) != 0;
        m_walker = new walker(settings);
        posix::file fd;
        int err = p.empty() ? ENOENT : posix::open(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, fd);
        if (!err)
            err = m_walker->start(std::move(fd), p);
        if (report(err))
            return false;
        m_level = 0;
        m_options = opt;
        if (!m_walker->next()) {
            // Empty (no error), or its read failed before its first name.
            report(m_walker->read_error());
            return false;
        }
        entry_access::move_to(m_entry, *m_walker);
        return true;
    } catch (const std::bad_alloc&) {
        return report.out_of_memory();
    }
}

bool recur_dir_itr_imp::push_directory(error_code& ec) noexcept {
    assert(!finished() && !m_read_failed && "internal error: push_directory on a finished walk");
    // Stores into ec, which increment() reports; never throws.
    const reporter report(descent_message, &ec, false);
    report.succeed();
    if (m_options & skip_descent_once) {
        m_options &= ~skip_descent_once;
        return false;
    }
    try {
        walker& w = *m_walker;
        directory_entry& entry = m_entry;
        file_status& own = entry_access::cached(entry, false);
        file_status& followed = entry_access::cached(entry, true);
        const bool follow = (m_options & filesystem::link_descent) != 0;
        const bool skip_denied = (m_options & filesystem::skip_permission_denied) != 0;
        // The entry's own kind: from its cache, its record, or one fstatat relative to its
        // directory. What vanished since it was listed is as if never listed.
        entry_kind kind = entry_kind::unknown;
        if (status_known(own))
            kind = is_symlink(own)     ? entry_kind::symlink
                   : is_directory(own) ? entry_kind::directory
                                       : entry_kind::other;
        else
            kind = w.record_kind();
        // The caller's own stat may have answered already: a non-directory is never entered,
        // and a directory is opened without following a link, which tells a link to one apart
        // without a status query of its own.
        const bool followed_only =
            kind == entry_kind::unknown && !follow && status_known(followed) && !status_known(own);
        if (followed_only) {
            if (!is_directory(followed))
                return false;
            kind = entry_kind::directory;
        }
        if (kind == entry_kind::unknown && !(follow && status_known(followed))) {
            struct stat st;
            if (const int err = w.stat(st, false)) {
                if (not_found_error(err)) {
                    own = followed = missing_status();
                    return false;
                }
                if (err == EACCES && skip_denied)
                    return false; // its directory may not be searched
                return report.fail(err);
            }
            entry_access::fill(entry, st, false);
            kind = kind_of_mode(st.st_mode);
        }
        bool directory = kind == entry_kind::directory;
        if (follow && kind != entry_kind::directory && kind != entry_kind::regular &&
            kind != entry_kind::other) {
            // A link (or an entry known only by its followed status): where it leads.
            if (status_known(followed)) {
                directory = is_directory(followed);
            } else {
                struct stat st;
                if (const int err = w.stat(st, true)) {
                    if (not_found_error(err)) {
                        // A dangling link fails this once; a vanished entry is passed over.
                        followed = missing_status();
                        struct stat link;
                        if (w.stat(link, false) == 0) {
                            report.fail(err);
                            entry_access::fill(entry, link, false);
                        }
                        return false;
                    }
                    if (err == EACCES && skip_denied)
                        return false;
                    return report.fail(err);
                }
                entry_access::fill(entry, st, true);
                directory = S_ISDIR(st.st_mode);
            }
        }
        if (!directory)
            return false;
        // Opened relative to its parent's descriptor; without link_descent with O_NOFOLLOW, so a
        // directory swapped for a link since it was classified is never entered. With
        // link_descent, a directory already on the branch is a loop: delivered, not entered.
        for (bool retried = false;; retried = true) {
            const int err = w.enter(follow);
            if (!err)
                break;
            if (!w.listing_failed()) {
                if (err == ENOENT || w.looped())
                    return false;
                if ((err == ELOOP || err == ENOTDIR) && followed_only)
                    return false; // a link to a directory, not entered
                if ((err == ELOOP || err == ENOTDIR) && !retried && !follow) {
                    // Changed under the walk: asked once more.
                    struct stat st;
                    const int again = w.stat(st, false);
                    if (again || !S_ISDIR(st.st_mode))
                        return false;
                    continue;
                }
                if (err == ELOOP || err == ENOTDIR)
                    return false; // a link not followed, or no directory any more
            }
            if (err == EACCES && skip_denied)
                return false;
            return report.fail(err);
        }
        if (!w.next()) {
            // Empty (or its read failed before a name): not pushed.
            const int read_err = w.read_error();
            const int left = w.leave();
            if (read_err || left) {
                report.fail(read_err ? read_err : left);
                if (left)
                    m_read_failed = true; // the parent cannot be read on
            }
            return false;
        }
        ++m_level;
        entry_access::move_to(entry, w);
        return true;
    } catch (const std::bad_alloc&) {
        return report.out_of_memory();
    }
}

namespace {

// Reports the failed read of the walk's deepest level; its path is built only for the exception.
void report_level(const walker& w, int err, error_code* ec) {
    const path where = ec ? path() : w.level_path();
    reporter(increment_message, where, ec).fail(err);
}

// Advances the deepest level past its current entry, climbing out of exhausted levels, or
// reports the read that failed (the walk then stands on no entry).
void advance_levels(recur_dir_itr_imp& imp, error_code* ec) {
    walker& w = *imp.m_walker;
    for (;;) {
        if (w.next()) {
            entry_access::move_to(imp.m_entry, w);
            succeed(ec);
            return;
        }
        if (const int err = w.read_error()) {
            imp.m_read_failed = true;
            return report_level(w, err, ec);
        }
        if (imp.m_level == 0) {
            imp.m_level = -1;
            succeed(ec);
            return;
        }
        const int err = w.leave();
        --imp.m_level;
        if (err) {
            imp.m_read_failed = true;
            return report_level(w, err, ec);
        }
    }
}

} // namespace

void recur_dir_itr_imp::increment(error_code* ec) {
    entry_access::forget_listing(m_entry);
    error_code descent_ec;
    if (push_directory(descent_ec)) {
        succeed(ec);
        return;
    }
    if (descent_ec) {
        // The walk stays on the entry whose descent failed.
        return reporter(descent_message, ec).fail(descent_ec);
    }
    if (m_read_failed)
        return;
    advance_levels(*this, ec);
}

void recur_dir_itr_imp::pop(error_code* ec) {
    assert(m_level > 0 && "pop() on recursive_directory_iterator with level < 1");
    m_read_failed = false;
    entry_access::forget_listing(m_entry);
    walker& w = *m_walker;
    const int err = w.leave();
    --m_level;
    if (err) {
        m_read_failed = true;
        return report_level(w, err, ec);
    }
    advance_levels(*this, ec);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

// SPDX-License-Identifier: MIT (see LICENSE)
// The walk addition's entries and the range over one walk, on the calling thread.
#include <korvo/filesystem/walk.hpp>

#include "frame.hpp"
#include "walk_driver.hpp"

#include <memory>
#include <new>
#include <utility>

namespace korvo {
namespace filesystem {
namespace detail {

using walking::access;
using walking::open_root_directory;
using walking::walk_driver;

namespace walking {

// Goes into the directory the walker stands on, either here or by handing it to the sink, and
// sorts the outcome for next(). Only step::failed ends the walk, with failure() already set by
// fail(). The other results let next() carry on, so a directory that was removed, replaced or
// refused by a rule need not stop the rest.
walk_driver::step walk_driver::descend(bool follow) {
    // The depth of the entry itself: entries at walker depth 0 are at m_base + 1. With m_base 2
    // and walker depth 1, this gives 4.
    const int depth = static_cast<int>(m_walker.depth()) + 1 + m_base;
    for (bool retried = false;; retried = true) {
        int err = 0;
        const bool here = !m_sink || !m_sink->wants();
        if (!here) {
            job j;
            file_identity id;
            err = m_walker.open_entry(follow, m_device, j.fd, id);
            if (!err) {
                j.root = m_walker.entry_path();
                j.depth = depth;
                // next() looks for loops on the branch only when links are followed, so the copy
                // is made only then.
                if (m_options.follow_links)
                    j.chain = m_walker.branch();
                m_sink->take(std::move(j));
                return step::handed;
            }
        } else {
            err = m_walker.enter(follow, m_device);
            if (!err)
                return step::entered;
        }
        // An error from reading the listing bypasses the tests below, so an ENOENT there is
        // reported instead of being taken as a vanished entry. Only the EACCES option can still
        // silence it.
        const bool listing = here && m_walker.listing_failed();
        if (!listing) {
            if (err == ENOENT)
                return step::vanished;
            // A loop or a directory on another device is left out quietly, since neither is an
            // error of the walk.
            if (m_walker.looped() || err == EXDEV)
                return step::not_entered;
            if ((err == ENOTDIR || err == ELOOP) && !retried) {
                // No longer what it was listed as: asked once more.
                struct stat st;
                const int again = m_walker.stat(st, follow);
                if (again == ENOENT)
                    return step::vanished;
                // Still a directory, so one more attempt is made. If that fails with ENOTDIR or
                // ELOOP too, retried is set and the error is reported, which bounds the loop at
                // two rounds.
                if (!again && S_ISDIR(st.st_mode))
                    continue;
                return step::not_entered;
            }
        }
        if (err == EACCES && m_options.skip_permission_denied)
            return step::not_entered;
        fail(err, m_walker.entry_path());
        return step::failed;
    }
}

// Delivers entries through the one m_entry, which the next delivery overwrites, so a caller that
// keeps an entry must copy it. Each round takes the walker's next record, or climbs out of an
// exhausted directory. Once the end or a failure has set m_done, further calls return null until
// begin() is called again.
const walk_entry* walk_driver::next() {
    if (m_done)
        return nullptr;
    // The directory delivered last is entered only now, which gave the caller the time between the
    // two calls to prune it. The walker still stands on it, so this must come before
    // m_walker.next().
    if (m_pending) {
        m_pending = false;
        if (!access::pruned(m_entry) && descend(m_pending_follow) == step::failed)
            return nullptr;
    }
    const bool contents_first = m_options.contents_first;
    for (;;) {
        if (!m_walker.next()) {
            if (const int err = m_walker.read_error())
                return fail(err, m_walker.level_path());
            if (m_walker.depth() == 0) {
                m_done = true;
                return nullptr;
            }
            // Taken before leave() lowers the walker's depth, this is the depth of the directory
            // being left. At walker depth 1 and m_base 0, its contents are at 2 and the directory
            // at 1.
            const int depth = static_cast<int>(m_walker.depth()) + m_base;
            if (const int err = m_walker.leave())
                return fail(err, m_walker.level_path());
            if (contents_first && depth >= m_options.min_depth) {
                // A followed link that was entered is still delivered as a link, not as the
                // directory it leads to.
                const bool link = m_walker.record_kind() == entry_kind::symlink;
                deliver(depth, link ? symlink_file : directory_file);
                return &m_entry;
            }
            continue;
        }
        const int depth = static_cast<int>(m_walker.depth()) + 1 + m_base;
        entry_kind kind = m_walker.record_kind();
        struct stat own, followed;
        bool have_own = false, have_followed = false, unreadable = false;
        // The listing gave no type, so the entry's own status decides it. With permission errors
        // skipped, an unreadable entry is still delivered, as status_unavailable.
        if (kind == entry_kind::unknown) {
            if (const int err = m_walker.stat(own, false)) {
                if (err == ENOENT)
                    continue; // vanished since it was listed
                if (err != EACCES || !m_options.skip_permission_denied)
                    return fail(err, m_walker.entry_path());
                unreadable = true;
            } else {
                have_own = true;
                kind = kind_of_mode(own.st_mode);
            }
        }
        bool directory = kind == entry_kind::directory;
        const bool link = kind == entry_kind::symlink;
        int link_error = 0;
        if (directory && m_options.follow_links && m_walker.branch_followed()) {
            // Below a followed link a real directory may be one already on the branch.
            if (!m_walker.stat(followed, true)) {
                have_followed = true;
                if (m_walker.on_branch(identity_of(followed))) {
                    // The entry is still delivered, carrying ELOOP, but is no longer a candidate
                    // for descent, which is what keeps a cycle from being walked forever.
                    link_error = ELOOP;
                    directory = false;
                }
            }
        }
        if (link && m_options.follow_links) {
            const int err = m_walker.stat(followed, true);
            if (!err) {
                have_followed = true;
                if (S_ISDIR(followed.st_mode)) {
                    if (m_walker.on_branch(identity_of(followed)))
                        link_error = ELOOP;
                    else
                        directory = true;
                }
            } else if (!not_found_error(err) &&
                       !(err == EACCES && m_options.skip_permission_denied)) {
                link_error = err; // a dangling link is no error
            }
        }
        // With max_depth 2, a directory at depth 1 is entered, while one at depth 2 is delivered
        // but not entered.
        const bool candidate = directory && depth < m_options.max_depth;
        if (candidate && contents_first) {
            // Once entered, the directory is delivered after leave(), so nothing is returned for
            // it here. One that could not be entered falls through and is delivered without
            // contents.
            const step s = descend(link);
            if (s == step::entered)
                continue;
            if (s == step::failed)
                return nullptr;
            if (s == step::vanished)
                continue;
        }
        if (depth >= m_options.min_depth) {
            file_type type = unreadable ? status_unavailable
                             : have_own ? classify_link_mode(own.st_mode).type()
                                        : m_walker.record_type();
            deliver(depth, type);
            if (have_own)
                access::fill(m_entry, own, false);
            if (have_followed)
                access::fill(m_entry, followed, true);
            if (link_error)
                access::set_error(m_entry, link_error);
            // Setting this on each delivery also clears it for entries that are not to be entered.
            m_pending = candidate && !contents_first;
            m_pending_follow = link;
            return &m_entry;
        }
        // A directory above min_depth is never shown to the caller, so nobody could prune it and
        // it is entered at once.
        if (candidate && !contents_first && descend(link) == step::failed)
            return nullptr;
    }
}

// False does not always mean failure: a root skipped for lack of permission also gives false, with
// success reported through ec, so callers must look at ec to tell the two apart.
bool open_root_directory(const path& root, const walk_options& options, posix::file& fd,
                         dev_t& device, walk_entry& root_entry, error_code* ec) {
    int err = root.empty() ? ENOENT : posix::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, fd);
    if (err == EACCES && options.skip_permission_denied) {
        succeed(ec);
        return false;
    }
    struct stat st;
    // The status comes from the open descriptor, so the device number belongs to the very
    // directory that will be walked, even if the path is changed meanwhile.
    if (!err)
        err = posix::fstat(fd.get(), st);
    if (error(err, root, ec, walk_message))
        return false;
    device = st.st_dev;
    access::reset(root_entry, 0, directory_file, -1);
    // The path and statuses are filled in only when the root is itself to be delivered. A failing
    // lstat is not reported and just leaves the root's own status unfilled.
    if (options.min_depth <= 0) {
        access::path_of(root_entry) = root;
        struct stat own;
        if (!posix::lstat(root, own))
            access::fill(root_entry, own, false);
        access::fill(root_entry, st, true);
    }
    return true;
}

} // namespace walking

//
// The range.
//

struct walk_state {
    // The driver keeps a reference to the options member and possibly a pointer to device, so the
    // state must stay at one address for its whole life. With no sink, descend() enters each
    // directory in place.
    walk_state(const walk_options& o, error_code* e)
        : options(o), ec(e), driver(options, o.same_filesystem ? &device : nullptr, nullptr) {}

    walk_options options;
    // Kept for later calls of walk_next(), so the caller's error_code must outlive the walk.
    error_code* ec;
    dev_t device = 0; // the root's, set when it is opened
    walk_driver driver;
    walk_entry root;
    enum class phase { root_first, body, root_last, done } at = phase::body;
};

namespace {

// Opens the root and starts the driver; reports its failure through ec (null: throws).
bool open_root(const path& root, const walk_options& options, walk_driver& driver, dev_t& device,
               walk_entry& root_entry, error_code* ec) {
    posix::file fd;
    if (!open_root_directory(root, options, fd, device, root_entry, ec))
        return false;
    int err = 0;
    // The driver is not started here, so walk_open() must choose a phase that does not reach it.
    if (options.max_depth <= 0) {
        succeed(ec);
        return true; // nothing below is walked
    }
    err = driver.begin(std::move(fd), root, 0, {});
    if (error(err, root, ec, walk_message))
        return false;
    return true;
}

} // namespace

// The caller owns the returned state and gives it back to walk_close(). Null means that there is
// nothing to walk, either after a failure or because the root was skipped.
walk_state* walk_open(const path& root, const walk_options& options, error_code* ec) {
    try {
        // Owned until returned: a thrown report of the root frees it.
        std::unique_ptr<walk_state> state(new walk_state(options, ec));
        walk_state& s = *state;
        if (!open_root(root, s.options, s.driver, s.device, s.root, ec))
            return nullptr;
        // With max_depth 0, a min_depth of 0 yields the root alone and a min_depth of 1 yields
        // nothing.
        if (s.options.max_depth <= 0)
            s.at =
                s.options.min_depth <= 0 ? walk_state::phase::root_first : walk_state::phase::done;
        else if (s.options.min_depth <= 0)
            s.at =
                s.options.contents_first ? walk_state::phase::body : walk_state::phase::root_first;
        return state.release();
    } catch (const std::bad_alloc&) {
        out_of_memory(ec);
        return nullptr;
    }
}

// Moves the state through its phases, one entry a call. The phase is changed before returning or
// reporting, so that after an end or an error, even a thrown one, later calls return null.
const walk_entry* walk_next(walk_state* state) {
    walk_state& s = *state;
    using phase = walk_state::phase;
    try {
        switch (s.at) {
        case phase::root_first:
            s.at = s.options.max_depth <= 0 ? phase::done : phase::body;
            return &s.root;
        case phase::body: {
            // The caller may have pruned the root after receiving it, in which case the driver is
            // not asked for anything.
            if (access::pruned(s.root)) {
                s.at = phase::done;
                return nullptr;
            }
            if (const walk_entry* e = s.driver.next())
                return e;
            // Null from the driver can mean the end or a failure. Testing for failure first keeps
            // a broken contents_first walk from delivering the root as if it were complete.
            if (const int err = s.driver.failure()) {
                s.at = phase::done;
                error(err, s.driver.failure_path(), s.ec, walk_message);
                return nullptr;
            }
            if (s.options.contents_first && s.options.min_depth <= 0) {
                s.at = phase::done;
                return &s.root;
            }
            s.at = phase::done;
            return nullptr;
        }
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        s.at = phase::done;
        out_of_memory(s.ec);
        return nullptr;
    }
}

// Frees the entries handed out by walk_next() too, since they live inside the state. A null state
// is accepted, as delete ignores it.
void walk_close(walk_state* state) noexcept {
    delete state;
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

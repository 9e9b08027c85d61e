// SPDX-License-Identifier: MIT (see LICENSE)
// Removal of single entries and of whole trees.
//
// remove_all walks the tree with the library's tree walker: each directory is opened relative to
// its parent's descriptor with O_NOFOLLOW | O_DIRECTORY, and its entries are deleted with unlinkat
// relative to that descriptor. No path inside the tree is ever resolved again, so someone who
// swaps a directory for a symbolic link during the walk cannot make it delete anything outside the
// tree. The walk's levels are on the heap and its descriptors bounded, so neither its stack use
// nor its descriptors grow with the tree's depth.
#include "removal.hpp"
#include "entry_access.hpp"
#include "frame.hpp"
#include "posix.hpp"
#include "status.hpp"
#include "walker.hpp"

#include <korvo/filesystem/walk.hpp>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

// Tells the observer that `p` was removed, the count-th entry; false, with ECANCELED reported,
// when it asks to stop.
bool notify_removed(const path& p, std::uintmax_t count, const progress_observer& observer,
                    error_code* ec) {
    if (observer(p, count))
        return true;
    error(system::errc::make_error_code(system::errc::operation_canceled), p, ec,
          remove_all_message);
    return false;
}

// Deletes the caller's path, of the given type; false when an error was reported or there was
// nothing to delete. A path gone since its query (ENOENT) is nothing deleted, and no error; any
// other failure, ENOTDIR too, is one: the path is still there.
bool remove_file_or_directory(const path& p, file_type type, error_code* ec) {
    if (type == missing_file) {
        succeed(ec);
        return false;
    }
    const int err = type == directory_file ? posix::rmdir(p) : posix::unlink(p);
    if (err == ENOENT) {
        succeed(ec);
        return false;
    }
    return !error(err, p, ec, remove_message);
}

// A path whose last element is a symbolic link, written with a trailing separator (also "/."),
// names the link's target to the system; removing that would delete what the link points to,
// outside the tree named. Such a path is refused with ENOTDIR, touching nothing.
int link_with_separator(const path& p) {
    const char* text = posix::text(p);
    if (!text)
        return 0; // refused with the query
    std::size_t n = std::char_traits<char>::length(text);
    const std::size_t given = n;
    for (;;) {
        if (n > 1 && text[n - 1] == '/')
            --n;
        else if (n > 2 && text[n - 1] == '.' && text[n - 2] == '/')
            n -= 2;
        else
            break;
    }
    if (n == given || (n == 1 && text[0] == '/'))
        return 0;
    const std::string name(text, n);
    struct stat st;
    return posix::fstatat(AT_FDCWD, posix::unchecked_name(name.c_str()), st, AT_SYMLINK_NOFOLLOW) ==
                       0 &&
                   S_ISLNK(st.st_mode)
               ? ENOTDIR
               : 0;
}

// A replaced directory shows up as one of these when opened with O_NOFOLLOW | O_DIRECTORY.
bool replaced_error(int err) noexcept {
    return err == ELOOP || err == ENOTDIR;
}

// Deletes everything below the caller's directory through the library's tree walker. Entries are
// classified by their directory records (one fstatat only where a record says nothing), and every
// deletion is an unlinkat relative to the directory that listed the entry, which never follows a
// link; a directory is entered with O_NOFOLLOW. An entry that turns out to be other than its record
// said (EISDIR from unlinkat, ELOOP or ENOTDIR from the opening) is classified once more and
// handled as what it now is. What vanished since it was listed counts as removed.
class tree_remover {
public:
    tree_remover(const path& top, const progress_observer* observer, error_code* ec) noexcept
        : m_top(top), m_observer(observer), m_ec(ec), m_walker(walk_settings()) {}

    std::uintmax_t count() const noexcept { return m_count; }

    // Deletes everything in the caller's directory, open on fd, and closes it. False when an
    // error was stored in the caller's code; with none, errors throw.
    bool clear(posix::file fd);

private:
    // No link is ever followed: a level's identity is taken only when the bound closes it.
    static walker::settings walk_settings() noexcept {
        walker::settings s;
        s.identities = false;
        return s;
    }
    // Deletes the current entry, entering it when it is a directory; false when an error was
    // reported.
    bool remove_entry();
    // Leaves the deepest level and deletes its directory from the level above.
    bool leave();

    // Stores err (not 0), or throws it with the message and the current entry's path (built only
    // then); returns false, for the callers' returns: the removal stops.
    bool report_and_stop(int err, const char* message) {
        error(err, m_ec ? path() : m_walker.entry_path(), m_ec, message);
        return false;
    }
    // The same with the deepest level's path, as the iterator reports a listing.
    bool report_listing_and_stop(int err, const char* message = increment_message) {
        error(err, m_ec ? path() : m_walker.level_path(), m_ec, message);
        return false;
    }
    // Counts the current entry as removed and tells the observer; false when it stops the walk.
    bool counted() {
        ++m_count;
        return !m_observer || notify_removed(m_walker.entry_path(), m_count, *m_observer, m_ec);
    }

    const path& m_top;
    const progress_observer* m_observer; // null: none
    error_code* m_ec;
    std::uintmax_t m_count = 0;
    walker m_walker;
};

bool tree_remover::clear(posix::file fd) {
    if (const int err = m_walker.start(std::move(fd), m_top))
        return report_listing_and_stop(err);
    for (;;) {
        if (m_walker.next()) {
            if (!remove_entry())
                return false;
            continue;
        }
        if (const int err = m_walker.read_error())
            return report_listing_and_stop(err);
        if (m_walker.depth() == 0)
            return true; // the caller's directory is deleted by its path
        if (!leave())
            return false;
    }
}

bool tree_remover::leave() {
    // Closed before the directory itself is deleted; the parent is reopened if it was closed.
    int closed = 0;
    if (const int err = m_walker.leave(&closed))
        return report_listing_and_stop(err, construct_message);
    if (closed) // the directory's listing failed: named by its path
        return report_and_stop(closed, increment_message);
    if (const int err = posix::unlinkat(m_walker.dir_fd(), posix::unchecked_name(m_walker.name()),
                                        AT_REMOVEDIR)) {
        if (!not_found_error(err))
            return report_and_stop(err, remove_message);
    }
    return counted();
}

bool tree_remover::remove_entry() {
    entry_kind kind = m_walker.record_kind();
    for (bool retried = false;; retried = true) {
        if (kind == entry_kind::unknown) {
            struct stat st;
            if (const int err = m_walker.stat(st, false)) {
                if (err == ENOENT)
                    return counted(); // vanished since it was listed
                return report_and_stop(err, status_message);
            }
            kind = kind_of_mode(st.st_mode);
        }
        if (kind == entry_kind::directory) {
            const int err = m_walker.enter(false);
            if (!err)
                return true; // its entries are deleted by the walk; itself when it is left
            if (m_walker.listing_failed())
                return report_and_stop(err, increment_message);
            if (err == ENOENT)
                return counted();
            if (replaced_error(err) && !retried) {
                kind = entry_kind::unknown;
                continue;
            }
            return report_and_stop(err, construct_message);
        }
        if (const int err =
                posix::unlinkat(m_walker.dir_fd(), posix::unchecked_name(m_walker.name()), 0)) {
            if (err == EISDIR && !retried) {
                kind = entry_kind::unknown; // a directory now
                continue;
            }
            if (!not_found_error(err))
                return report_and_stop(err, remove_message);
        }
        return counted();
    }
}

} // namespace

bool remove(const path& p, error_code* ec) {
    if (error(link_with_separator(p), p, ec, remove_message))
        return false;
    error_code local;
    const file_type type = query_file_type(p, &local);
    if (error(type == status_unavailable ? local.value() : 0, p, ec, remove_message))
        return false;
    return remove_file_or_directory(p, type, ec);
}

namespace {

std::uintmax_t remove_all_observed(const path& p, const progress_observer* observer,
                                   error_code* ec) {
    if (error(link_with_separator(p), p, ec, remove_all_message))
        return 0;
    for (bool retried = false;; retried = true) {
        error_code local;
        const file_type type = query_file_type(p, &local);
        if (error(type == status_unavailable ? local.value() : 0, p, ec, remove_all_message))
            return 0;
        if (type == status_unavailable || type == missing_file)
            return 0;
        if (type != directory_file) {
            if (!remove_file_or_directory(p, type, ec))
                return 0;
            if (observer)
                notify_removed(p, 1, *observer, ec);
            return 1;
        }

        posix::file fd;
        if (const int err = posix::open_directory_at(AT_FDCWD, p, fd)) {
            if (replaced_error(err) && !retried)
                continue;
            error(err, p, ec, construct_message);
            return 0;
        }
        tree_remover remover(p, observer, ec);
        try {
            if (!remover.clear(std::move(fd)))
                return remover.count();
        } catch (const std::bad_alloc&) {
            out_of_memory(ec); // the levels live on the heap
            return remover.count();
        }
        if (!remove_file_or_directory(p, directory_file, ec))
            return remover.count();
        const std::uintmax_t count = remover.count() + 1;
        if (observer)
            notify_removed(p, count, *observer, ec);
        return count;
    }
}

} // namespace

std::uintmax_t remove_all(const path& p, error_code* ec) {
    return remove_all_observed(p, nullptr, ec);
}

int remove_below(posix::file fd) noexcept {
    const path top; // names nothing: with a code, no report builds a path
    error_code local;
    try {
        tree_remover remover(top, nullptr, &local);
        remover.clear(std::move(fd));
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return local.value();
}

std::uintmax_t remove_all(const path& p, const progress_observer& observer, error_code* ec) {
    return remove_all_observed(p, observer ? &observer : nullptr, ec);
}

namespace {

// Thrown from the visitor to stop the threads when the observer asks to.
struct canceled {};

// The files below the directory p, removed by the threads of a walk, each by the thread that
// listed its directory, with unlinkat relative to it. Best effort: whatever fails, or is no
// longer a file, is left to the walk that follows, which reports as the one-thread removal does.
// Returns the count removed; `stopped` is set, with the entry's path, when the observer stops.
std::uintmax_t remove_files(const path& p, const progress_observer* observer, unsigned threads,
                            bool& stopped, path& where) {
    std::atomic<std::uintmax_t> count{0};
    std::atomic<bool> stop_now{false};
    std::mutex observing;
    walk_options options;
    options.threads = threads;
    error_code ignored;
    try {
        walk(
            p, options,
            [&](const walk_entry& e) {
                const file_type t = e.type();
                if (t == directory_file || t == status_unavailable ||
                    (observer && stop_now.load(std::memory_order_relaxed)))
                    return;
                const std::string& text = e.path().native();
                const char* name = text.c_str() + text.rfind('/') + 1;
                const int err =
                    posix::unlinkat(entry_access::dir_fd(e), posix::unchecked_name(name), 0);
                if (err && !not_found_error(err))
                    return;
                const std::uintmax_t n = count.fetch_add(1, std::memory_order_relaxed) + 1;
                if (observer) {
                    std::lock_guard<std::mutex> lock(observing);
                    if (!stopped && !(*observer)(e.path(), n)) {
                        stopped = true;
                        stop_now.store(true, std::memory_order_relaxed);
                        where = e.path();
                    }
                    if (stopped)
                        throw canceled();
                }
            },
            ignored);
    } catch (const canceled&) {
    }
    return count.load();
}

} // namespace

std::uintmax_t remove_all(const path& p, const progress_observer& observer, unsigned threads,
                          error_code* ec) {
    const progress_observer* watching = observer ? &observer : nullptr;
    if (threads <= 1)
        return remove_all_observed(p, watching, ec);
    // Only a directory named without a trailing separator after a link is walked by threads;
    // everything else, and every report, is the one-thread removal's.
    struct stat st;
    const char* text = posix::text(p);
    std::uintmax_t files = 0;
    if (text && !link_with_separator(p) &&
        !posix::fstatat(AT_FDCWD, posix::unchecked_name(text), st, AT_SYMLINK_NOFOLLOW) &&
        S_ISDIR(st.st_mode)) {
        bool stopped = false;
        path where;
        try {
            files = remove_files(p, watching, threads, stopped, where);
        } catch (const std::bad_alloc&) {
            out_of_memory(ec);
            return files;
        }
        if (stopped) {
            error(system::errc::make_error_code(system::errc::operation_canceled), where, ec,
                  remove_all_message);
            return files;
        }
    }
    const progress_observer counted_on = [&](const path& entry, std::uintmax_t n) {
        return (*watching)(entry, files + n);
    };
    return files + remove_all_observed(p, watching ? &counted_on : nullptr, ec);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

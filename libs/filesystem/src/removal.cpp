// SPDX-License-Identifier: MIT (see LICENSE)
// Removal of single entries and of whole trees.
//
// remove_all walks the tree through directory descriptors: each directory is opened relative to
// its parent's descriptor with O_NOFOLLOW | O_DIRECTORY, its entries are classified with
// fstatat(AT_SYMLINK_NOFOLLOW) and deleted with unlinkat relative to that descriptor. No path
// inside the tree is ever resolved again after its entry was classified, so someone who swaps a
// directory for a symbolic link during the walk cannot make it delete anything outside the tree.
// An entry that was classified as a directory but can no longer be opened as one (ELOOP or
// ENOTDIR: it was replaced) is classified once more and handled as what it now is: a link or
// file is unlinked, never followed. The open levels are kept on the heap, so the walk's stack
// use does not grow with the tree's depth.
#include "frame.hpp"
#include "posix.hpp"
#include "status.hpp"

#include <new>
#include <string>
#include <vector>

namespace korvo {
namespace filesystem {
namespace detail {

namespace {

const char remove_message[] = "korvo::filesystem::remove";
const char remove_all_message[] = "korvo::filesystem::remove_all";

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
    return posix::fstatat(AT_FDCWD, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISLNK(st.st_mode)
               ? ENOTDIR
               : 0;
}

// A replaced directory shows up as one of these when opened with O_NOFOLLOW | O_DIRECTORY.
bool replaced_error(int err) noexcept {
    return err == ELOOP || err == ENOTDIR;
}

// One open directory of the current branch: its stream, and its name in the directory one
// level up (null for the caller's directory). Names point into the parents' directory streams,
// which do not advance while a child is walked, so no path text is built unless an error needs
// it.
struct level {
    posix::dir_stream dir;
    const char* name = nullptr;
};

// The open levels of the current branch: the first few in place, deeper ones on the heap, so
// the walk's stack use is fixed and a shallow walk allocates nothing.
class level_stack {
public:
    bool empty() const noexcept { return m_size == 0; }
    std::size_t size() const noexcept { return m_size; }
    const level& operator[](std::size_t i) const noexcept {
        return i < in_place ? m_first[i] : m_deeper[i - in_place];
    }
    level& back() noexcept { return m_size <= in_place ? m_first[m_size - 1] : m_deeper.back(); }
    void push(level&& l) {
        if (m_size < in_place)
            m_first[m_size] = std::move(l);
        else
            m_deeper.push_back(std::move(l));
        ++m_size;
    }
    void pop() noexcept {
        if (m_size > in_place)
            m_deeper.pop_back();
        else
            m_first[m_size - 1] = level();
        --m_size;
    }

private:
    static constexpr std::size_t in_place = 16;
    level m_first[in_place];
    std::vector<level> m_deeper;
    std::size_t m_size = 0;
};

class tree_remover {
public:
    tree_remover(const path& top, const progress_observer* observer, error_code* ec) noexcept
        : m_top(top), m_observer(observer), m_ec(ec) {}

    std::uintmax_t count() const noexcept { return m_count; }

    // Deletes everything in the caller's directory, open on fd, and closes it. False when an
    // error was stored in the caller's code; with none, errors throw.
    bool clear(posix::file fd);

private:
    enum class kind { failed, missing, directory, other };

    // Opens the directory fd as the deepest level, named `name` in the level above.
    bool enter(posix::file& fd, const char* name);
    // Deletes the entry `name` of the deepest level, descending (entering it) when it is a
    // directory; false when an error was reported.
    bool remove_entry(const char* name);
    // Closes the deepest level and deletes its directory from the level above.
    bool leave();
    // fstatat of the entry, reported as symlink_status reports it; with a caller's code every
    // failure stops the walk, without one a vanished entry reads as missing.
    kind classify(const char* name);

    int dir_fd() noexcept { return posix::dirfd(m_levels.back().dir.get()); }

    // The full path of the deepest level, and of its entry `name` when one is given.
    path full_path(const char* name = nullptr) const {
        path p = m_top;
        for (std::size_t i = 1; i < m_levels.size(); ++i)
            p /= m_levels[i].name;
        if (name)
            p /= name;
        return p;
    }
    // The directory's path as the iterator reports it: the parent path of one of its entries.
    path listing_path() const {
        path p = full_path(".");
        return p.parent_path();
    }
    // Stores err, or throws it with the message and the path (built only then); returns true.
    bool fail(int err, const char* name, const char* message) {
        return error(err, m_ec ? path() : full_path(name), m_ec, message);
    }
    bool fail_listing(int err) {
        return error(err, m_ec ? path() : listing_path(), m_ec, increment_message);
    }
    // Counts the entry `name` of the deepest level as removed and tells the observer; false
    // when it stops the walk.
    bool counted(const char* name) {
        ++m_count;
        return !m_observer || notify_removed(full_path(name), m_count, *m_observer, m_ec);
    }

    const path& m_top;
    const progress_observer* m_observer; // null: none
    error_code* m_ec;
    std::uintmax_t m_count = 0;
    level_stack m_levels;
};

bool tree_remover::enter(posix::file& fd, const char* name) {
    posix::dir_stream dir;
    if (const int err = posix::fdopendir(fd, dir)) {
        // The name's full path is that of the directory which could not be listed.
        if (m_levels.empty())
            return !fail(err, nullptr, construct_message);
        return !fail(err, name, construct_message);
    }
    m_levels.push(level{std::move(dir), name});
    return true;
}

bool tree_remover::clear(posix::file fd) {
    if (!enter(fd, nullptr))
        return false;
    while (!m_levels.empty()) {
        const struct dirent* entry = nullptr;
        if (const int err = posix::readdir(m_levels.back().dir.get(), entry))
            return !fail_listing(err);
        if (!entry) {
            if (!leave())
                return false;
            continue;
        }
        const char* name = entry->d_name;
        if (posix::dot_or_dot_dot(name))
            continue;
        if (!remove_entry(name))
            return false;
    }
    return true;
}

bool tree_remover::leave() {
    // Closed before the directory itself is deleted.
    if (const int err = m_levels.back().dir.close())
        return !fail_listing(err);
    const char* name = m_levels.back().name;
    m_levels.pop();
    if (m_levels.empty())
        return true; // the caller's directory is deleted by its path
    if (const int err = posix::unlinkat(dir_fd(), name, AT_REMOVEDIR)) {
        if (!not_found_error(err))
            return !fail(err, name, remove_message);
    }
    return counted(name);
}

tree_remover::kind tree_remover::classify(const char* name) {
    struct stat st;
    const int err = posix::fstatat(dir_fd(), name, st, AT_SYMLINK_NOFOLLOW);
    if (!err)
        return S_ISDIR(st.st_mode) ? kind::directory : kind::other;
    if (!m_ec && not_found_error(err))
        return kind::missing;
    fail(err, name, status_message);
    return kind::failed;
}

bool tree_remover::remove_entry(const char* name) {
    for (bool retried = false;; retried = true) {
        const kind k = classify(name);
        if (k == kind::failed)
            return false;
        if (k == kind::missing) {
            // Vanished since it was listed: nothing to delete, and it still counts.
            return counted(name);
        }
        if (k == kind::directory) {
            posix::file fd;
            if (const int err = posix::open_directory_at(dir_fd(), name, fd)) {
                if (replaced_error(err) && !retried)
                    continue;
                return !fail(err, name, construct_message);
            }
            // Its entries are deleted by the walk; it is deleted itself when it is left.
            return enter(fd, name);
        }
        if (const int err = posix::unlinkat(dir_fd(), name, 0)) {
            if (!not_found_error(err))
                return !fail(err, name, remove_message);
        }
        return counted(name);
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
            // The levels live on the heap; without a code this propagates like any exhaustion.
            if (!ec)
                throw;
            *ec = system::errc::make_error_code(system::errc::not_enough_memory);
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

std::uintmax_t remove_all(const path& p, const progress_observer& observer, error_code* ec) {
    return remove_all_observed(p, observer ? &observer : nullptr, ec);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

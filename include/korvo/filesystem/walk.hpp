// SPDX-License-Identifier: MIT (see LICENSE)
// The walk a program asks for: a tree's entries with their depth, limited, ordered, on one
// filesystem or following links with loops caught, as a range or spread over threads.
#ifndef KORVO_FILESYSTEM_WALK_HPP
#define KORVO_FILESYSTEM_WALK_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/detail/input_iterator.hpp>
#include <korvo/filesystem/detail/walk.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace korvo {
namespace filesystem {

/// The order of the entries of each directory.
enum class walk_order {
    listed,  ///< as the directory lists them
    by_name, ///< by the bytes of their names
};

/// What walk() delivers and enters. Depths count as find counts them: the root is at 0, its
/// entries at 1.
struct walk_options {
    int min_depth = 1;       ///< entries above this depth are entered but not delivered
    int max_depth = INT_MAX; ///< entries at this depth are delivered but not entered
    walk_order order = walk_order::listed; ///< the order of each directory's entries
    /// When set, orders the names of each directory (a strict weak order); overrides `order`.
    std::function<bool(std::string_view, std::string_view)> compare;
    bool same_filesystem = false; ///< directories on another device are delivered, not entered
    bool contents_first = false;  ///< a directory is delivered after its contents
    /// Links to directories are entered; one that leads to a directory already on the current
    /// branch (same device and inode) is delivered with ELOOP as its error() and not entered.
    bool follow_links = false;
    /// A directory that cannot be opened for lack of permission (EACCES) is delivered and not
    /// entered, and an entry whose status cannot be read because its directory may not be
    /// searched is delivered with nothing known of it; neither is an error. A root that cannot be
    /// opened for that reason is an empty walk.
    bool skip_permission_denied = false;
    /// Visitor form only: the threads that list directories and call the visitor (0 counts as 1).
    unsigned threads = 1;
    /// Visitor form only: the visitor is called on the calling thread, one entry at a time, in
    /// exactly the order of the walk on one thread, while the threads list the directories ahead
    /// (holding what they listed until it is delivered; the entries answer their status queries
    /// by their paths). With contents_first the walk is the calling thread's alone.
    bool ordered = false;
};

/// One entry of a walk: a directory_entry with its depth, the type its directory listed for it,
/// and what the walk found wrong with it. While the entry is the walk's current one (and during
/// the visitor's call), its status queries read the entry relative to its open directory: no path
/// is resolved again. A copy answers them by its path.
class walk_entry : public directory_entry {
public:
    walk_entry() noexcept = default;
    /// A copy answers its status queries by its path (see above).
    ///@{
    walk_entry(const walk_entry& other)
        : directory_entry(other), m_depth(other.m_depth), m_type(other.m_type),
          m_error(other.m_error) {}
    walk_entry& operator=(const walk_entry& other) {
        directory_entry::operator=(other);
        m_depth = other.m_depth;
        m_type = other.m_type;
        m_error = other.m_error;
        m_prune = false;
        return *this;
    }
    ///@}

    /// 0 for the root, 1 for its entries, and so on.
    int depth() const noexcept { return m_depth; }
    /// The entry's own type (a link is symlink_file) as the listing gave it or the walk read it;
    /// status_unavailable when neither told.
    file_type type() const noexcept { return m_type; }
    /// ELOOP (system category) for a followed link to a directory on the current branch, the
    /// error of reading a followed link's target, else clear.
    const system::error_code& error() const noexcept { return m_error; }
    /// The walk does not enter this directory (no effect after its contents were delivered).
    void prune() const noexcept { m_prune = true; }

private:
    friend struct detail::entry_access;

    int m_depth = 0;
    file_type m_type = status_unavailable;
    system::error_code m_error;
    mutable bool m_prune = false;
};

/// An input iterator over a walk's `const walk_entry`s, with `std::ptrdiff_t` differences;
/// copies share it.
class walk_iterator : public detail::input_iterator_types<walk_entry, std::ptrdiff_t> {
public:
    walk_iterator() noexcept = default;

    /// The current entry, valid until the next step.
    ///@{
    reference operator*() const noexcept { return *m_entry; }
    pointer operator->() const noexcept { return m_entry; }
    ///@}
    /// The next entry of the walk; the end when there is none. A failure of the walk is thrown
    /// by the range's form without an error_code, or stored in the caller's.
    walk_iterator& operator++() {
        m_entry = detail::walk_next(m_state.get());
        return *this;
    }
    /// Equal when both stand on the same entry, or both at the end.
    ///@{
    friend bool operator==(const walk_iterator& a, const walk_iterator& b) noexcept {
        return a.m_entry == b.m_entry;
    }
    friend bool operator!=(const walk_iterator& a, const walk_iterator& b) noexcept {
        return a.m_entry != b.m_entry;
    }
    ///@}

private:
    friend class walk_range;
    walk_iterator(std::shared_ptr<detail::walk_state> state, const walk_entry* first) noexcept
        : m_state(std::move(state)), m_entry(first) {}

    std::shared_ptr<detail::walk_state> m_state;
    const walk_entry* m_entry = nullptr;
};

/// The entries of one walk, to be iterated once.
class walk_range {
public:
    /// The first entry; a second call continues where the walk stands.
    walk_iterator begin() {
        if (!m_state)
            return walk_iterator();
        return walk_iterator(m_state, detail::walk_next(m_state.get()));
    }
    /// The end of every walk.
    walk_iterator end() const noexcept { return walk_iterator(); }

private:
    friend walk_range walk(const path&, const walk_options&);
    friend walk_range walk(const path&, const walk_options&, system::error_code&);
    explicit walk_range(detail::walk_state* state) : m_state(state, &detail::walk_close) {}

    std::shared_ptr<detail::walk_state> m_state;
};

/// Walks the tree below the directory `root` (a link there is followed): entries of a directory
/// before its contents (after them with contents_first), depth first. A directory that cannot be
/// opened or listed, or whose entry's status cannot be read, is thrown as filesystem_error
/// ("korvo::filesystem::walk" and its path) by the increment that meets it; an entry that vanished
/// since its directory was listed is passed over as if never listed. The root's own failure is
/// thrown here.
inline walk_range walk(const path& root, const walk_options& options = walk_options()) {
    return walk_range(detail::walk_open(root, options, nullptr));
}
/// The same, storing a failure in ec instead, which must outlive the iteration: the walk then
/// ends. ec is cleared when the walk starts.
inline walk_range walk(const path& root, const walk_options& options, system::error_code& ec) {
    return walk_range(detail::walk_open(root, options, &ec));
}

/// The visitor of the parallel walk, called concurrently from options.threads threads (one at a
/// time with options.ordered) with entries valid during the call; entry.prune() in the call keeps
/// the walk out of that directory.
using walk_visitor = std::function<void(const walk_entry&)>;

/// Walks as walk(root, options) does, each directory listed by one thread, calling the visitor
/// for each entry. The first failure stops the walk and is thrown when every thread has
/// stopped; an exception the visitor throws stops the walk likewise and is rethrown.
inline void walk(const path& root, const walk_options& options, const walk_visitor& visitor) {
    detail::walk_visit(root, options, visitor, nullptr);
}
/// The same, storing the first failure in ec (cleared on success).
inline void walk(const path& root, const walk_options& options, const walk_visitor& visitor,
                 system::error_code& ec) {
    detail::walk_visit(root, options, visitor, &ec);
}

} // namespace filesystem
} // namespace korvo

#endif

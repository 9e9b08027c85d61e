// SPDX-License-Identifier: MIT (see LICENSE)
// The recursive directory iterator: a depth-first walk of a tree.
#ifndef KORVO_FILESYSTEM_RECURSIVE_DIRECTORY_ITERATOR_HPP
#define KORVO_FILESYSTEM_RECURSIVE_DIRECTORY_ITERATOR_HPP

#include <korvo/filesystem/detail/listing_iterator.hpp>
#include <korvo/filesystem/detail/recursive_directory_iterator_state.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/link_option.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <cassert>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>

namespace korvo {
namespace filesystem {

/// Walks a directory tree depth first, in pre-order: an entry that is a directory is delivered,
/// then its contents (one level deeper), then the rest of its parent. Symbolic links to
/// directories are entered only with link_descent; one that leads to a directory already on the
/// current branch (a loop) is delivered and not entered, without an error. Each directory is
/// opened relative to its parent's descriptor (without following a link there unless
/// link_descent) and listed whole when entered; the walk holds a bounded number of descriptors
/// whatever the depth. The descent decision uses the entry's cached statuses, else the type its
/// directory listed for it, else one status query relative to its directory; the caller's own
/// status queries fill the same caches. An entry that vanished since its directory was listed is
/// passed over as if never listed. Copies share one walk: advancing one advances all. A
/// default-constructed iterator is the end iterator; a walk that has finished compares equal to
/// it.
///
/// Failures of increment:
/// - A descent that fails (the entry's status cannot be read, a dangling link under link_descent,
///   a subdirectory that cannot be opened or whose listing fails before its first name, ENOMEM in
///   the generic category) is thrown as filesystem_error ("filesystem::recursive_directory_iterator
///   directory error", no path) or stored in ec. The walk stays on that entry: the next increment
///   tries the same descent again (a dangling link then passes, its absence being cached), or
///   passes over the entry when disable_recursion_pending() was called first. With
///   skip_permission_denied, a subdirectory that cannot be opened for lack of permission (EACCES),
///   or whose status cannot be read because its directory may not be searched, is not a failure:
///   it is delivered and passed over. A directory replaced by something else since it was listed
///   is asked once more and handled as what it now is.
/// - A failed read of a directory (after the names before it were delivered) is thrown
///   ("korvo::filesystem::directory_iterator::operator++" and the directory's path) or stored in
///   ec. The iterator then stands on no entry and must not be dereferenced; the next increment
///   (or ++) abandons the directory whose read failed: at level() > 0 it continues after that
///   directory in its parent, as pop() does; at level 0 the walk ends. pop() is also allowed in
///   that state at level() > 0.
///
/// Because a failed descent is retried, a loop that reports and goes on must pass over the entry
/// first, or it reports the same failure forever:
///
///     error_code ec;
///     recursive_directory_iterator it(root, ec), end;
///     while (!ec && it != end) {
///         use(*it);
///         it.increment(ec);
///         while (ec && it != end) { // the same increment would fail again
///             report(ec);
///             it.disable_recursion_pending();
///             it.increment(ec);
///         }
///     }
///
/// or let the walk pass over the directories it may not open, with no report for them:
///
///     for (recursive_directory_iterator it(root, skip_permission_denied), end; it != end; ++it)
///         use(*it);
///
/// Its iterator types and its range side are directory_iterator's: an input iterator over
/// directory_entry, a range of its own for range-based for, and from C++20 on (where the
/// standard library has ranges) a std::ranges::input_range, a view and a borrowed range.
class recursive_directory_iterator : public detail::listing_iterator<recursive_directory_iterator> {
public:
    /// The end iterator.
    recursive_directory_iterator() noexcept = default;
    /// Throws as directory_iterator(p) does. An empty directory gives the end iterator.
    explicit recursive_directory_iterator(const path& p, link_option opt = no_link_descent) {
        detail::counted_ref<detail::recur_dir_itr_imp> imp(new detail::recur_dir_itr_imp);
        if (imp->construct(p, opt, nullptr))
            m_imp = std::move(imp);
    }
    /// Stores the failure in ec as directory_iterator(p, ec) does (ENOMEM in the generic category
    /// when memory runs out) and is then the end iterator. On success ec is cleared.
    ///@{
    recursive_directory_iterator(const path& p, link_option opt, system::error_code& ec) noexcept {
        detail::counted_ref<detail::recur_dir_itr_imp> imp(new (std::nothrow)
                                                               detail::recur_dir_itr_imp);
        if (!imp) {
            ec = system::errc::make_error_code(system::errc::not_enough_memory);
            return;
        }
        if (imp->construct(p, opt, &ec))
            m_imp = std::move(imp);
    }
    recursive_directory_iterator(const path& p, system::error_code& ec) noexcept
        : recursive_directory_iterator(p, no_link_descent, ec) {}
    ///@}

    /// The current entry of the walk; not allowed at the end or after a failed read.
    ///@{
    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }
    ///@}

    /// Advances the walk; failures as told above. Not allowed at the end.
    ///@{
    recursive_directory_iterator& operator++() {
        advance(nullptr);
        return *this;
    }
#if defined(__cpp_lib_ranges)
    using listing_iterator::operator++; // the postfix step of the C++20 iterator concepts
#endif
    recursive_directory_iterator& increment(system::error_code& ec) noexcept {
        advance(&ec);
        return *this;
    }
    ///@}

    /// Depth of the current entry's directory: 0 for the starting directory. Not at the end.
    ///@{
    int level() const noexcept {
        return state().m_level;
    }
    int depth() const noexcept {
        return state().m_level;
    }
    ///@}
    /// The options word, with skip_descent_once while it is pending. Not at the end.
    link_option options() const noexcept {
        return state().m_options;
    }
    /// Leaves the current directory and continues after it in its parent; the walk ends when
    /// nothing follows. Requires level() > 0. A failed read of the parent is reported as
    /// increment reports it.
    ///@{
    void pop() {
        state().pop(nullptr);
        end_if_finished();
    }
    void pop(system::error_code& ec) noexcept {
        state().pop(&ec);
        end_if_finished();
    }
    ///@}
    /// The next increment does not descend into the current entry (sets skip_descent_once).
    void disable_recursion_pending() noexcept {
        state().m_options |= skip_descent_once;
    }
    /// False from disable_recursion_pending() until the next increment.
    bool recursion_pending() const noexcept {
        return !(state().m_options & skip_descent_once);
    }

    /// Equal when both share one walk or neither has a walk left.
    ///@{
    friend bool operator==(const recursive_directory_iterator& lhs,
                           const recursive_directory_iterator& rhs) noexcept {
        return lhs.equal(rhs);
    }
    friend bool operator!=(const recursive_directory_iterator& lhs,
                           const recursive_directory_iterator& rhs) noexcept {
        return !lhs.equal(rhs);
    }
    ///@}

private:
    detail::recur_dir_itr_imp& state() const noexcept {
        assert(m_imp && !m_imp->finished() && "attempt to use end recursive_directory_iterator");
        return *m_imp;
    }
    directory_entry& dereference() const noexcept {
        assert(m_imp && !m_imp->finished() && !m_imp->m_read_failed &&
               "attempt to dereference end iterator");
        return m_imp->m_entry;
    }

    void advance(system::error_code* ec) {
        assert(m_imp && !m_imp->finished() && "attempt to increment end iterator");
        detail::recur_dir_itr_imp& imp = *m_imp;
        if (!imp.m_read_failed) {
            imp.increment(ec);
        } else if (imp.m_level > 0) {
            // The top level died in a failed read: leave it. A pending skip was meant for an
            // entry that no longer stands, so it does not pass to the next directory.
            imp.m_options &= ~skip_descent_once;
            imp.pop(ec);
        } else {
            imp.m_level = -1;
            if (ec)
                ec->clear();
        }
        end_if_finished();
    }

    // A finished walk becomes the end iterator (other copies see the finished state).
    void end_if_finished() noexcept {
        if (m_imp->finished())
            m_imp.reset();
    }

    bool equal(const recursive_directory_iterator& rhs) const noexcept {
        return m_imp == rhs.m_imp || (!m_imp && rhs.m_imp->finished()) ||
               (!rhs.m_imp && m_imp->finished());
    }

    detail::counted_ref<detail::recur_dir_itr_imp> m_imp;
};

} // namespace filesystem
} // namespace korvo

#endif

// SPDX-License-Identifier: MIT (see LICENSE)
// The single-level directory iterator.
#ifndef KORVO_FILESYSTEM_DIRECTORY_ITERATOR_HPP
#define KORVO_FILESYSTEM_DIRECTORY_ITERATOR_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/detail/directory_iterator_state.hpp>
#include <korvo/filesystem/detail/listing_iterator.hpp>
#include <korvo/filesystem/directory_entry.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <cassert>
#include <cstdint>
#include <iterator>

namespace korvo {
namespace filesystem {

/// Lists one directory in the order of the system's directory stream, never delivering "." and
/// "..". Single pass: copies share one state, so advancing one advances all, and every copy
/// dereferences to the same entry. A default-constructed iterator is the end iterator; any
/// iterator whose state has no open directory compares equal to it. The stream is closed as soon
/// as the last record has been read. Entries arrive with nothing cached: iteration itself makes
/// no stat or lstat.
///
/// Errors stored in an error_code are the errno of the failing call in the system category (an
/// ENOMEM of the system's own included), except when memory the iterator allocates runs out:
/// that is ENOMEM in the generic category (errc::not_enough_memory).
///
/// An input iterator over directory_entry (value_type, reference `directory_entry&`,
/// difference_type `std::int64_t`) and a range of its own for range-based for: begin(it) is it,
/// end(it) the end iterator. From C++20 on (where the standard library has ranges) it is a
/// std::ranges::input_range, a view and a borrowed range of its own:
/// `fs::directory_iterator(dir) | std::views::filter(f)`.
class KORVO_FILESYSTEM_DECL directory_iterator
    : public detail::listing_iterator<directory_iterator> {
public:
    /// The end iterator.
    directory_iterator() noexcept = default;
    /// Throws filesystem_error ("korvo::filesystem::directory_iterator::construct" and p) when p
    /// is empty (ENOENT) or cannot be opened; a failed first read throws as operator++ does.
    explicit directory_iterator(const path& p);
    /// Stores the failure in ec and is then the end iterator: as the class says, and ENOENT
    /// (system category) for an empty path. On success ec is cleared.
    directory_iterator(const path& p, system::error_code& ec) noexcept;

    /// The shared current entry; the end iterator must not be dereferenced.
    ///@{
    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }
    ///@}
    /// Throws filesystem_error ("korvo::filesystem::directory_iterator::operator++" and the
    /// directory's path) on a failed read or close; the iterator is then the end iterator. Only an
    /// open iterator may be incremented.
    directory_iterator& operator++() {
        detail::directory_iterator_increment(*this, nullptr);
        return *this;
    }
#if defined(__cpp_lib_ranges)
    using listing_iterator::operator++; // the postfix step of the C++20 iterator concepts
#endif
    /// Stores a failed read or close in ec and becomes the end iterator. While the entry keeps
    /// the path the iterator gave it, which has room for any name, it allocates nothing; after
    /// the caller replaced or moved that path, moving to the next name may allocate (and then
    /// report ENOMEM as the class says). On success ec is cleared.
    directory_iterator& increment(system::error_code& ec) noexcept {
        detail::directory_iterator_increment(*this, &ec);
        return *this;
    }

    /// Equal when both share one state or neither has an open directory.
    ///@{
    friend bool operator==(const directory_iterator& lhs, const directory_iterator& rhs) noexcept {
        return lhs.equal(rhs);
    }
    friend bool operator!=(const directory_iterator& lhs, const directory_iterator& rhs) noexcept {
        return !lhs.equal(rhs);
    }
    ///@}

private:
    friend void detail::directory_iterator_construct(directory_iterator&, const path&,
                                                     system::error_code*);
    friend void detail::directory_iterator_increment(directory_iterator&, system::error_code*);

    directory_entry& dereference() const noexcept {
        assert(m_imp && "attempt to dereference end iterator");
        return m_imp->current_entry;
    }
    bool equal(const directory_iterator& rhs) const noexcept {
        return m_imp == rhs.m_imp || (!m_imp && !rhs.m_imp->handle) ||
               (!rhs.m_imp && !m_imp->handle);
    }

    detail::counted_ref<detail::dir_itr_imp> m_imp;
};

} // namespace filesystem
} // namespace korvo

#endif

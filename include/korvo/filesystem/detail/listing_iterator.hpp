// SPDX-License-Identifier: MIT (see LICENSE)
// What the two listing iterators share: the standard iterator types of an input iterator over
// directory entries, and the range side of an iterator whose copies share one position: each is
// a range of its own (begin() is the iterator, end() the end iterator), for range-based for and,
// from C++20 on, a view and a borrowed range of the standard ranges.
#ifndef KORVO_FILESYSTEM_DETAIL_LISTING_ITERATOR_HPP
#define KORVO_FILESYSTEM_DETAIL_LISTING_ITERATOR_HPP

#include <cstdint>
#include <iterator>

#if defined(__cpp_lib_ranges)
#include <concepts>
#include <ranges>
#endif

namespace korvo {
namespace filesystem {

class directory_entry;

namespace detail {

/// @cond
// The base of such an iterator: begin() and end() are found by argument-dependent lookup, and
// the postfix step the C++20 iterator concepts ask for advances as the prefix one does and
// returns nothing, since every copy stands on the same entry.
template <class Iterator>
class listing_iterator
#if defined(__cpp_lib_ranges)
    : public std::ranges::view_base
#endif
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = directory_entry;
    using difference_type = std::int64_t;
    using pointer = directory_entry*;
    using reference = directory_entry&;

    friend Iterator begin(Iterator it) noexcept {
        return it;
    }
    friend Iterator end(const Iterator&) noexcept {
        return Iterator();
    }
#if defined(__cpp_lib_ranges)
    // std::ranges::end looks for end() on a modifiable iterator.
    friend Iterator end(Iterator&) noexcept {
        return Iterator();
    }
    void operator++(int) {
        ++static_cast<Iterator&>(*this);
    }
#endif
};
/// @endcond

} // namespace detail
} // namespace filesystem
} // namespace korvo

#if defined(__cpp_lib_ranges)
/// @cond
// The iterators outlive the range they were taken from: copies share the listing.
namespace std {
namespace ranges {
template <class Iterator>
requires derived_from<Iterator, korvo::filesystem::detail::listing_iterator<Iterator>>
inline constexpr bool enable_borrowed_range<Iterator> = true;
} // namespace ranges
} // namespace std
/// @endcond
#endif

#endif

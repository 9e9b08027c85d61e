// SPDX-License-Identifier: MIT (see LICENSE)
// The standard types of an input iterator over constant entries, for such iterators to inherit.
#ifndef KORVO_FILESYSTEM_DETAIL_INPUT_ITERATOR_HPP
#define KORVO_FILESYSTEM_DETAIL_INPUT_ITERATOR_HPP

#include <iterator>

namespace korvo {
namespace filesystem {
namespace detail {

/// @cond
// An empty base: it adds names, no data, so the iterator's layout stays its own.
template <class Entry, class Difference>
struct input_iterator_types {
    using iterator_category = std::input_iterator_tag;
    using value_type = Entry;
    using difference_type = Difference;
    using pointer = const Entry*;
    using reference = const Entry&;
};
/// @endcond

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

// SPDX-License-Identifier: MIT (see LICENSE)
// The tree removal of remove_all, for a directory the caller already holds open. Private to the
// library.
#ifndef KORVO_FILESYSTEM_SRC_REMOVAL_HPP
#define KORVO_FILESYSTEM_SRC_REMOVAL_HPP

#include "posix.hpp"

namespace korvo {
namespace filesystem {
namespace detail {

// Deletes everything below the directory open on fd (closed at the end) as remove_all does below
// its top: each entry relative to the descriptor of the directory that listed it, never following
// a link. The directory itself stays. 0, the first failure's errno, or ENOMEM.
int remove_below(posix::file fd) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

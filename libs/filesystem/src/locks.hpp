// SPDX-License-Identifier: MIT (see LICENSE)
// Whole-file advisory locks on an open file description: open-file-description locks, flock()
// where the kernel lacks them. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_LOCKS_HPP
#define KORVO_FILESYSTEM_SRC_LOCKS_HPP

namespace korvo {
namespace filesystem {
namespace detail {

// 0 when taken; EWOULDBLOCK when another description holds a conflicting lock and wait is
// false; else the failure. Taking it again changes the kind.
int take_lock(int fd, bool shared, bool wait) noexcept;
int drop_lock(int fd) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

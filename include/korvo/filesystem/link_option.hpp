// SPDX-License-Identifier: MIT (see LICENSE)
// The options of a recursive walk.
#ifndef KORVO_FILESYSTEM_LINK_OPTION_HPP
#define KORVO_FILESYSTEM_LINK_OPTION_HPP

#include <korvo/filesystem/detail/bitmask.hpp>

#include <cstdint>
#include <type_traits>

namespace korvo {
namespace filesystem {

/// How a recursive walk treats symbolic links to directories and directories it may not open;
/// combine with |, test with &.
enum link_option : std::uint32_t {
    no_link_descent = 0,        ///< links to directories are delivered but not descended into
    link_descent = 1,           ///< links to directories are descended into; no cycle check
    skip_descent_once = 2,      ///< the next descent decision does not descend
    skip_permission_denied = 4, ///< a subdirectory that cannot be opened (EACCES) is delivered
                                ///< and not descended into, without an error
};

namespace detail {
template <>
struct bitmask<link_option> : std::true_type {};
} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif

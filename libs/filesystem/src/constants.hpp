// SPDX-License-Identifier: MIT (see LICENSE)
// Constants that several operations share: the objects made when the library loads, and the
// value a size query returns on failure. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_CONSTANTS_HPP
#define KORVO_FILESYSTEM_SRC_CONSTANTS_HPP

#include <korvo/filesystem/operations.hpp>

#include <cstdint>

namespace korvo {
namespace filesystem {
namespace detail {

using system::error_code;

// Load-time constants, defined in constants.cpp in this order.
extern const directory_iterator end_dir_itr;
extern const error_code ok;                   // 0, system category
extern const perms active_bits;               // 07777
extern const error_code not_found_error_code; // ENOENT, system category

// What file_size() returns, for a path or a directory entry, when it fails.
inline constexpr std::uintmax_t file_size_failure = static_cast<std::uintmax_t>(-1);

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

// SPDX-License-Identifier: MIT (see LICENSE)
// Where the parent path of a path text ends, for the code that walks a path's parents in one
// string. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_PATH_ENDS_HPP
#define KORVO_FILESYSTEM_SRC_PATH_ENDS_HPP

#include <string>
#include <string_view>

namespace korvo {
namespace filesystem {
namespace detail {

// The length of text's parent path, the prefix path::parent_path() returns; npos when text is a
// root directory alone (its parent path is empty).
std::string::size_type parent_path_end_of(std::string_view text) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

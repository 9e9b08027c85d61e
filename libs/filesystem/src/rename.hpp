// SPDX-License-Identifier: MIT (see LICENSE)
// The renames with options, on names relative to directory descriptors, shared by the path forms
// and the directory handle's. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_RENAME_HPP
#define KORVO_FILESYSTEM_SRC_RENAME_HPP

#include <korvo/filesystem/rename_options.hpp>

namespace korvo {
namespace filesystem {
namespace detail {

// Renames from (below from_dir) to to (below to_dir) as the options say; 0 or an errno. The
// options are one value of rename_options.
int rename_at(int from_dir, const char* from, int to_dir, const char* to,
              rename_options options) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

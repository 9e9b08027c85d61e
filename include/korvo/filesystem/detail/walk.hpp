// SPDX-License-Identifier: MIT (see LICENSE)
// The out-of-line side of walk(): the state of one walk, stepped by its range, and the visitor
// form's entry point.
#ifndef KORVO_FILESYSTEM_DETAIL_WALK_HPP
#define KORVO_FILESYSTEM_DETAIL_WALK_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <functional>

namespace korvo {
namespace filesystem {

struct walk_options;
class walk_entry;

namespace detail {
/// @cond
struct walk_state;
struct entry_access;
KORVO_FILESYSTEM_DECL walk_state* walk_open(const path& root, const walk_options& options,
                                            system::error_code* ec);
KORVO_FILESYSTEM_DECL const walk_entry* walk_next(walk_state* state);
KORVO_FILESYSTEM_DECL void walk_close(walk_state* state) noexcept;
KORVO_FILESYSTEM_DECL void walk_visit(const path& root, const walk_options& options,
                                      const std::function<void(const walk_entry&)>& visitor,
                                      system::error_code* ec);
/// @endcond
} // namespace detail

} // namespace filesystem
} // namespace korvo

#endif

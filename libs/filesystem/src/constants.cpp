// SPDX-License-Identifier: MIT (see LICENSE)
// The library's load-time constants.
#include "constants.hpp"

#include <cerrno>

namespace korvo {
namespace filesystem {
namespace detail {

const directory_iterator end_dir_itr;
const error_code ok(0, system::system_category());
const perms active_bits = all_access | set_user_id | set_group_id | sticky_bit;
const error_code not_found_error_code(ENOENT, system::system_category());

} // namespace detail
} // namespace filesystem
} // namespace korvo

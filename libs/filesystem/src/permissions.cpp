// SPDX-License-Identifier: MIT (see LICENSE)
// Permission changes. Unlike the other operations this one decides itself between throwing and
// storing: a failed change is reported in the generic category, and success leaves the caller's
// code as it was.
#include "constants.hpp"
#include "frame.hpp"
#include "messages.hpp"
#include "posix.hpp"

#include <cassert>

namespace korvo {
namespace filesystem {
namespace detail {

mode_t mode_cast(perms prms) noexcept {
    return static_cast<mode_t>(prms & active_bits);
}

void permissions(const path& p, perms prms, error_code* ec) {
    const reporter report(permissions_message, p, ec);
    const bool adding = (prms & add_perms) != 0;
    const bool removing = (prms & remove_perms) != 0;
    assert(!(adding && removing) && "add_perms and remove_perms are mutually exclusive");
    if (adding && removing)
        return;

    const bool on_link = (prms & link_perms) != 0;
    error_code local;
    const file_status current =
        on_link ? detail::symlink_status(p, &local) : detail::status(p, &local);
    if (local)
        return report.fail(local);

    if (adding) {
        prms |= current.permissions();
    } else if (removing) {
        // The complement of the whole request, flags included; mode_cast drops what is left above
        // the permission bits. Computed unsigned to stay inside the enumeration's values.
        prms = static_cast<perms>(static_cast<unsigned>(current.permissions()) &
                                  ~static_cast<unsigned>(prms));
    }

    // Success leaves the caller's code as it was, so only a failure is reported.
    if (const int err = posix::chmod(p, mode_cast(prms), on_link ? AT_SYMLINK_NOFOLLOW : 0))
        report.fail(error_code(err, system::generic_category()));
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

// SPDX-License-Identifier: MIT (see LICENSE)
// The permission bits a copy may give its target. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_COPY_MODE_HPP
#define KORVO_FILESYSTEM_SRC_COPY_MODE_HPP

#include <sys/stat.h>
#include <sys/types.h>

namespace korvo {
namespace filesystem {
namespace detail {

// The set-id bits a copy of `source` must not carry when the copy is owned by (uid, gid): both
// where the owner differs from the source's, the set-group-ID bit where only the group does. A
// privileged copy of someone's set-id program must not become a set-id program of the copier. A
// copy that gives its target the source's owner and group first keeps them.
inline mode_t forbidden_set_id_bits(const struct stat& source, uid_t uid, gid_t gid) noexcept {
    if (uid != source.st_uid)
        return S_ISUID | S_ISGID;
    return gid != source.st_gid ? S_ISGID : 0;
}

// The source's permission bits (07777) as the target owned by `target`'s owner may have them.
inline mode_t copied_mode(const struct stat& source, const struct stat& target) noexcept {
    return source.st_mode & 07777 & ~forbidden_set_id_bits(source, target.st_uid, target.st_gid);
}

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

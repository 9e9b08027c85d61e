// SPDX-License-Identifier: MIT (see LICENSE)
// How the library reads a file's status: its mode as a file_status or an entry kind, and its
// identity, shared by the status queries, the directory walks and the copies. Private to the
// library.
#ifndef KORVO_FILESYSTEM_SRC_STATUS_HPP
#define KORVO_FILESYSTEM_SRC_STATUS_HPP

#include <korvo/filesystem/operations.hpp>

#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace korvo {
namespace filesystem {
namespace detail {

// The type and permission bits of a mode as lstat reports it (a link is symlink_file).
file_status classify_link_mode(mode_t mode) noexcept;
// The same as stat reports it: a link mode there (a /proc link of an O_PATH descriptor) is
// other_file with perms_unknown, like every other unlisted kind.
file_status classify_mode(mode_t mode) noexcept;
// As stat (followed) or lstat (not followed) reports it.
inline file_status classify(mode_t mode, bool followed) noexcept {
    return followed ? classify_mode(mode) : classify_link_mode(mode);
}

// What a listed entry is, from its directory record or from a status query.
enum class entry_kind : unsigned char { unknown, regular, directory, symlink, other };

// The kind of a type; status_unavailable is unknown.
inline entry_kind kind_of_type(file_type type) noexcept {
    switch (type) {
    case status_unavailable:
        return entry_kind::unknown;
    case regular_file:
        return entry_kind::regular;
    case directory_file:
        return entry_kind::directory;
    case symlink_file:
        return entry_kind::symlink;
    default:
        return entry_kind::other;
    }
}
// The kind of a mode as lstat reports it.
inline entry_kind kind_of_mode(mode_t mode) noexcept {
    return kind_of_type(classify_link_mode(mode).type());
}

// A file's identity: its device and inode.
struct file_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const file_identity& a, const file_identity& b) noexcept {
        return a.dev == b.dev && a.ino == b.ino;
    }
};

inline file_identity identity_of(const struct stat& st) noexcept {
    return file_identity{st.st_dev, st.st_ino};
}

// Whether two statuses are of the same file.
inline bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return identity_of(a) == identity_of(b);
}

// Whether a was modified after b, to the nanosecond.
inline bool newer(const struct stat& a, const struct stat& b) noexcept {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// status() and symlink_status() that also give the size of a regular file; size is left alone
// for anything else.
file_status status(const path& p, error_code* ec, std::uintmax_t& size);
file_status symlink_status(const path& p, error_code* ec, std::uintmax_t& size);

// What a status query of p that failed with err answers: not-found is missing_file with the code
// stored but never thrown; anything else is reported (status_message) as status_unavailable.
file_status status_failure(int err, const path& p, error_code* ec);

// The type of symlink_status(p), with ec passed through.
file_type query_file_type(const path& p, error_code* ec);

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

// How the library turns a file's mode into a file_status, shared by the status queries, the
// directory walks and the copies. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_STATUS_HPP
#define KORVO_FILESYSTEM_SRC_STATUS_HPP

#include <korvo/filesystem/operations.hpp>

#include <cstdint>
#include <sys/types.h>

namespace korvo {
namespace filesystem {
namespace detail {

// The type and permission bits of a mode as lstat reports it (a link is symlink_file).
file_status classify_link_mode(mode_t mode) noexcept;
// The same as stat reports it: a link mode there (a /proc link of an O_PATH descriptor) is
// other_file with perms_unknown, like every other unlisted kind.
file_status classify_mode(mode_t mode) noexcept;

// status() and symlink_status() that also give the size of a regular file; size is left alone
// for anything else.
file_status status(const path& p, error_code* ec, std::uintmax_t& size);
file_status symlink_status(const path& p, error_code* ec, std::uintmax_t& size);

// The type of symlink_status(p), with ec passed through.
file_type query_file_type(const path& p, error_code* ec);

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

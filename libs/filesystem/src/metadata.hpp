// SPDX-License-Identifier: MIT (see LICENSE)
// A file's full status, read with statx where the kernel offers it and with fstatat where it
// refuses it. Private to the library.
#ifndef KORVO_FILESYSTEM_SRC_METADATA_HPP
#define KORVO_FILESYSTEM_SRC_METADATA_HPP

#include <korvo/filesystem/file_metadata.hpp>

#include <ctime>

namespace korvo {
namespace filesystem {
namespace detail {

// The metadata of `name` below dir_fd (AT_FDCWD: the working directory), following a final link
// when `follow` is set; 0 or an errno. One system call. `name` holds no NUL.
int metadata_at(int dir_fd, const char* name, bool follow, file_metadata& out) noexcept;

// A file_time as the system's timespec (nanoseconds in [0, 1e9)), and back.
struct timespec to_timespec(file_time t) noexcept;
file_time from_timespec(std::time_t sec, long nsec) noexcept;

} // namespace detail
} // namespace filesystem
} // namespace korvo

#endif

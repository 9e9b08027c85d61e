// SPDX-License-Identifier: MIT (see LICENSE)
// A file's times with nanoseconds, and everything the system keeps about a file, in one record.
#ifndef KORVO_FILESYSTEM_FILE_METADATA_HPP
#define KORVO_FILESYSTEM_FILE_METADATA_HPP

#include <korvo/filesystem/file_status.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvo {
namespace filesystem {

/// A point in time as the system keeps a file's times: nanoseconds since the epoch of
/// std::chrono::system_clock (1970-01-01 UTC), so it is a system_clock time, printed and
/// converted with the clock's own tools: it converts to system_clock::time_point implicitly where
/// that counts nanoseconds too, and through std::chrono::time_point_cast where it counts coarser
/// (some standard libraries count microseconds). Its range is about 1678 to 2262; times outside are
/// clamped to its ends.
using file_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

/// What metadata() and symlink_metadata() report of a file. A record that is not filled (the
/// failure value) has the type status_unavailable, perms_unknown and every other field zero.
struct file_metadata {
    file_type type = status_unavailable; ///< as status() or symlink_status() classifies it
    perms permissions =
        perms_unknown;             ///< the twelve permission bits, as the type's status has them
    std::uintmax_t size = 0;       ///< in bytes (of a link: the length of its text)
    std::uintmax_t allocated = 0;  ///< bytes of storage allocated to the file
    std::uintmax_t hard_links = 0; ///< the number of names of the file
    std::uint32_t owner = 0;       ///< user id
    std::uint32_t group = 0;       ///< group id
    std::uintmax_t device = 0;     ///< the device holding the file
    std::uintmax_t inode = 0;      ///< with device, the file's identity
    std::uintmax_t special_device = 0;   ///< the device a block or character file stands for
    file_time last_access_time{};        ///< last read
    file_time last_write_time{};         ///< last change of the contents
    file_time status_change_time{};      ///< last change of the contents or of the status
    std::optional<file_time> birth_time; ///< where the file system keeps it and reports it

    /// The type and permissions as a status query reports them.
    file_status status() const noexcept { return file_status(type, permissions); }
    /// The same file (device and inode) as `other`.
    bool same_file(const file_metadata& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
};

} // namespace filesystem
} // namespace korvo

#endif

// SPDX-License-Identifier: MIT (see LICENSE)
// The options of copy and copy_file, and the observer that follows a long copy or removal.
#ifndef KORVO_FILESYSTEM_COPY_OPTIONS_HPP
#define KORVO_FILESYSTEM_COPY_OPTIONS_HPP

#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <korvo/filesystem/detail/bitmask.hpp>

#include <cstdint>
#include <functional>
#include <type_traits>

namespace korvo {
namespace filesystem {

/// A bit set; at most one option of each group may be given, else the operation reports EINVAL.
enum class copy_options : std::uint32_t {
    none = 0, ///< the defaults of each group
    // An existing target file (copy_file, and the files of copy):
    skip_existing = 1,      ///< is kept; nothing is copied and no error reported
    overwrite_existing = 2, ///< is replaced
    update_existing = 4,    ///< is replaced when it is older than the source
    // Directories (copy):
    recursive = 8, ///< are copied with everything below them
    // Symbolic links met by copy (without either, links are followed):
    copy_symlinks = 16, ///< are copied as links
    skip_symlinks = 32, ///< are left alone
    // The form of the copy of a file (copy):
    directories_only = 64,   ///< none: only directories are made
    create_symlinks = 128,   ///< a symbolic link to the source is made
    create_hard_links = 256, ///< a hard link to the source is made
    // How an existing target file is replaced (with overwrite_existing or update_existing):
    /// as atomic_file does: the copy is written to a new file beside the target, flushed, and
    /// renamed over it, so that a copy that fails or a crash leaves the whole old file. The target
    /// name gets a new file: other hard links to the old one keep the old contents, and a
    /// symbolic link at the name is replaced rather than written through.
    atomic_replace = 4096,
    // What a copy keeps of its source besides the contents and the permission bits (each may be
    // combined with any other option):
    /// the access and modification times, to the nanosecond, of every file, directory and link
    /// made or replaced; a directory's are set after its contents are written
    preserve_times = 1024,
    /// the owner and group of every file, directory and link made or replaced; a caller who may
    /// not give them (not privileged) gets EPERM for the first entry, unless skip_owner_errors
    preserve_owner = 2048,
    /// with preserve_owner: an owner the caller may not give (EPERM, or EINVAL for an id its user
    /// namespace does not map) is left as the system made it (the caller's), the copy goes on,
    /// and set-user-ID and set-group-ID bits are not kept
    skip_owner_errors = 8192,
};

namespace detail {
template <>
struct bitmask<copy_options> : std::true_type {};
} // namespace detail

/// Called by copy after each entry it made, with the entry's source path and the bytes copied so
/// far (also during the copy of a large file), and by remove_all after each entry it removed, with
/// that entry's path and the number of entries removed so far. Returning false stops the
/// operation with ECANCELED in the generic category; what was done stays done. What the observer
/// throws propagates. An empty observer is never called.
using progress_observer = std::function<bool(const path& entry, std::uintmax_t bytes_so_far)>;

/// Called by the tree copy for each entry inside the tree that it could not copy (a file it
/// cannot read, a directory it cannot open or list, an entry refused as EEXIST, ...), with the
/// entry's source and target paths and the failure (system category). Returning true passes
/// over the entry (a directory: what is left of it) and goes on with the next one; the copy then
/// ends without reporting that failure again. Returning false stops the copy with that failure,
/// reported as without a handler. Failures at the top (the source, the target, the options) and a
/// stop by the observer are reported without it. What the handler throws propagates. An empty
/// handler is never called.
using copy_error_handler =
    std::function<bool(const path& from, const path& to, const system::error_code& code)>;

} // namespace filesystem
} // namespace korvo

#endif

// SPDX-License-Identifier: MIT (see LICENSE)
// Operations on the filesystem. Each exists in a throwing form, which throws filesystem_error
// with the operation's name ("korvo::filesystem::<name>") and its paths, and in a form that
// stores the failure in the caller's error_code and returns the failure value named below. On
// success that form leaves the code cleared, unless its comment says otherwise. A path whose
// text holds a NUL is never given to the system (it would name a shorter path): the operation
// reports EINVAL in the system category, with its usual message and paths, and changes nothing.
#ifndef KORVO_FILESYSTEM_OPERATIONS_HPP
#define KORVO_FILESYSTEM_OPERATIONS_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/detail/operations.hpp>
#include <korvo/filesystem/directory.hpp>
#include <korvo/filesystem/exception.hpp>
#include <korvo/filesystem/file_metadata.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <sys/types.h>

#include <cstdint>
#include <ctime>

namespace korvo {
namespace filesystem {

/// The sizes of a file system, in bytes, as space() reports them.
struct space_counts {
    std::uintmax_t total_bytes;     ///< its size
    std::uintmax_t free_bytes;      ///< not in use
    std::uintmax_t available_bytes; ///< usable by an unprivileged caller
};

using detail::copy_option;

/// @defgroup ops_status Status queries
/// ENOENT and ENOTDIR give (missing_file, no_perms) and are never thrown; the error_code form still
/// stores them. Other failures give (status_unavailable, perms_unknown).
/// @{

/// Follows symbolic links.
///@{
[[nodiscard]] inline file_status status(const path& p) {
    return detail::status(p);
}
[[nodiscard]] inline file_status status(const path& p, system::error_code& ec) noexcept {
    return detail::status(p, &ec);
}
///@}
/// Does not follow a final symbolic link. Failures carry "korvo::filesystem::status".
///@{
[[nodiscard]] inline file_status symlink_status(const path& p) {
    return detail::symlink_status(p);
}
[[nodiscard]] inline file_status symlink_status(const path& p, system::error_code& ec) noexcept {
    return detail::symlink_status(p, &ec);
}
///@}

/// The file_status predicates of status(p), answered as status() answers.
///@{
[[nodiscard]] inline bool exists(const path& p) {
    return exists(detail::status(p));
}
[[nodiscard]] inline bool exists(const path& p, system::error_code& ec) noexcept {
    return exists(detail::status(p, &ec));
}
[[nodiscard]] inline bool is_directory(const path& p) {
    return is_directory(detail::status(p));
}
[[nodiscard]] inline bool is_directory(const path& p, system::error_code& ec) noexcept {
    return is_directory(detail::status(p, &ec));
}
[[nodiscard]] inline bool is_regular_file(const path& p) {
    return is_regular_file(detail::status(p));
}
[[nodiscard]] inline bool is_regular_file(const path& p, system::error_code& ec) noexcept {
    return is_regular_file(detail::status(p, &ec));
}
[[nodiscard]] inline bool is_other(const path& p) {
    return is_other(detail::status(p));
}
[[nodiscard]] inline bool is_other(const path& p, system::error_code& ec) noexcept {
    return is_other(detail::status(p, &ec));
}
///@}
/// True for a symbolic link itself: uses symlink_status.
///@{
[[nodiscard]] inline bool is_symlink(const path& p) {
    return is_symlink(detail::symlink_status(p));
}
[[nodiscard]] inline bool is_symlink(const path& p, system::error_code& ec) noexcept {
    return is_symlink(detail::symlink_status(p, &ec));
}
///@}

/// @}

/// @defgroup ops_attributes Attributes and simple changes
/// @{

/// Size of a regular file (links followed); EPERM for anything else. Failure value: all bits set.
///@{
[[nodiscard]] inline std::uintmax_t file_size(const path& p) {
    return detail::file_size(p);
}
[[nodiscard]] inline std::uintmax_t file_size(const path& p, system::error_code& ec) noexcept {
    return detail::file_size(p, &ec);
}
///@}
/// The number of hard links to the file. Failure value: 0.
///@{
[[nodiscard]] inline std::uintmax_t hard_link_count(const path& p) {
    return detail::hard_link_count(p);
}
[[nodiscard]] inline std::uintmax_t hard_link_count(const path& p,
                                                    system::error_code& ec) noexcept {
    return detail::hard_link_count(p, &ec);
}
///@}
/// Modification time in whole seconds. Failure value: -1.
///@{
[[nodiscard]] inline std::time_t last_write_time(const path& p) {
    return detail::last_write_time(p);
}
[[nodiscard]] inline std::time_t last_write_time(const path& p, system::error_code& ec) noexcept {
    return detail::last_write_time(p, &ec);
}
///@}
/// Sets the modification time; the access time is kept (in whole seconds).
///@{
inline void last_write_time(const path& p, std::time_t new_time) {
    detail::last_write_time(p, new_time);
}
inline void last_write_time(const path& p, std::time_t new_time, system::error_code& ec) noexcept {
    detail::last_write_time(p, new_time, &ec);
}
///@}
/// Sets the modification time to the nanosecond (as far as the file system keeps it); the access
/// time is left exactly as it is. Links are followed. One utimensat.
///@{
inline void last_write_time(const path& p, file_time new_time) {
    detail::last_write_time(p, new_time);
}
inline void last_write_time(const path& p, file_time new_time, system::error_code& ec) noexcept {
    detail::last_write_time(p, new_time, &ec);
}
///@}
/// Sets the access and modification times, to the nanosecond; links are followed.
/// Errors carry "korvo::filesystem::set_file_times".
///@{
inline void set_file_times(const path& p, file_time access, file_time write) {
    detail::set_file_times(p, access, write);
}
inline void set_file_times(const path& p, file_time access, file_time write,
                           system::error_code& ec) noexcept {
    detail::set_file_times(p, access, write, &ec);
}
///@}
/// Everything the system keeps about the file p resolves to (links followed), from one system
/// call: statx where the kernel offers it, else fstatat, decided once per process (a kernel
/// without statx or a filter refusing it with EPERM); birth_time is empty where the file system
/// or the fallback does not report it. Every failure is reported, a missing file (ENOENT) too,
/// with "korvo::filesystem::metadata". Failure value: a record of type status_unavailable.
///@{
[[nodiscard]] inline file_metadata metadata(const path& p) {
    return detail::metadata(p);
}
[[nodiscard]] inline file_metadata metadata(const path& p, system::error_code& ec) noexcept {
    return detail::metadata(p, &ec);
}
///@}
/// The same of p itself: a final link is described, not followed (type symlink_file, size the
/// length of its text). Errors carry "korvo::filesystem::symlink_metadata".
///@{
[[nodiscard]] inline file_metadata symlink_metadata(const path& p) {
    return detail::symlink_metadata(p);
}
[[nodiscard]] inline file_metadata symlink_metadata(const path& p,
                                                    system::error_code& ec) noexcept {
    return detail::symlink_metadata(p, &ec);
}
///@}
/// An empty directory, or a file of size 0. Failure value: false, or true with the code set when
/// the directory cannot be listed.
///@{
[[nodiscard]] inline bool is_empty(const path& p) {
    return detail::is_empty(p);
}
[[nodiscard]] inline bool is_empty(const path& p, system::error_code& ec) noexcept {
    return detail::is_empty(p, &ec);
}
///@}
/// Both name the same file (same device, inode, size and modification time). When only one of
/// them can be examined the answer is false without an error; when neither can, the error is
/// that of p1, reported with both paths.
///@{
[[nodiscard]] inline bool equivalent(const path& p1, const path& p2) {
    return detail::equivalent(p1, p2);
}
[[nodiscard]] inline bool equivalent(const path& p1, const path& p2,
                                     system::error_code& ec) noexcept {
    return detail::equivalent(p1, p2, &ec);
}
///@}
/// Sizes of the file system holding p. Failure value: three zeros.
///@{
[[nodiscard]] inline space_counts space(const path& p) {
    return detail::space(p);
}
[[nodiscard]] inline space_counts space(const path& p, system::error_code& ec) noexcept {
    return detail::space(p, &ec);
}
///@}
/// Shortens or extends the file; EFBIG above the largest signed 64-bit value.
///@{
inline void resize_file(const path& p, std::uintmax_t size) {
    detail::resize_file(p, size);
}
inline void resize_file(const path& p, std::uintmax_t size, system::error_code& ec) noexcept {
    detail::resize_file(p, size, &ec);
}
///@}
/// As the system's rename: an existing file at new_p is replaced. Errors carry both paths.
///@{
inline void rename(const path& old_p, const path& new_p) {
    detail::rename(old_p, new_p);
}
inline void rename(const path& old_p, const path& new_p, system::error_code& ec) noexcept {
    detail::rename(old_p, new_p, &ec);
}
///@}
/// Sizes and offsets are 64-bit here: always true.
[[nodiscard]] inline bool possible_large_file_size_support() noexcept {
    return detail::possible_large_file_size_support();
}
/// @}

/// @defgroup ops_permissions Permissions
/// @{

/// Replaces, adds (add_perms) or removes (remove_perms) permission bits; link_perms acts on a
/// symbolic link itself. add_perms and remove_perms together are a precondition violation. A
/// failed status read is reported in the system category, a failed change in the generic
/// category. On success the error_code form leaves the caller's code untouched: clear it first
/// when reusing it.
///@{
inline void permissions(const path& p, perms prms) {
    detail::permissions(p, prms);
}
inline void permissions(const path& p, perms prms, system::error_code& ec) noexcept {
    detail::permissions(p, prms, &ec);
}
///@}

/// @}

/// @defgroup ops_creation Creation
/// @{

/// True if this call created the directory; an existing directory (or a link to one) is no error.
///@{
inline bool create_directory(const path& p) {
    return detail::create_directory(p);
}
inline bool create_directory(const path& p, system::error_code& ec) noexcept {
    return detail::create_directory(p, &ec);
}
///@}
/// Creates p and its missing parents; true if the last directory was created. The empty path
/// (and ".", "..", "./") is EINVAL in the generic category.
///@{
inline bool create_directories(const path& p) {
    return detail::create_directories(p);
}
KORVO_FILESYSTEM_DECL bool create_directories(const path& p, system::error_code& ec);
///@}
/// A symbolic link `new_link` holding the text `to`.
///@{
inline void create_symlink(const path& to, const path& new_link) {
    detail::create_symlink(to, new_link);
}
inline void create_symlink(const path& to, const path& new_link, system::error_code& ec) noexcept {
    detail::create_symlink(to, new_link, &ec);
}
inline void create_directory_symlink(const path& to, const path& new_link) {
    detail::create_directory_symlink(to, new_link);
}
inline void create_directory_symlink(const path& to, const path& new_link,
                                     system::error_code& ec) noexcept {
    detail::create_directory_symlink(to, new_link, &ec);
}
///@}
/// A hard link `new_link` to the existing file `to`.
///@{
inline void create_hard_link(const path& to, const path& new_link) {
    detail::create_hard_link(to, new_link);
}
inline void create_hard_link(const path& to, const path& new_link,
                             system::error_code& ec) noexcept {
    detail::create_hard_link(to, new_link, &ec);
}
///@}

/// @}

/// @defgroup ops_copying Copying
/// @{

/// Copies a symbolic link, a directory (without contents) or a regular file (refusing an existing
/// target); other kinds are ENOSYS. A missing source is ENOENT, with both paths.
///@{
inline void copy(const path& from, const path& to) {
    detail::copy(from, to);
}
inline void copy(const path& from, const path& to, system::error_code& ec) {
    detail::copy(from, to, &ec);
}
///@}
/// Copies the contents of a regular file. Without overwrite_existing an existing target is EEXIST.
/// A target that is the source itself is EEXIST and the source is left untouched. A target whose
/// owner differs from the source's (or whose group does) never carries the source's set-user-ID
/// or set-group-ID bit, nor, once written, its own.
///@{
inline void copy_file(const path& from, const path& to) {
    detail::copy_file(from, to, copy_option::refuse_existing);
}
inline void copy_file(const path& from, const path& to, system::error_code& ec) {
    detail::copy_file(from, to, copy_option::refuse_existing, &ec);
}
inline void copy_file(const path& from, const path& to, copy_option option) {
    detail::copy_file(from, to, option);
}
inline void copy_file(const path& from, const path& to, copy_option option,
                      system::error_code& ec) {
    detail::copy_file(from, to, option, &ec);
}
///@}
/// A new directory with the permissions of `from` (its set-id bits only where the caller owns
/// `from`); an existing target is EEXIST.
///@{
inline void copy_directory(const path& from, const path& to) {
    detail::copy_directory(from, to);
}
inline void copy_directory(const path& from, const path& to, system::error_code& ec) noexcept {
    detail::copy_directory(from, to, &ec);
}
///@}
/// A new link holding the text of the existing one.
///@{
inline void copy_symlink(const path& existing_symlink, const path& new_symlink) {
    detail::copy_symlink(existing_symlink, new_symlink);
}
inline void copy_symlink(const path& existing_symlink, const path& new_symlink,
                         system::error_code& ec) {
    detail::copy_symlink(existing_symlink, new_symlink, &ec);
}
///@}

// With copy_options. Every file and directory made gets the source's permission bits, except the
// set-user-ID and set-group-ID bits where the copy's owner (or group, for the latter) differs from
// the source's: a copy made by root of another user's set-id program is no set-id program
// (preserve_owner gives the copy the source's owner, and with it the bits). A file's bytes are
// shared (FICLONE) where the file system can, else copied in the kernel (copy_file_range), else
// through a 64 KiB loop; a source with fewer allocated bytes than its size is copied extent by
// extent (SEEK_DATA and SEEK_HOLE), its holes left holes. preserve_times and preserve_owner keep
// the times (to the nanosecond) and the owner of what is made; see copy_options.

/// Copies the regular file `from` (links followed; a directory is EISDIR, another kind ENOSYS)
/// to `to`; true when it copied. An existing regular target is EEXIST unless skip_existing (kept:
/// false), overwrite_existing (replaced) or update_existing (replaced when older than the source,
/// else kept: false) is given; one that is the source itself is EEXIST and the source untouched;
/// an existing directory is EISDIR, any other kind EEXIST. A dangling link `to` is followed.
/// Failure value: false.
///@{
inline bool copy_file(const path& from, const path& to, copy_options options) {
    return detail::copy_file(from, to, options);
}
inline bool copy_file(const path& from, const path& to, copy_options options,
                      system::error_code& ec) {
    return detail::copy_file(from, to, options, &ec);
}
///@}
/// Copies `from` by its kind, its link followed unless copy_symlinks, skip_symlinks or
/// create_symlinks is given:
/// - a link is copied as a link (copy_symlinks) or left alone (skip_symlinks); create_symlinks
///   is EINVAL for it;
/// - a regular file is copied with copy_file's rules (into `to` when that is a directory), made a
///   symbolic link holding from's text (create_symlinks) or a hard link (create_hard_links), or
///   left alone (directories_only);
/// - a directory is made, or an existing one merged into, and its entries are copied the same way:
///   all of them with recursive, only those that are not directories when no option at all is
///   given; with other options alone nothing is done; create_symlinks is EISDIR for it.
/// Refused with EEXIST before anything is done with an entry, even one the options leave alone:
/// a target that is the source, an existing target of another kind (FIFO, socket, device), a
/// regular file where the source is a directory. A link copied onto an existing link is kept
/// (skip_existing), replaced (overwrite_existing, or update_existing when the source link is
/// newer) through a temporary name renamed over it, or else EEXIST; onto anything else it is
/// EEXIST. So a mirror is refreshed by copying onto it again. Other kinds of source are ENOSYS;
/// a followed link that leads nowhere is ENOENT.
/// A tree is walked through directory descriptors, as remove_all does. Links in the target are
/// never followed (one where an entry is to go is EEXIST), with one exception: an existing `to`
/// that is a link to a directory is followed, and the copy is merged into the directory it names,
/// whose own permission bits are left as they are. With copy_symlinks or skip_symlinks, source
/// directories are opened below their parents without following a link, so one swapped for a link
/// is never followed out of its tree (otherwise links are followed by request); a hard link
/// (create_hard_links) is only ever made to a regular file. A target that is the source or lies
/// inside it is EEXIST before anything is written; a directory met again on the current branch
/// through followed links is ELOOP (a cycle) or EEXIST (the target). A failure carries the source
/// and target paths of the entry that failed and stops the copy; what was copied stays (the
/// handler form below may go on instead). Directories are made owner-only and given their bits
/// when left, also when the copy stops; with preserve_times each directory entered gets the
/// source's times when left, unless its modification time is the source's already. Only
/// a directory the copy made is ever re-permissioned: it is opened without following a link and
/// must be the directory made, so a name exchanged for a link or another directory meanwhile is
/// EEXIST and left alone.
///@{
inline void copy(const path& from, const path& to, copy_options options) {
    detail::copy(from, to, options, nullptr, nullptr);
}
inline void copy(const path& from, const path& to, copy_options options, system::error_code& ec) {
    detail::copy(from, to, options, nullptr, &ec);
}
///@}
/// The same, telling `observer` of each entry made (see progress_observer).
///@{
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer) {
    detail::copy(from, to, options, &observer, nullptr);
}
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, system::error_code& ec) {
    detail::copy(from, to, options, &observer, &ec);
}
///@}
/// The same, going on past the entries that fail as `on_error` decides (see copy_error_handler);
/// `observer` may be empty. A backup that must not stop at one unreadable file:
///
///     fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::preserve_times, {},
///              [](const fs::path& f, const fs::path&, const error_code& e) {
///                  std::cerr << f << ": " << e.message() << "\n";
///                  return true;
///              });
///@{
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, const copy_error_handler& on_error) {
    detail::copy(from, to, options, &observer, &on_error, 1, nullptr);
}
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, const copy_error_handler& on_error,
                 system::error_code& ec) {
    detail::copy(from, to, options, &observer, &on_error, 1, &ec);
}
///@}
/// The same with `threads` threads (0 and 1: the calling thread alone, as above; the observer may
/// be empty): the calling thread walks the tree and makes its directories and links. The threads
/// open, make and copy the regular files of each directory the copy made, a directory's files
/// together where they fit, and that directory gets its bits and times once they are in; they
/// copy the bytes and bits of the files of a directory that existed, opened by the calling
/// thread. A file that became another kind of entry after its directory was listed is reported
/// (ELOOP for a link, EISDIR for a directory), not copied as what it became. The observer is
/// called one entry at a time, for a file once its bytes are in, in no fixed order; the first
/// failure stops the copy and is reported once every thread has stopped.
///@{
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, unsigned threads) {
    detail::copy(from, to, options, observer ? &observer : nullptr, nullptr, threads, nullptr);
}
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, unsigned threads, system::error_code& ec) {
    detail::copy(from, to, options, observer ? &observer : nullptr, nullptr, threads, &ec);
}
///@}
/// Both: `threads` threads, going on past the entries that fail as `on_error` decides. The
/// handler is called one failure at a time, from the thread that met it.
///@{
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, const copy_error_handler& on_error,
                 unsigned threads) {
    detail::copy(from, to, options, &observer, &on_error, threads, nullptr);
}
inline void copy(const path& from, const path& to, copy_options options,
                 const progress_observer& observer, const copy_error_handler& on_error,
                 unsigned threads, system::error_code& ec) {
    detail::copy(from, to, options, &observer, &on_error, threads, &ec);
}
///@}
/// @}

/// @defgroup ops_removal Removal
/// Symbolic links are removed as themselves, never followed.
/// @{

/// Removes a file, link or empty directory; false (and no error) when nothing exists at p, also
/// when it went away before this call removed it. A link written with a trailing separator
/// ("link/", "link/.") would name its target, and is ENOTDIR, touching nothing.
///@{
inline bool remove(const path& p) {
    return detail::remove(p);
}
inline bool remove(const path& p, system::error_code& ec) noexcept {
    return detail::remove(p, &ec);
}
///@}
/// Removes p and everything below it, each directory after its contents; returns the number of
/// entries removed (so far, on failure: it stops at the first error). A failed deletion carries
/// "korvo::filesystem::remove" and the entry's full path. Links inside the tree are removed as
/// links and never followed, also when one replaces a directory while the walk runs; p itself
/// being a link written with a trailing separator is ENOTDIR, touching nothing. What the walk
/// listed and then found gone counts as removed; p gone before its own removal is not counted and
/// no error, and any other failure to remove p (ENOTDIR too) is reported.
///@{
inline std::uintmax_t remove_all(const path& p) {
    return detail::remove_all(p);
}
inline std::uintmax_t remove_all(const path& p, system::error_code& ec) noexcept {
    return detail::remove_all(p, &ec);
}
///@}
/// The same, telling `observer` of each entry removed, with the number removed so far as its
/// second argument; false from it stops with ECANCELED (generic) and the count so far.
///@{
inline std::uintmax_t remove_all(const path& p, const progress_observer& observer) {
    return detail::remove_all(p, observer, nullptr);
}
inline std::uintmax_t remove_all(const path& p, const progress_observer& observer,
                                 system::error_code& ec) {
    return detail::remove_all(p, observer, &ec);
}
///@}
/// The same on `threads` threads (0 and 1: on the calling thread alone, as above; the observer
/// may be empty). The files of each directory are removed by the thread that lists it, then the
/// directories and whatever those threads left, each directory after its contents, as above on
/// the calling thread, which also reports every failure, as above. The observer is called one
/// entry at a time, from any of the threads, in no fixed order.
///@{
inline std::uintmax_t remove_all(const path& p, const progress_observer& observer,
                                 unsigned threads) {
    return detail::remove_all(p, observer, threads, nullptr);
}
inline std::uintmax_t remove_all(const path& p, const progress_observer& observer, unsigned threads,
                                 system::error_code& ec) {
    return detail::remove_all(p, observer, threads, &ec);
}
///@}

/// @}

/// @defgroup ops_directories Working, initial and temporary directories; reading links
/// @{

/// The working directory. Failure value: an empty path.
///@{
[[nodiscard]] KORVO_FILESYSTEM_DECL path current_path();
[[nodiscard]] inline path current_path(system::error_code& ec) {
    return detail::current_path(&ec);
}
///@}
/// Makes p the working directory.
///@{
inline void current_path(const path& p) {
    detail::current_path(p);
}
inline void current_path(const path& p, system::error_code& ec) noexcept {
    detail::current_path(p, &ec);
}
///@}
/// The working directory as first successfully read; the first call must not race.
///@{
[[nodiscard]] inline path initial_path() {
    return detail::initial_path();
}
[[nodiscard]] inline path initial_path(system::error_code& ec) {
    return detail::initial_path(&ec);
}
///@}
/// TMPDIR, TMP, TEMP or TEMPDIR (the first that is set), else "/tmp"; ENOTDIR when that is not a
/// directory, and the error_code form then returns the rejected candidate.
///@{
[[nodiscard]] inline path temp_directory_path() {
    return detail::temp_directory_path();
}
[[nodiscard]] inline path temp_directory_path(system::error_code& ec) {
    return detail::temp_directory_path(&ec);
}
///@}
/// The text a symbolic link holds. Failure value: an empty path.
///@{
[[nodiscard]] inline path read_symlink(const path& p) {
    return detail::read_symlink(p);
}
[[nodiscard]] inline path read_symlink(const path& p, system::error_code& ec) {
    return detail::read_symlink(p, &ec);
}
///@}

/// @}

/// @cond
namespace detail {
// f(p, the working directory, &ec); an empty path when the working directory cannot be read.
inline path against_current_path(path (*f)(const path&, const path&, error_code*), const path& p,
                                 error_code& ec) {
    const path base = current_path(&ec);
    return ec ? path() : f(p, base, &ec);
}
} // namespace detail
/// @endcond

/// @defgroup ops_resolution Resolution
/// @{

/// p completed lexically against base (made absolute against the working directory first).
///@{
[[nodiscard]] KORVO_FILESYSTEM_DECL path absolute(const path& p, const path& base);
[[nodiscard]] inline path absolute(const path& p) {
    return absolute(p, current_path());
}
///@}
/// The working directory / p for a relative p (read only then). Failure value: an empty path.
///@{
[[nodiscard]] inline path system_complete(const path& p) {
    return detail::system_complete(p);
}
[[nodiscard]] inline path system_complete(const path& p, system::error_code& ec) {
    return detail::system_complete(p, &ec);
}
///@}
/// The absolute path without ".", ".." or symbolic links; the path must exist (ENOENT in the
/// generic category otherwise). More than 40 link expansions are ELOOP. A relative or empty base
/// is completed against the working directory. Failure value: empty.
///@{
[[nodiscard]] inline path canonical(const path& p, const path& base) {
    return detail::canonical(p, base);
}
[[nodiscard]] inline path canonical(const path& p, const path& base, system::error_code& ec) {
    return detail::canonical(p, base, &ec);
}
///@}
/// The working directory is the base; it is read only for a relative p.
///@{
[[nodiscard]] inline path canonical(const path& p) {
    return detail::canonical(p, path());
}
[[nodiscard]] KORVO_FILESYSTEM_DECL path canonical(const path& p, system::error_code& ec);
///@}
/// canonical() of the longest existing leading part, the rest appended lexically.
///@{
[[nodiscard]] inline path weakly_canonical(const path& p) {
    return detail::weakly_canonical(p);
}
[[nodiscard]] inline path weakly_canonical(const path& p, system::error_code& ec) {
    return detail::weakly_canonical(p, &ec);
}
///@}
/// p relative to base, both made weakly canonical first. Failure value: empty.
///@{
[[nodiscard]] inline path relative(const path& p, const path& base) {
    return detail::relative(p, base);
}
[[nodiscard]] inline path relative(const path& p, const path& base, system::error_code& ec) {
    return detail::relative(p, base, &ec);
}
[[nodiscard]] inline path relative(const path& p) {
    return detail::relative(p, current_path());
}
[[nodiscard]] inline path relative(const path& p, system::error_code& ec) {
    return detail::against_current_path(detail::relative, p, ec);
}
///@}
/// As relative(), but p itself (made weakly canonical) where no relative path leads from base to
/// it. Failure value: empty.
///@{
[[nodiscard]] inline path proximate(const path& p, const path& base) {
    return detail::proximate(p, base);
}
[[nodiscard]] inline path proximate(const path& p, const path& base, system::error_code& ec) {
    return detail::proximate(p, base, &ec);
}
[[nodiscard]] inline path proximate(const path& p) {
    return detail::proximate(p, current_path());
}
[[nodiscard]] inline path proximate(const path& p, system::error_code& ec) {
    return detail::against_current_path(detail::proximate, p, ec);
}
///@}

/// @}

/// @defgroup ops_unique_paths Unique paths
/// Each '%' of the model becomes a random lowercase hexadecimal digit. Failures throw
/// system::system_error ("korvo::filesystem::unique_path"), not filesystem_error; the error_code
/// form returns an empty path.
/// @{

/// A path made from the model, by default four groups of four digits.
///@{
[[nodiscard]] inline path unique_path(const path& model = "%%%%-%%%%-%%%%-%%%%") {
    return detail::unique_path(model);
}
[[nodiscard]] inline path unique_path(const path& model, system::error_code& ec) {
    return detail::unique_path(model, &ec);
}
[[nodiscard]] inline path unique_path(system::error_code& ec) {
    return detail::unique_path("%%%%-%%%%-%%%%-%%%%", &ec);
}
///@}

/// @}

} // namespace filesystem
} // namespace korvo

#endif

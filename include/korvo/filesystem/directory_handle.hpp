// SPDX-License-Identifier: MIT (see LICENSE)
// An open directory that names cannot escape, and the operations that resolve beneath it.
#ifndef KORVO_FILESYSTEM_DIRECTORY_HANDLE_HPP
#define KORVO_FILESYSTEM_DIRECTORY_HANDLE_HPP

#include <korvo/filesystem/atomic_file.hpp>
#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/copy_options.hpp>
#include <korvo/filesystem/detail/input_iterator.hpp>
#include <korvo/filesystem/file_metadata.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/filesystem/rename_options.hpp>
#include <korvo/system/error_code.hpp>

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

namespace korvo {
namespace filesystem {

/// Owns an open file descriptor: closes it when destroyed or replaced. Movable, not copyable.
class KORVO_FILESYSTEM_DECL file_descriptor {
public:
    /// No descriptor.
    file_descriptor() noexcept = default;
    /// Takes over fd (-1: none).
    explicit file_descriptor(int fd) noexcept : m_fd(fd) {}
    /// Takes over other's descriptor; other holds none afterwards.
    ///@{
    file_descriptor(file_descriptor&& other) noexcept : m_fd(other.release()) {}
    file_descriptor& operator=(file_descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    ///@}
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor() { reset(); }

    /// The descriptor, or -1.
    int get() const noexcept { return m_fd; }
    /// Whether it holds a descriptor.
    explicit operator bool() const noexcept { return m_fd >= 0; }
    /// Gives up ownership without closing; returns the descriptor.
    int release() noexcept { return std::exchange(m_fd, -1); }
    /// Closes, ignoring a failing close.
    void reset() noexcept;
    /// Closes and reports a failing close ("korvo::filesystem::file_descriptor::close"). Closed
    /// either way.
    ///@{
    void close();
    void close(system::error_code& ec);
    ///@}

private:
    int m_fd = -1;
};

/// An open directory under which every operation resolves its relative path beneath it.
///
/// Each operation below takes a path relative to the handle. Resolution never leaves the
/// directory: a ".." that would climb above it, an absolute path, and a symbolic link (at any
/// element, also the last when it is followed) whose target leads out of it are refused with
/// EXDEV in the system category, nothing touched. Links that stay inside are followed, at most
/// 40 expansions (ELOOP beyond). Links of the process file system ("magic" links such as
/// /proc/self/root or /proc/self/fd/N) are never followed: ELOOP. The empty path names nothing
/// (ENOENT); "." is the handle's directory itself. A path of PATH_MAX bytes or more is
/// ENAMETOOLONG; one holding a NUL is EINVAL. Failures name the handle's path joined with the
/// relative path (an absolute path as given).
///
/// Where the kernel has openat2 with RESOLVE_BENEATH, the kernel resolves; otherwise the library
/// opens one element at a time without following links and expands them itself. Both give the
/// same answers. Setting KORVO_FILESYSTEM_NO_OPENAT2=1 in the environment (read once per
/// process) makes the library's own resolver do the work.
///
/// A directory moved out from under the handle while an operation runs is still the one the
/// operation descended into; ".." is always taken along the way the operation came down.
class KORVO_FILESYSTEM_DECL directory_handle {
public:
    /// No directory: every operation on it fails with EBADF.
    directory_handle() noexcept = default;
    /// Opens the directory p (links in p followed, as any path-based call does). Failures carry
    /// "korvo::filesystem::directory_handle" and p.
    ///@{
    explicit directory_handle(const filesystem::path& p);
    directory_handle(const filesystem::path& p, system::error_code& ec);
    ///@}
    /// Opens the directory rel beneath parent.
    ///@{
    directory_handle(const directory_handle& parent, const filesystem::path& rel);
    directory_handle(const directory_handle& parent, const filesystem::path& rel,
                     system::error_code& ec);
    ///@}
    /// Takes over other's directory; other is empty afterwards.
    ///@{
    directory_handle(directory_handle&& other) noexcept
        : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)) {}
    directory_handle& operator=(directory_handle&& other) noexcept {
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        return *this;
    }
    ///@}

    /// A handle on the directory rel beneath this one.
    ///@{
    [[nodiscard]] directory_handle open_directory(const filesystem::path& rel) const {
        return directory_handle(*this, rel);
    }
    [[nodiscard]] directory_handle open_directory(const filesystem::path& rel,
                                                  system::error_code& ec) const {
        return directory_handle(*this, rel, ec);
    }
    ///@}

    /// The directory descriptor (O_PATH), or -1.
    int native_handle() const noexcept { return m_fd.get(); }
    /// Whether it holds a directory.
    ///@{
    bool is_open() const noexcept { return static_cast<bool>(m_fd); }
    explicit operator bool() const noexcept { return is_open(); }
    ///@}
    /// The path it was opened by (for a sub-handle, the parent's joined with rel); used in errors.
    const filesystem::path& path() const noexcept { return m_path; }
    /// Closes the directory; the handle is then empty.
    void close() noexcept {
        m_fd.reset();
        m_path.clear();
    }

private:
    file_descriptor m_fd;
    filesystem::path m_path;
};

namespace detail {
/// @cond
using system::error_code;
KORVO_FILESYSTEM_DECL file_descriptor open_file(const directory_handle& h, const path& rel,
                                                int flags, mode_t mode, error_code* ec);
KORVO_FILESYSTEM_DECL file_status status(const directory_handle& h, const path& rel, bool follow,
                                         error_code* ec);
KORVO_FILESYSTEM_DECL file_metadata metadata(const directory_handle& h, const path& rel,
                                             bool follow, error_code* ec);
KORVO_FILESYSTEM_DECL std::uintmax_t file_size(const directory_handle& h, const path& rel,
                                               error_code* ec);
KORVO_FILESYSTEM_DECL bool create_directory(const directory_handle& h, const path& rel,
                                            error_code* ec);
KORVO_FILESYSTEM_DECL bool create_directories(const directory_handle& h, const path& rel,
                                              error_code* ec);
KORVO_FILESYSTEM_DECL void create_symlink(const directory_handle& h, const path& to,
                                          const path& new_link, error_code* ec);
KORVO_FILESYSTEM_DECL void create_hard_link(const directory_handle& h, const path& to,
                                            const path& new_link, error_code* ec);
KORVO_FILESYSTEM_DECL path read_symlink(const directory_handle& h, const path& rel, error_code* ec);
KORVO_FILESYSTEM_DECL void rename(const directory_handle& from_h, const path& from,
                                  const directory_handle& to_h, const path& to,
                                  rename_options options, error_code* ec);
KORVO_FILESYSTEM_DECL bool remove(const directory_handle& h, const path& rel, error_code* ec);
KORVO_FILESYSTEM_DECL std::uintmax_t remove_all(const directory_handle& h, const path& rel,
                                                error_code* ec);
KORVO_FILESYSTEM_DECL bool copy_file(const directory_handle& from_h, const path& from,
                                     const directory_handle& to_h, const path& to,
                                     copy_options options, error_code* ec);
KORVO_FILESYSTEM_DECL void permissions(const directory_handle& h, const path& rel, perms prms,
                                       error_code* ec);
KORVO_FILESYSTEM_DECL void resize_file(const directory_handle& h, const path& rel,
                                       std::uintmax_t size, error_code* ec);
KORVO_FILESYSTEM_DECL std::time_t last_write_time(const directory_handle& h, const path& rel,
                                                  error_code* ec);
KORVO_FILESYSTEM_DECL void last_write_time(const directory_handle& h, const path& rel,
                                           std::time_t new_time, error_code* ec);
KORVO_FILESYSTEM_DECL atomic_file open_atomic_file(const directory_handle& h, const path& rel,
                                                   error_code* ec);
KORVO_FILESYSTEM_DECL void write_file_atomically(const directory_handle& h, const path& rel,
                                                 std::string_view data, error_code* ec);
/// @endcond
} // namespace detail

/// @defgroup ops_handle Operations beneath a directory handle
/// Each resolves its relative paths beneath the handle as directory_handle describes, reports
/// with the name of the path-based operation and the handle's path joined with the relative one,
/// and otherwise answers as that operation does. The temporaries' handle forms are in
/// korvo/filesystem/temporary.hpp.
/// @{

/// Opens rel with open(2)'s flags and the mode of a file O_CREAT makes; O_CLOEXEC is always
/// added. O_NOFOLLOW refuses a final link (ELOOP). Failures carry "korvo::filesystem::open_file";
/// the error_code form then returns no descriptor.
///@{
[[nodiscard]] inline file_descriptor open_file(const directory_handle& h, const path& rel,
                                               int flags, mode_t mode = 0666) {
    return detail::open_file(h, rel, flags, mode, nullptr);
}
[[nodiscard]] inline file_descriptor open_file(const directory_handle& h, const path& rel,
                                               int flags, mode_t mode, system::error_code& ec) {
    return detail::open_file(h, rel, flags, mode, &ec);
}
///@}
/// status() following links, symlink_status() not following a final one. ENOENT and ENOTDIR give
/// (missing_file, no_perms) and are not thrown; EXDEV and other refusals are.
///@{
[[nodiscard]] inline file_status status(const directory_handle& h, const path& rel) {
    return detail::status(h, rel, true, nullptr);
}
[[nodiscard]] inline file_status status(const directory_handle& h, const path& rel,
                                        system::error_code& ec) {
    return detail::status(h, rel, true, &ec);
}
[[nodiscard]] inline file_status symlink_status(const directory_handle& h, const path& rel) {
    return detail::status(h, rel, false, nullptr);
}
[[nodiscard]] inline file_status symlink_status(const directory_handle& h, const path& rel,
                                                system::error_code& ec) {
    return detail::status(h, rel, false, &ec);
}
///@}
/// metadata() following links (beneath), symlink_metadata() not following a final one: the
/// whole record in one query of the entry, as the path forms give it. Unlike status(), a missing
/// entry is a failure. Failure value: a record of type status_unavailable.
///@{
[[nodiscard]] inline file_metadata metadata(const directory_handle& h, const path& rel) {
    return detail::metadata(h, rel, true, nullptr);
}
[[nodiscard]] inline file_metadata metadata(const directory_handle& h, const path& rel,
                                            system::error_code& ec) {
    return detail::metadata(h, rel, true, &ec);
}
[[nodiscard]] inline file_metadata symlink_metadata(const directory_handle& h, const path& rel) {
    return detail::metadata(h, rel, false, nullptr);
}
[[nodiscard]] inline file_metadata symlink_metadata(const directory_handle& h, const path& rel,
                                                    system::error_code& ec) {
    return detail::metadata(h, rel, false, &ec);
}
///@}
/// Whether something is at rel beneath the handle, links followed (beneath).
///@{
[[nodiscard]] inline bool exists(const directory_handle& h, const path& rel) {
    return exists(detail::status(h, rel, true, nullptr));
}
[[nodiscard]] inline bool exists(const directory_handle& h, const path& rel,
                                 system::error_code& ec) {
    return exists(detail::status(h, rel, true, &ec));
}
///@}
/// The predicates of status(h, rel) (is_symlink: of symlink_status), answered as status answers.
///@{
[[nodiscard]] inline bool is_directory(const directory_handle& h, const path& rel) {
    return is_directory(detail::status(h, rel, true, nullptr));
}
[[nodiscard]] inline bool is_directory(const directory_handle& h, const path& rel,
                                       system::error_code& ec) {
    return is_directory(detail::status(h, rel, true, &ec));
}
[[nodiscard]] inline bool is_regular_file(const directory_handle& h, const path& rel) {
    return is_regular_file(detail::status(h, rel, true, nullptr));
}
[[nodiscard]] inline bool is_regular_file(const directory_handle& h, const path& rel,
                                          system::error_code& ec) {
    return is_regular_file(detail::status(h, rel, true, &ec));
}
[[nodiscard]] inline bool is_symlink(const directory_handle& h, const path& rel) {
    return is_symlink(detail::status(h, rel, false, nullptr));
}
[[nodiscard]] inline bool is_symlink(const directory_handle& h, const path& rel,
                                     system::error_code& ec) {
    return is_symlink(detail::status(h, rel, false, &ec));
}
///@}
/// Size of a regular file (links followed beneath h); EPERM for anything else. Failure value: all
/// bits set.
///@{
[[nodiscard]] inline std::uintmax_t file_size(const directory_handle& h, const path& rel) {
    return detail::file_size(h, rel, nullptr);
}
[[nodiscard]] inline std::uintmax_t file_size(const directory_handle& h, const path& rel,
                                              system::error_code& ec) {
    return detail::file_size(h, rel, &ec);
}
///@}
/// True if this call made the directory; an existing one (or a link to one inside) is no error.
///@{
inline bool create_directory(const directory_handle& h, const path& rel) {
    return detail::create_directory(h, rel, nullptr);
}
inline bool create_directory(const directory_handle& h, const path& rel, system::error_code& ec) {
    return detail::create_directory(h, rel, &ec);
}
///@}
/// rel and its missing parents; true if the last one was made. An existing non-directory on the
/// way is EEXIST.
///@{
inline bool create_directories(const directory_handle& h, const path& rel) {
    return detail::create_directories(h, rel, nullptr);
}
inline bool create_directories(const directory_handle& h, const path& rel, system::error_code& ec) {
    return detail::create_directories(h, rel, &ec);
}
///@}
/// A symbolic link new_link holding the text `to`, which is not checked: following the link later
/// beneath a handle refuses it if it leads out.
///@{
inline void create_symlink(const directory_handle& h, const path& to, const path& new_link) {
    detail::create_symlink(h, to, new_link, nullptr);
}
inline void create_symlink(const directory_handle& h, const path& to, const path& new_link,
                           system::error_code& ec) {
    detail::create_symlink(h, to, new_link, &ec);
}
///@}
/// A hard link new_link to the entry `to` (a final link in `to` is linked itself, not followed).
///@{
inline void create_hard_link(const directory_handle& h, const path& to, const path& new_link) {
    detail::create_hard_link(h, to, new_link, nullptr);
}
inline void create_hard_link(const directory_handle& h, const path& to, const path& new_link,
                             system::error_code& ec) {
    detail::create_hard_link(h, to, new_link, &ec);
}
///@}
/// The text of the link rel. Failure value: an empty path.
///@{
[[nodiscard]] inline path read_symlink(const directory_handle& h, const path& rel) {
    return detail::read_symlink(h, rel, nullptr);
}
[[nodiscard]] inline path read_symlink(const directory_handle& h, const path& rel,
                                       system::error_code& ec) {
    return detail::read_symlink(h, rel, &ec);
}
///@}
/// As the system's rename, within one handle or from one to another; final links are moved
/// themselves, never followed. With rename_options, as rename(from, to, options): no_replace
/// refuses an existing `to` with EEXIST, exchange swaps the two.
///@{
inline void rename(const directory_handle& h, const path& from, const path& to) {
    detail::rename(h, from, h, to, rename_options::none, nullptr);
}
inline void rename(const directory_handle& h, const path& from, const path& to,
                   system::error_code& ec) {
    detail::rename(h, from, h, to, rename_options::none, &ec);
}
inline void rename(const directory_handle& from_h, const path& from, const directory_handle& to_h,
                   const path& to) {
    detail::rename(from_h, from, to_h, to, rename_options::none, nullptr);
}
inline void rename(const directory_handle& from_h, const path& from, const directory_handle& to_h,
                   const path& to, system::error_code& ec) {
    detail::rename(from_h, from, to_h, to, rename_options::none, &ec);
}
inline void rename(const directory_handle& h, const path& from, const path& to,
                   rename_options options) {
    detail::rename(h, from, h, to, options, nullptr);
}
inline void rename(const directory_handle& h, const path& from, const path& to,
                   rename_options options, system::error_code& ec) {
    detail::rename(h, from, h, to, options, &ec);
}
inline void rename(const directory_handle& from_h, const path& from, const directory_handle& to_h,
                   const path& to, rename_options options) {
    detail::rename(from_h, from, to_h, to, options, nullptr);
}
inline void rename(const directory_handle& from_h, const path& from, const directory_handle& to_h,
                   const path& to, rename_options options, system::error_code& ec) {
    detail::rename(from_h, from, to_h, to, options, &ec);
}
///@}
/// Removes a file, link or empty directory; false when nothing is there. "." and ".." as the last
/// element are EINVAL.
///@{
inline bool remove(const directory_handle& h, const path& rel) {
    return detail::remove(h, rel, nullptr);
}
inline bool remove(const directory_handle& h, const path& rel, system::error_code& ec) {
    return detail::remove(h, rel, &ec);
}
///@}
/// Removes rel and everything below it, links as links; the number of entries removed (so far,
/// on failure). "." and ".." as the last element are EINVAL, nothing removed.
///@{
inline std::uintmax_t remove_all(const directory_handle& h, const path& rel) {
    return detail::remove_all(h, rel, nullptr);
}
inline std::uintmax_t remove_all(const directory_handle& h, const path& rel,
                                 system::error_code& ec) {
    return detail::remove_all(h, rel, &ec);
}
///@}
/// Copies the regular file `from` to `to` with the rules of copy_file(from, to, options): true
/// when it copied. The target is written beneath its handle; a link there is followed only
/// beneath it. Failure value: false.
///@{
inline bool copy_file(const directory_handle& h, const path& from, const path& to,
                      copy_options options = copy_options::none) {
    return detail::copy_file(h, from, h, to, options, nullptr);
}
inline bool copy_file(const directory_handle& h, const path& from, const path& to,
                      copy_options options, system::error_code& ec) {
    return detail::copy_file(h, from, h, to, options, &ec);
}
inline bool copy_file(const directory_handle& from_h, const path& from,
                      const directory_handle& to_h, const path& to,
                      copy_options options = copy_options::none) {
    return detail::copy_file(from_h, from, to_h, to, options, nullptr);
}
inline bool copy_file(const directory_handle& from_h, const path& from,
                      const directory_handle& to_h, const path& to, copy_options options,
                      system::error_code& ec) {
    return detail::copy_file(from_h, from, to_h, to, options, &ec);
}
///@}
/// Replaces, adds or removes permission bits as permissions(p, prms) does; a final link is
/// followed beneath the handle unless link_perms is given.
///@{
inline void permissions(const directory_handle& h, const path& rel, perms prms) {
    detail::permissions(h, rel, prms, nullptr);
}
inline void permissions(const directory_handle& h, const path& rel, perms prms,
                        system::error_code& ec) {
    detail::permissions(h, rel, prms, &ec);
}
///@}
/// Shortens or extends the file; EFBIG above the largest signed 64-bit value.
///@{
inline void resize_file(const directory_handle& h, const path& rel, std::uintmax_t size) {
    detail::resize_file(h, rel, size, nullptr);
}
inline void resize_file(const directory_handle& h, const path& rel, std::uintmax_t size,
                        system::error_code& ec) {
    detail::resize_file(h, rel, size, &ec);
}
///@}
/// The modification time in whole seconds (failure value -1), and setting it (the access time
/// kept).
///@{
[[nodiscard]] inline std::time_t last_write_time(const directory_handle& h, const path& rel) {
    return detail::last_write_time(h, rel, nullptr);
}
[[nodiscard]] inline std::time_t last_write_time(const directory_handle& h, const path& rel,
                                                 system::error_code& ec) {
    return detail::last_write_time(h, rel, &ec);
}
inline void last_write_time(const directory_handle& h, const path& rel, std::time_t new_time) {
    detail::last_write_time(h, rel, new_time, nullptr);
}
inline void last_write_time(const directory_handle& h, const path& rel, std::time_t new_time,
                            system::error_code& ec) {
    detail::last_write_time(h, rel, new_time, &ec);
}
///@}

/// A new version of rel beneath h, as atomic_file(rel) makes one (with durability::full): made in
/// rel's directory found beneath h, and put in the place of rel's name there by commit(). A link
/// at rel is itself replaced; one whose target leads out of h is refused (EXDEV) before anything
/// is made, as is a directory (EISDIR). Failures carry "korvo::filesystem::atomic_file"; the
/// error_code form then returns an atomic_file that owns nothing.
///@{
[[nodiscard]] inline atomic_file open_atomic_file(const directory_handle& h, const path& rel) {
    return detail::open_atomic_file(h, rel, nullptr);
}
[[nodiscard]] inline atomic_file open_atomic_file(const directory_handle& h, const path& rel,
                                                  system::error_code& ec) {
    return detail::open_atomic_file(h, rel, &ec);
}
///@}
/// Replaces the contents of rel beneath h with data through open_atomic_file(h, rel). Failures
/// carry "korvo::filesystem::write_file_atomically".
///@{
inline void write_file_atomically(const directory_handle& h, const path& rel,
                                  std::string_view data) {
    detail::write_file_atomically(h, rel, data, nullptr);
}
inline void write_file_atomically(const directory_handle& h, const path& rel, std::string_view data,
                                  system::error_code& ec) {
    detail::write_file_atomically(h, rel, data, &ec);
}
///@}

/// @}

/// An entry listed beneath a handle: its path relative to the handle, and its type as the
/// directory record (or an lstat beneath the handle) says, links not followed.
class handle_entry {
public:
    /// The path relative to the handle the iteration runs beneath.
    const filesystem::path& path() const noexcept { return m_path; }
    /// regular_file, directory_file, symlink_file, ..., or status_unavailable when it vanished.
    file_type symlink_type() const noexcept { return m_type; }
    /// 0 for the entries of the directory the iteration began with.
    int depth() const noexcept { return m_depth; }

private:
    friend struct detail_handle_access;
    filesystem::path m_path;
    file_type m_type = status_unavailable;
    int m_depth = 0;
};

namespace detail {
struct handle_walk_state;
}

/// Lists a directory beneath a handle ("." and ".." never delivered), or with recursion walks
/// everything below it depth first, a directory's entries right after it, each level in the
/// order of its directory stream. Subdirectories are opened below their parent without
/// following links, so the walk never leaves the handle and a directory swapped for a link is
/// not entered (the failure is reported for it). An input iterator: copies share one state. A
/// default-constructed iterator is the end. Its standard iterator types are those of an input
/// iterator over `const handle_entry`, with `std::int64_t` differences.
class KORVO_FILESYSTEM_DECL handle_directory_iterator
    : public detail::input_iterator_types<handle_entry, std::int64_t> {
public:
    handle_directory_iterator() noexcept = default;
    /// Lists rel beneath h (recursively when `recursive`). Failures carry
    /// "korvo::filesystem::directory_iterator::construct"; the error_code form is then the end.
    ///@{
    explicit handle_directory_iterator(const directory_handle& h, const path& rel = path("."),
                                       bool recursive = false);
    handle_directory_iterator(const directory_handle& h, const path& rel, bool recursive,
                              system::error_code& ec);
    ///@}

    /// The shared current entry; the end iterator must not be dereferenced.
    ///@{
    reference operator*() const noexcept;
    pointer operator->() const noexcept { return &**this; }
    ///@}
    /// Failures ("korvo::filesystem::directory_iterator::operator++", the entry's path): a
    /// directory that cannot be listed is reported once and skipped; a failed read ends the
    /// listing of its directory.
    ///@{
    handle_directory_iterator& operator++();
    handle_directory_iterator& increment(system::error_code& ec);
    ///@}
    /// With recursion: the current entry, a directory, is not descended into.
    void disable_recursion_pending() noexcept;

    /// Equal when both share one state or both are at the end.
    ///@{
    friend bool operator==(const handle_directory_iterator& a,
                           const handle_directory_iterator& b) noexcept {
        return a.at_end() == b.at_end() && (a.at_end() || a.m_state == b.m_state);
    }
    friend bool operator!=(const handle_directory_iterator& a,
                           const handle_directory_iterator& b) noexcept {
        return !(a == b);
    }
    ///@}

private:
    bool at_end() const noexcept;
    std::shared_ptr<detail::handle_walk_state> m_state;
};

/// Range-based for over a handle's directory.
///@{
inline handle_directory_iterator begin(handle_directory_iterator it) noexcept {
    return it;
}
inline handle_directory_iterator end(const handle_directory_iterator&) noexcept {
    return handle_directory_iterator();
}
///@}

} // namespace filesystem
} // namespace korvo

#endif

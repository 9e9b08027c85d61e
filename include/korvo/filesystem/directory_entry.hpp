// SPDX-License-Identifier: MIT (see LICENSE)
// One entry of a directory: its path and the statuses cached with it.
#ifndef KORVO_FILESYSTEM_DIRECTORY_ENTRY_HPP
#define KORVO_FILESYSTEM_DIRECTORY_ENTRY_HPP

#include <korvo/filesystem/config.hpp>
#include <korvo/filesystem/file_metadata.hpp>
#include <korvo/filesystem/file_status.hpp>
#include <korvo/filesystem/path.hpp>
#include <korvo/system/error_code.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>

namespace korvo {
namespace filesystem {

namespace detail {
struct dir_itr_imp;
struct recur_dir_itr_imp;
struct entry_access;
} // namespace detail

/// One entry of a directory: its full path and two lazily cached statuses, one following
/// symbolic links and one of the entry itself. A cached status counts when status_known() holds;
/// a status that fails it (status_unavailable, or other_file with perms_unknown) is asked for
/// again on the next query. A filled cache is refreshed from the disk only by refresh(). The
/// stat or lstat that fills a cache with a regular file also leaves its size with the entry, so
/// that file_size() then costs no system call.
class KORVO_FILESYSTEM_DECL directory_entry {
public:
    /// An empty path, nothing cached.
    directory_entry() noexcept = default;
    /// The path `p` with the statuses given (unknown by default).
    explicit directory_entry(const path& p, file_status st = file_status(),
                             file_status symlink_st = file_status())
        : m_path(p), m_status(st), m_symlink_status(symlink_st) {}

    /// Sets the path and both statuses; a kept size is dropped.
    void assign(const path& p, file_status st = file_status(),
                file_status symlink_st = file_status()) {
        m_path = p;
        set_statuses(st, symlink_st);
        m_dir.fd = -1;
    }
    /// Takes over the path's storage.
    void assign(filesystem::path&& p, file_status st = file_status(),
                file_status symlink_st = file_status()) noexcept {
        m_path = std::move(p);
        set_statuses(st, symlink_st);
        m_dir.fd = -1;
    }
    /// Replaces the last element of the path and both statuses.
    void replace_filename(const path& p, file_status st = file_status(),
                          file_status symlink_st = file_status()) {
        m_path.remove_filename();
        m_path /= p;
        set_statuses(st, symlink_st);
        m_dir.fd = -1;
    }

    /// The entry's full path.
    ///@{
    const filesystem::path& path() const noexcept { return m_path; }
    operator const filesystem::path&() const noexcept { return m_path; }
    ///@}

    /// The status following links: from the cache, from a cached link status that is not a
    /// link, or from one stat (for the current entry of a walk() or a recursive_directory_iterator,
    /// relative to its open directory). Reports as filesystem::status() does
    /// ("korvo::filesystem::status", ENOENT and ENOTDIR give missing_file and are cached); an
    /// answer from the cache clears ec.
    ///@{
    file_status status() const { return m_get_status(); }
    file_status status(system::error_code& ec) const noexcept { return m_get_status(&ec); }
    ///@}
    /// The status of the entry itself: from the cache or from one lstat (relative, as status()
    /// asks). Reports likewise.
    ///@{
    file_status symlink_status() const { return m_get_symlink_status(); }
    file_status symlink_status(system::error_code& ec) const noexcept {
        return m_get_symlink_status(&ec);
    }
    ///@}

    /// The file_status predicates of the cached statuses (is_symlink of the entry itself), each
    /// answered as status() or symlink_status() answers.
    ///@{
    [[nodiscard]] bool exists() const { return filesystem::exists(status()); }
    [[nodiscard]] bool exists(system::error_code& ec) const noexcept {
        return filesystem::exists(status(ec));
    }
    [[nodiscard]] bool is_directory() const { return filesystem::is_directory(status()); }
    [[nodiscard]] bool is_directory(system::error_code& ec) const noexcept {
        return filesystem::is_directory(status(ec));
    }
    [[nodiscard]] bool is_regular_file() const { return filesystem::is_regular_file(status()); }
    [[nodiscard]] bool is_regular_file(system::error_code& ec) const noexcept {
        return filesystem::is_regular_file(status(ec));
    }
    [[nodiscard]] bool is_other() const { return filesystem::is_other(status()); }
    [[nodiscard]] bool is_other(system::error_code& ec) const noexcept {
        return filesystem::is_other(status(ec));
    }
    [[nodiscard]] bool is_symlink() const { return filesystem::is_symlink(symlink_status()); }
    [[nodiscard]] bool is_symlink(system::error_code& ec) const noexcept {
        return filesystem::is_symlink(symlink_status(ec));
    }
    ///@}

    /// The size of the regular file the entry resolves to: the size kept from the call that filled
    /// the cache, or one stat that fills it. Reports as filesystem::file_size() does
    /// ("korvo::filesystem::file_size"; EPERM for anything but a regular file, a missing file is
    /// ENOENT). Failure value: all bits set.
    ///@{
    [[nodiscard]] std::uintmax_t file_size() const { return m_get_file_size(); }
    [[nodiscard]] std::uintmax_t file_size(system::error_code& ec) const noexcept {
        return m_get_file_size(&ec);
    }
    ///@}

    /// The metadata of the file the entry resolves to (links followed), as metadata(path) reports
    /// it. An entry delivered by an iterator asks relative to the directory the iterator holds
    /// open (one statx or fstatat of its name); a copy of an entry asks by its path. The answer
    /// is cached with the entry, fills its status caches as well, and is reused by
    /// symlink_metadata() when it shows no link, and the other way round; refresh() drops it.
    /// Failures are not cached. Failure value: a record of type status_unavailable.
    ///@{
    [[nodiscard]] file_metadata metadata() const { return m_get_metadata(true); }
    [[nodiscard]] file_metadata metadata(system::error_code& ec) const noexcept {
        return m_get_metadata(true, &ec);
    }
    ///@}
    /// The same of the entry itself, a link not followed.
    ///@{
    [[nodiscard]] file_metadata symlink_metadata() const { return m_get_metadata(false); }
    [[nodiscard]] file_metadata symlink_metadata(system::error_code& ec) const noexcept {
        return m_get_metadata(false, &ec);
    }
    ///@}

    /// Drops both cached statuses and asks the disk again: one lstat, and one stat as well for a
    /// link. Reports as symlink_status() and status() do.
    ///@{
    void refresh() { m_refresh(); }
    void refresh(system::error_code& ec) noexcept { m_refresh(&ec); }
    ///@}

    /// The implementations of status(), symlink_status(), file_size() and refresh(): ec null
    /// for the throwing form.
    ///@{
    file_status m_get_status(system::error_code* ec = nullptr) const;
    file_status m_get_symlink_status(system::error_code* ec = nullptr) const;
    std::uintmax_t m_get_file_size(system::error_code* ec = nullptr) const;
    void m_refresh(system::error_code* ec = nullptr);
    file_metadata m_get_metadata(bool follow, system::error_code* ec = nullptr) const;
    ///@}

    /// Entries compare by path.
    ///@{
    friend bool operator==(const directory_entry& l, const directory_entry& r) {
        return l.m_path == r.m_path;
    }
    friend bool operator!=(const directory_entry& l, const directory_entry& r) {
        return l.m_path != r.m_path;
    }
    friend bool operator<(const directory_entry& l, const directory_entry& r) {
        return l.m_path < r.m_path;
    }
    friend bool operator<=(const directory_entry& l, const directory_entry& r) {
        return l.m_path <= r.m_path;
    }
    friend bool operator>(const directory_entry& l, const directory_entry& r) {
        return l.m_path > r.m_path;
    }
    friend bool operator>=(const directory_entry& l, const directory_entry& r) {
        return l.m_path >= r.m_path;
    }
    ///@}

private:
    friend struct detail::recur_dir_itr_imp; // its descent decision reads the caches as they are
    friend struct detail::dir_itr_imp;       // moves the entry from name to name in place
    friend struct detail::entry_access;      // the tree walks fill the caches from their reads

    static constexpr std::uintmax_t unknown_size = static_cast<std::uintmax_t>(-1);

    void set_statuses(file_status st, file_status symlink_st) noexcept {
        m_status = st;
        m_symlink_status = symlink_st;
        m_size = unknown_size;
        m_metadata.reset();
    }

    // The descriptor of the directory an iterator lists, set by the iterator while its stream is
    // open. A copy of the entry gets none: it may outlive the stream.
    // With `statuses` (a walk's entries), the status queries ask relative to it as well.
    struct listing_fd {
        int fd = -1;
        bool statuses = false;
        listing_fd() noexcept = default;
        listing_fd(const listing_fd&) noexcept {}
        listing_fd& operator=(const listing_fd&) noexcept {
            fd = -1;
            statuses = false;
            return *this;
        }
    };
    // One fstatat of the entry's name relative to m_dir.fd, filling the caches.
    file_status m_status_at(bool follow, system::error_code* ec) const;

    filesystem::path m_path;
    mutable file_status m_status;
    mutable file_status m_symlink_status;
    mutable std::uintmax_t m_size = unknown_size; // of the regular file the entry resolves to
    mutable std::optional<file_metadata> m_metadata;
    mutable bool m_metadata_followed = false; // m_metadata is of the file a link leads to
    listing_fd m_dir;

#if KORVO_FILESYSTEM_HAS_THREE_WAY
public:
    /// From C++20 on, the paths' ordering.
    friend std::weak_ordering operator<=>(const directory_entry& l, const directory_entry& r) {
        return l.m_path <=> r.m_path;
    }
#endif
};

/// Writes the entry's path as path's operator<< does.
KORVO_FILESYSTEM_DECL std::ostream& operator<<(std::ostream& os, const directory_entry& de);

} // namespace filesystem
} // namespace korvo

#endif
